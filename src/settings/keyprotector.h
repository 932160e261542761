#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

class SecretStore;

// Protects API keys for the settings file: each key is encrypted with a
// random 256-bit master key kept in the user's secret store, and written as
// one line of printable text with a version prefix and the id of the master
// key that protects it. Every master key is kept in the store under a name
// made from its id and is never overwritten; the entry without an id names
// the current one, the key that protect uses. Keys read are held in memory.
class KeyProtector
{
public:
    explicit KeyProtector(SecretStore& store);
    ~KeyProtector();
    KeyProtector(const KeyProtector&) = delete;
    KeyProtector& operator=(const KeyProtector&) = delete;

    // The protected form of apiKey, a fresh random nonce each time. Throws
    // TarnwickError when the secret store is unavailable.
    QString protect(const QString& apiKey);
    // The key behind a stored value. A value without the prefix is the key
    // itself (a hand-edited file); std::nullopt when a protected value
    // cannot be opened (another user's or machine's file, a reset keyring,
    // a tampered value). Never throws.
    std::optional<QString> unprotect(const QString& storedValue);

    static bool isProtected(const QString& storedValue);

    // After a master key could not be read, unprotect stops asking the
    // secret store for it until this is called (once per read of the key
    // list).
    void retryStore();
    // Why the secret store could not be reached since the last retryStore,
    // if that is why values could not be opened.
    const std::optional<QString>& storeError() const { return m_lastStoreError; }

private:
    // Makes the current master key known: read from the store, or, when the
    // store holds none, made and stored.
    void loadCurrentKey();
    // The id of the master key the current entry holds, std::nullopt when
    // there is none; that key is then also kept under its own name.
    std::optional<QString> readCurrentKey();
    bool readKeyById(const QString& id);
    // The master key a value names, asking the store at most once per name
    // until retryStore.
    const QByteArray* keyFor(const QString& id);
    void remember(const QString& id, const QByteArray& key);
    void forgetKeys();

    SecretStore& m_store;
    // Master keys by id; each one the only copy of its bytes, wiped when
    // forgotten.
    QHash<QString, QByteArray> m_keys;
    QString m_currentId;
    std::optional<QString> m_lastStoreError;
    // Store entries that answered "not found" since the last retryStore.
    QSet<QString> m_missing;
    bool m_lookupFailed = false;
};
