#pragma once

#include "common/tarnwickerror.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// What the key list and the engine need of the protection of the API keys in
// the settings file: each platform has its own (the keyring and a master key
// on Linux, the user's data protection on Windows). A protected value is one
// line of printable text with a prefix of its own; a value without it is the
// key itself, as a hand-edited file holds it.
class KeyProtection
{
public:
    // Why a protected value does not open now.
    enum class Closed {
        // What opens it could not be reached when asked: it opens once it
        // is there.
        Unreachable,
        // What opens it was locked: it opens once it is unlocked.
        Locked,
        // It was there but did not open it: an unlock prompt was cancelled
        // or access refused.
        Refused,
        // It cannot be opened here (another user's or machine's file, a
        // reset keyring) or it is damaged.
        Unreadable,
    };

    enum class Ask {
        // Everything a value needs and is not known yet, whatever was said
        // before.
        All,
        // Only what could not be reached, or was locked and is not now: a
        // retry that never prompts again after a cancelled prompt.
        Unreachable,
    };

    // storedValue, or the error that kept the key from being protected:
    // nothing is protected then.
    using ProtectDone
        = std::function<void(const QString& storedValue, const std::optional<TarnwickError>& error)>;

    virtual ~KeyProtection() = default;

    // The platform's protection for the program titled appTitle: the
    // desktop's keyring and a master key kept in it on Linux, the user's
    // data protection on Windows.
    static std::unique_ptr<KeyProtection> create(const QString& appTitle);

    // Whether a stored value is protected by any platform's protection: one
    // made on another platform does not open here, and is never taken for a
    // key in clear.
    static bool isProtectedValue(const QString& storedValue);

    // The protected form of apiKey; done follows, never from inside the call.
    virtual void protect(const QString& apiKey, ProtectDone done) = 0;
    // Gets ready to open storedValues; done follows when it is.
    virtual void openKeys(const QStringList& storedValues, Ask ask, std::function<void()> done) = 0;
    // The key behind a stored value, now; a value without the prefix is the
    // key itself.
    virtual std::optional<QString> unprotect(const QString& storedValue) const = 0;
    // Why unprotect gives nothing for a value.
    virtual Closed whyClosed(const QString& storedValue) const = 0;
    // Why what keeps the keys could not be reached, the last time it was
    // not; a sentence for the user.
    virtual const std::optional<QString>& storeError() const = 0;
    // What the user may do about keys that do not open here, after "These API
    // Keys cannot be read on this computer: <names>."
    virtual QString unreadableAdvice() const = 0;
    // Calls unlocked whenever what keeps the keys may now open those it held
    // back while locked (a keyring unlocked); an empty function stops it.
    virtual void watchUnlocking(std::function<void()> unlocked) = 0;
};
