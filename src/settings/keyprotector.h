#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class SecretStore;

// Protects API keys for the settings file: each key is encrypted with a
// random 256-bit master key kept in the user's secret store, and written as
// one line of printable text with a version prefix. The master key is made
// on first use and held in memory once read.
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

    // After the master key could not be read, unprotect stops asking the
    // secret store until this is called (once per read of the key list).
    void retryStore();
    // Why the secret store could not be reached since the last retryStore,
    // if that is why values could not be opened.
    const std::optional<QString>& storeError() const { return m_lastStoreError; }

private:
    // Reads the master key from the store, or makes and stores a new one when
    // create is set and the store holds none. False when there is none.
    bool loadMasterKey(bool create);
    void forgetMasterKey();

    SecretStore& m_store;
    QByteArray m_masterKey;
    std::optional<QString> m_lastStoreError;
    bool m_lookupFailed = false;
};
