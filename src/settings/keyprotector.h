#pragma once

#include "common/securebuffer.h"
#include "common/tarnwickerror.h"
#include "settings/secretstore.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

// Protects API keys for the settings file: each key is encrypted with a
// random 256-bit master key kept in the user's secret store, and written as
// one line of printable text with a version prefix and the id of the master
// key that protects it. Every master key is kept in the store under a name
// made from its id and is never overwritten; the entry without an id names
// the current one, the key that protect uses.
//
// The store answers asynchronously: the master keys a list of values needs
// are fetched first (openKeys), after which values open at once (unprotect).
class KeyProtector : public QObject
{
    Q_OBJECT
public:
    // Why a protected value does not open now.
    enum class Closed {
        // The keyring could not be reached when its master key was asked
        // for: it opens once the keyring is there.
        Unreachable,
        // The keyring was locked: it opens once the keyring is unlocked.
        Locked,
        // The keyring was there but did not give the key: the unlock prompt
        // was cancelled or access refused.
        Refused,
        // The keyring has no such master key (another user's or machine's
        // file, a reset keyring) or it is damaged, or the value itself is.
        Unreadable,
    };

    explicit KeyProtector(SecretStore& store, QObject* parent = nullptr);
    ~KeyProtector() override;

    // storedValue, or the error that kept the key from being protected
    // (the secret store unavailable): nothing is protected then.
    using ProtectDone
        = std::function<void(const QString& storedValue, const std::optional<TarnwickError>& error)>;
    // The protected form of apiKey, a fresh random nonce each time.
    void protect(const QString& apiKey, ProtectDone done);

    enum class Ask {
        // Every master key not known yet, whatever the store said before.
        All,
        // Only those the store could not be reached for or held back while
        // locked, the latter only when it is not locked now: a retry that
        // does not prompt again, and never asks for a foreign key again.
        Unreachable,
    };
    // Makes known the master keys that storedValues name, one request to
    // the store at a time; done follows when none is left to ask. After the
    // store could not be reached, was locked or refused, the rest are not
    // asked in the same call: one prompt at most.
    void openKeys(const QStringList& storedValues, Ask ask, std::function<void()> done);

    // The key behind a stored value with the master keys known now. A value
    // without the prefix is the key itself (a hand-edited file).
    std::optional<QString> unprotect(const QString& storedValue) const;
    // Why unprotect gives nothing for a value.
    Closed whyClosed(const QString& storedValue) const;
    // Why the secret store could not give a key, the last time it did not.
    const std::optional<QString>& storeError() const { return m_lastStoreError; }

    static bool isProtected(const QString& storedValue);

private:
    using Done = std::function<void(const std::optional<TarnwickError>& error)>;
    // Makes the current master key known: read from the store, or, when the
    // store holds none, the one in use put back or a new one made and stored.
    void loadCurrentKey(Done done);
    // Adopts the master key the current entry holds, also keeping it under
    // its own name; found is false when the store holds no current entry.
    void adoptCurrentKey(std::function<void(bool found, const std::optional<TarnwickError>& error)> done);
    void makeCurrentKey(Done done);
    void askNext(QStringList ids, std::function<void()> done);
    // Asks for ids unless the store is locked now, which is asked first
    // (without a prompt).
    void askUnlessLocked(QStringList ids, std::function<void()> done);
    QString seal(const QString& apiKey) const;
    void remember(const QString& id, const QByteArray& key);
    void forgetKeys();

    SecretStore& m_store;
    // Master keys by id, each the only copy of its bytes, in locked memory
    // that is wiped when it goes.
    std::map<QString, SecureBuffer> m_keys;
    QString m_currentId;
    // What the store last said of a master key it did not give.
    QHash<QString, Closed> m_misses;
    std::optional<QString> m_lastStoreError;
};
