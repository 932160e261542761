#include "settings/keyprotector.h"

#include "common/tarnwickerror.h"
#include "settings/secretstore.h"

#include <sodium.h>

namespace {

const QLatin1String prefix("tw1:");
const QString masterKeyName = QStringLiteral("settings-file-key");

constexpr auto base64Options = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

void initSodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw TarnwickError(QStringLiteral("The encryption library could not be started"));
}

// A byte buffer that is wiped when it goes, for anything that held a key
// in clear.
struct WipedBytes
{
    QByteArray bytes;
    explicit WipedBytes(QByteArray data)
        : bytes(std::move(data))
    { }
    ~WipedBytes()
    {
        if (!bytes.isEmpty())
            sodium_memzero(bytes.data(), size_t(bytes.size()));
    }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
};

auto bytes(QByteArray& data)
{
    return reinterpret_cast<unsigned char*>(data.data());
}

auto bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

} // namespace

KeyProtector::KeyProtector(SecretStore& store)
    : m_store(store)
{ }

KeyProtector::~KeyProtector()
{
    forgetMasterKey();
}

void KeyProtector::forgetMasterKey()
{
    if (!m_masterKey.isEmpty())
        sodium_memzero(m_masterKey.data(), size_t(m_masterKey.size()));
    m_masterKey.clear();
}

bool KeyProtector::loadMasterKey(bool create)
{
    if (!m_masterKey.isEmpty())
        return true;
    initSodium();
    std::optional<QByteArray> stored = m_store.readSecret(masterKeyName);
    if (stored) {
        WipedBytes found(std::move(*stored));
        if (found.bytes.size() != qsizetype(crypto_secretbox_KEYBYTES))
            throw TarnwickError(
                QStringLiteral("The key that protects the API Keys is damaged in the keyring; "
                               "remove the Tarnwick entry from the keyring and add the API Keys "
                               "again"));
        // A deep copy: the buffer read from the store is wiped right after.
        m_masterKey = QByteArray(found.bytes.constData(), found.bytes.size());
        return true;
    }
    if (!create)
        return false;
    WipedBytes fresh(QByteArray(qsizetype(crypto_secretbox_KEYBYTES), '\0'));
    crypto_secretbox_keygen(bytes(fresh.bytes));
    m_store.writeSecret(masterKeyName, fresh.bytes);
    m_masterKey = QByteArray(fresh.bytes.constData(), fresh.bytes.size());
    return true;
}

QString KeyProtector::protect(const QString& apiKey)
{
    try {
        loadMasterKey(true);
    } catch (const TarnwickError& error) {
        throw TarnwickError(
            QStringLiteral("The API Key was not saved, because it cannot be protected. ") + error.message());
    }
    const WipedBytes plain(apiKey.toUtf8());
    QByteArray sealed(
        qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plain.bytes.size(), '\0');
    unsigned char* nonce = bytes(sealed);
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, bytes(plain.bytes), size_t(plain.bytes.size()),
        nonce, bytes(m_masterKey));
    return prefix + QString::fromLatin1(sealed.toBase64(base64Options));
}

std::optional<QString> KeyProtector::unprotect(const QString& storedValue)
{
    if (!isProtected(storedValue))
        return storedValue;
    // One look into the store per read of the list: a locked keyring would
    // otherwise ask to be unlocked once for every entry.
    if (m_masterKey.isEmpty() && m_lookupFailed)
        return std::nullopt;
    try {
        if (!loadMasterKey(false)) {
            m_lookupFailed = true;
            return std::nullopt;
        }
    } catch (const TarnwickError& error) {
        m_lookupFailed = true;
        m_lastStoreError = error.message();
        return std::nullopt;
    }

    const QByteArray encoded = storedValue.mid(prefix.size()).toLatin1();
    const auto decoded
        = QByteArray::fromBase64Encoding(encoded, base64Options | QByteArray::AbortOnBase64DecodingErrors);
    const qsizetype overhead = qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    if (!decoded || decoded.decoded.size() < overhead)
        return std::nullopt;
    const QByteArray& sealed = decoded.decoded;
    const unsigned char* nonce = bytes(sealed);
    WipedBytes plain(QByteArray(sealed.size() - overhead, '\0'));
    if (crypto_secretbox_open_easy(bytes(plain.bytes), nonce + crypto_secretbox_NONCEBYTES,
            size_t(sealed.size()) - crypto_secretbox_NONCEBYTES, nonce, bytes(m_masterKey))
        != 0)
        return std::nullopt;
    return QString::fromUtf8(plain.bytes);
}

void KeyProtector::retryStore()
{
    m_lookupFailed = false;
    m_lastStoreError.reset();
}

bool KeyProtector::isProtected(const QString& storedValue)
{
    return storedValue.startsWith(prefix);
}
