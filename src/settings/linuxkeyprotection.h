#pragma once

#include "common/securebuffer.h"
#include "common/tarnwickerror.h"
#include "settings/keyprotection.h"
#include "settings/secretstore.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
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
//
// A value is closed as Unreachable when the keyring could not be reached as
// its master key was asked for, Refused when the keyring was there but did
// not give the key, and Unreadable when the keyring has no such master key
// (another user's or machine's file, a reset keyring) or it or the value is
// damaged.
class LinuxKeyProtection : public QObject, public KeyProtection
{
    Q_OBJECT
public:
    // On the desktop's keyring, under the service name appTitle.
    explicit LinuxKeyProtection(const QString& appTitle, QObject* parent = nullptr);
    // On store, which outlives it (a keyring in memory, for tests).
    explicit LinuxKeyProtection(SecretStore& store, QObject* parent = nullptr);
    ~LinuxKeyProtection() override;

    // The protected form of apiKey, a fresh random nonce each time; the
    // error when the secret store is unavailable.
    void protect(const QString& apiKey, ProtectDone done) override;

    // Makes known the master keys that storedValues name, one request to
    // the store at a time; done follows when none is left to ask. After the
    // store could not be reached, was locked or refused, the rest are not
    // asked in the same call: one prompt at most. Ask::Unreachable asks
    // only for those the store could not be reached for or held back while
    // locked, the latter only when it is not locked now: a retry that does
    // not prompt again, and never asks for a foreign key again.
    void openKeys(const QStringList& storedValues, Ask ask, std::function<void()> done) override;

    // The key behind a stored value with the master keys known now. A value
    // without the prefix is the key itself (a hand-edited file).
    std::optional<QString> unprotect(const QString& storedValue) const override;
    Closed whyClosed(const QString& storedValue) const override;
    // Why the secret store could not give a key, the last time it did not.
    const std::optional<QString>& storeError() const override { return m_lastStoreError; }
    QString unreadableAdvice() const override;
    void watchUnlocking(std::function<void()> unlocked) override;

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

    // The desktop's keyring, where this protection made it.
    std::unique_ptr<SecretStore> m_ownStore;
    SecretStore& m_store;
    // Master keys by id, each the only copy of its bytes, in locked memory
    // that is wiped when it goes.
    std::map<QString, SecureBuffer> m_keys;
    QString m_currentId;
    // What the store last said of a master key it did not give.
    QHash<QString, Closed> m_misses;
    std::optional<QString> m_lastStoreError;
};
