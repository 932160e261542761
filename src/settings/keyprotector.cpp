#include "settings/keyprotector.h"

#include "common/tarnwickerror.h"
#include "settings/secretstore.h"

#include <sodium.h>

namespace {

// "tw1:<id>:" values name the master key that opens them.
const QLatin1String prefix("tw1:");
const QLatin1Char idSeparator(':');
constexpr qsizetype idBytes = 8;
const QString currentKeyName = QStringLiteral("settings-file-key");

constexpr auto base64Options = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
constexpr qsizetype sealOverhead = qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);

void initSodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw TarnwickError(QStringLiteral("The encryption library could not be started"));
}

// A master key entry that holds something else spoils only itself, where a
// store that cannot be reached spoils every look into it.
struct DamagedKey : TarnwickError
{
    DamagedKey()
        : TarnwickError(QStringLiteral("The key that protects the API Keys is damaged in the keyring; "
                                       "remove the Tarnwick entry from the keyring and add the API Keys "
                                       "again"))
    { }
};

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

// Derived from the key, so that the same key always has the same name and a
// name can never come to hold another key.
QString keyId(const QByteArray& key)
{
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof hash, bytes(key), size_t(key.size()), nullptr, 0);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(hash), idBytes).toHex());
}

bool isKeyId(QStringView text)
{
    if (text.size() != 2 * idBytes)
        return false;
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

QString idKeyName(const QString& id)
{
    return currentKeyName + QLatin1Char('-') + id;
}

void checkKeySize(const QByteArray& key)
{
    if (key.size() != qsizetype(crypto_secretbox_KEYBYTES))
        throw DamagedKey();
}

struct SealedValue
{
    QString id;
    QByteArray sealed;
};

std::optional<SealedValue> parse(const QString& storedValue)
{
    const QStringView rest = QStringView(storedValue).mid(prefix.size());
    const qsizetype separator = rest.indexOf(idSeparator);
    if (separator < 0 || !isKeyId(rest.left(separator)))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        rest.mid(separator + 1).toLatin1(), base64Options | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < sealOverhead)
        return std::nullopt;
    return SealedValue { rest.left(separator).toString(), decoded.decoded };
}

} // namespace

KeyProtector::KeyProtector(SecretStore& store)
    : m_store(store)
{ }

KeyProtector::~KeyProtector()
{
    forgetKeys();
}

void KeyProtector::forgetKeys()
{
    for (QByteArray& key : m_keys) {
        if (!key.isEmpty())
            sodium_memzero(key.data(), size_t(key.size()));
    }
    m_keys.clear();
    m_currentId.clear();
}

void KeyProtector::remember(const QString& id, const QByteArray& key)
{
    if (m_keys.contains(id))
        return;
    // A deep copy: the buffer read from the store is wiped right after.
    m_keys.insert(id, QByteArray(key.constData(), key.size()));
}

std::optional<QString> KeyProtector::readCurrentKey()
{
    std::optional<QByteArray> stored = m_store.readSecret(currentKeyName);
    if (!stored)
        return std::nullopt;
    const WipedBytes found(std::move(*stored));
    checkKeySize(found.bytes);
    const QString id = keyId(found.bytes);
    // What protect writes is opened by id alone: an entry removed by hand is
    // put back, one holding another key is left for the user to look at.
    if (!m_keys.contains(id) && !readKeyById(id)) {
        m_store.writeSecret(idKeyName(id), found.bytes);
        remember(id, found.bytes);
    }
    return id;
}

bool KeyProtector::readKeyById(const QString& id)
{
    std::optional<QByteArray> stored = m_store.readSecret(idKeyName(id));
    if (!stored)
        return false;
    const WipedBytes found(std::move(*stored));
    checkKeySize(found.bytes);
    if (keyId(found.bytes) != id)
        throw DamagedKey();
    remember(id, found.bytes);
    return true;
}

void KeyProtector::loadCurrentKey()
{
    if (!m_currentId.isEmpty())
        return;
    initSodium();
    if (const std::optional<QString> id = readCurrentKey()) {
        m_currentId = *id;
        return;
    }
    WipedBytes fresh(QByteArray(qsizetype(crypto_secretbox_KEYBYTES), '\0'));
    crypto_secretbox_keygen(bytes(fresh.bytes));
    const QString id = keyId(fresh.bytes);
    m_store.writeSecret(idKeyName(id), fresh.bytes);
    // A locked keyring answers "not found" and asks to be unlocked when written
    // to: once it is open, the key it held all along stays the current one
    // and the new one is never used.
    if (const std::optional<QString> heldId = readCurrentKey()) {
        m_currentId = *heldId;
        return;
    }
    // Replacing the pointer loses nothing: every key made here is also kept
    // under its own name.
    m_store.writeSecret(currentKeyName, fresh.bytes);
    remember(id, fresh.bytes);
    m_currentId = id;
}

QString KeyProtector::protect(const QString& apiKey)
{
    try {
        loadCurrentKey();
    } catch (const TarnwickError& error) {
        throw TarnwickError(
            QStringLiteral("The API Key was not saved, because it cannot be protected. ") + error.message());
    }
    const QByteArray& masterKey = *m_keys.constFind(m_currentId);
    const WipedBytes plain(apiKey.toUtf8());
    QByteArray sealed(sealOverhead + plain.bytes.size(), '\0');
    unsigned char* nonce = bytes(sealed);
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, bytes(plain.bytes), size_t(plain.bytes.size()),
        nonce, bytes(masterKey));
    return prefix + m_currentId + idSeparator + QString::fromLatin1(sealed.toBase64(base64Options));
}

const QByteArray* KeyProtector::keyFor(const QString& id)
{
    if (const auto known = m_keys.constFind(id); known != m_keys.constEnd())
        return &*known;
    // One look into the store per read of the list: a locked keyring would
    // otherwise ask to be unlocked once for every entry.
    const QString name = idKeyName(id);
    if (m_lookupFailed || m_missing.contains(name))
        return nullptr;
    try {
        initSodium();
        if (!readKeyById(id)) {
            m_missing.insert(name);
            return nullptr;
        }
    } catch (const DamagedKey& error) {
        m_missing.insert(name);
        m_lastStoreError = error.message();
        return nullptr;
    } catch (const TarnwickError& error) {
        m_lookupFailed = true;
        m_lastStoreError = error.message();
        return nullptr;
    }
    return &*m_keys.constFind(id);
}

std::optional<QString> KeyProtector::unprotect(const QString& storedValue)
{
    if (!isProtected(storedValue))
        return storedValue;
    const std::optional<SealedValue> value = parse(storedValue);
    if (!value)
        return std::nullopt;
    const QByteArray* masterKey = keyFor(value->id);
    if (!masterKey)
        return std::nullopt;
    const QByteArray& sealed = value->sealed;
    const unsigned char* nonce = bytes(sealed);
    WipedBytes plain(QByteArray(sealed.size() - sealOverhead, '\0'));
    if (crypto_secretbox_open_easy(bytes(plain.bytes), nonce + crypto_secretbox_NONCEBYTES,
            size_t(sealed.size()) - crypto_secretbox_NONCEBYTES, nonce, bytes(*masterKey))
        != 0)
        return std::nullopt;
    return QString::fromUtf8(plain.bytes);
}

void KeyProtector::retryStore()
{
    m_lookupFailed = false;
    m_missing.clear();
    m_lastStoreError.reset();
}

bool KeyProtector::isProtected(const QString& storedValue)
{
    return storedValue.startsWith(prefix);
}
