#include "settings/linuxkeyprotection.h"

#include "settings/linuxkeychainstore.h"

#include <QPointer>
#include <QTimer>

#include <sodium.h>

#include <memory>

namespace {

// "tw1:<id>:" values name the master key that opens them.
const QLatin1String prefix("tw1:");
const QLatin1Char idSeparator(':');
constexpr qsizetype idBytes = 8;
const QString currentKeyName = QStringLiteral("settings-file-key");

constexpr auto base64Options = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
constexpr qsizetype sealOverhead = qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);

bool initSodium()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

const QString sodiumFailed = QStringLiteral("The encryption library could not be started");

const QString damagedKey = QStringLiteral("The key that protects the API Keys is damaged in the keyring; "
                                          "remove the Tarnwick entry from the keyring and add the API Keys "
                                          "again");

// A byte buffer that is wiped when it goes, for anything that held a key
// in clear.
struct WipedBytes
{
    QByteArray bytes;
    explicit WipedBytes(QByteArray data)
        : bytes(std::move(data))
    { }
    ~WipedBytes() { wipe(bytes); }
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

bool isKeySize(const QByteArray& key)
{
    return key.size() == qsizetype(crypto_secretbox_KEYBYTES);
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

LinuxKeyProtection::Closed closedBy(SecretStore::Status status)
{
    switch (status) {
    case SecretStore::Status::Locked:
        return LinuxKeyProtection::Closed::Locked;
    case SecretStore::Status::Refused:
        return LinuxKeyProtection::Closed::Refused;
    case SecretStore::Status::Unreachable:
        return LinuxKeyProtection::Closed::Unreachable;
    case SecretStore::Status::Found:
    case SecretStore::Status::NotFound:
        break;
    }
    return LinuxKeyProtection::Closed::Unreadable;
}

} // namespace

std::unique_ptr<KeyProtection> KeyProtection::create(const QString& appTitle)
{
    return std::make_unique<LinuxKeyProtection>(appTitle);
}

LinuxKeyProtection::LinuxKeyProtection(const QString& appTitle, QObject* parent)
    : QObject(parent)
    , m_ownStore(std::make_unique<KeychainStore>(appTitle))
    , m_store(*m_ownStore)
{ }

LinuxKeyProtection::LinuxKeyProtection(SecretStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{ }

LinuxKeyProtection::~LinuxKeyProtection()
{
    forgetKeys();
}

void LinuxKeyProtection::forgetKeys()
{
    m_keys.clear();
    m_currentId.clear();
}

void LinuxKeyProtection::remember(const QString& id, const QByteArray& key)
{
    if (m_keys.count(id) > 0)
        return;
    // A copy: the buffer read from the store is wiped right after.
    m_keys.emplace(id, SecureBuffer::copyOf(key));
    m_misses.remove(id);
}

// Protecting

void LinuxKeyProtection::protect(const QString& apiKey, ProtectDone done)
{
    loadCurrentKey([this, apiKey, done = std::move(done)](const std::optional<TarnwickError>& error) {
        if (error) {
            done({},
                TarnwickError(QStringLiteral("The API Key was not saved, because it cannot be protected. ")
                    + error->message()));
            return;
        }
        done(seal(apiKey), std::nullopt);
    });
}

QString LinuxKeyProtection::seal(const QString& apiKey) const
{
    const SecureBuffer& masterKey = m_keys.at(m_currentId);
    const WipedBytes plain(apiKey.toUtf8());
    QByteArray sealed(sealOverhead + plain.bytes.size(), '\0');
    unsigned char* nonce = bytes(sealed);
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, bytes(plain.bytes), size_t(plain.bytes.size()),
        nonce, masterKey.data());
    return prefix + m_currentId + idSeparator + QString::fromLatin1(sealed.toBase64(base64Options));
}

void LinuxKeyProtection::loadCurrentKey(Done done)
{
    // The keyring is asked every time, also with the current master key
    // known: a keyring that lost it meanwhile (reset, its entries removed)
    // would otherwise get keys protected with a master key that is gone once
    // the program ends.
    if (!initSodium()) {
        done(TarnwickError(sodiumFailed));
        return;
    }
    adoptCurrentKey([this, done](bool found, const std::optional<TarnwickError>& error) {
        if (error || found) {
            done(error);
            return;
        }
        makeCurrentKey(done);
    });
}

void LinuxKeyProtection::adoptCurrentKey(std::function<void(bool, const std::optional<TarnwickError>&)> done)
{
    QPointer<LinuxKeyProtection> self(this);
    m_store.readSecret(currentKeyName, [self, done](SecretStore::Reply reply) {
        if (!self)
            return;
        const WipedBytes found(std::move(reply.secret));
        // A locked keyring asks to be unlocked when written to, below.
        if (reply.status == SecretStore::Status::NotFound || reply.status == SecretStore::Status::Locked) {
            done(false, std::nullopt);
            return;
        }
        if (reply.status != SecretStore::Status::Found) {
            done(false, TarnwickError(reply.error));
            return;
        }
        if (!isKeySize(found.bytes)) {
            done(false, TarnwickError(damagedKey));
            return;
        }
        const QString id = keyId(found.bytes);
        // What protect writes is opened by id alone: an entry removed by
        // hand is put back; one holding another key is left for the user.
        auto key = std::make_shared<WipedBytes>(QByteArray(found.bytes.constData(), found.bytes.size()));
        self->m_store.readSecret(idKeyName(id), [self, done, id, key](SecretStore::Reply byId) {
            if (!self)
                return;
            const WipedBytes stored(std::move(byId.secret));
            if (byId.status == SecretStore::Status::Found && stored.bytes != key->bytes) {
                done(false, TarnwickError(damagedKey));
                return;
            }
            if (byId.status == SecretStore::Status::Found) {
                self->remember(id, key->bytes);
                self->m_currentId = id;
                done(true, std::nullopt);
                return;
            }
            if (byId.status != SecretStore::Status::NotFound && byId.status != SecretStore::Status::Locked) {
                done(false, TarnwickError(byId.error));
                return;
            }
            self->m_store.writeSecret(
                idKeyName(id), key->bytes, [self, done, id, key](const std::optional<QString>& error) {
                    if (!self)
                        return;
                    if (error) {
                        done(false, TarnwickError(*error));
                        return;
                    }
                    self->remember(id, key->bytes);
                    self->m_currentId = id;
                    done(true, std::nullopt);
                });
        });
    });
}

void LinuxKeyProtection::makeCurrentKey(Done done)
{
    // A keyring that lost the master key in use gets that key back, so that
    // the keys protected with it open again after a restart.
    auto fresh = std::make_shared<WipedBytes>(QByteArray(qsizetype(crypto_secretbox_KEYBYTES), '\0'));
    if (m_currentId.isEmpty())
        crypto_secretbox_keygen(bytes(fresh->bytes));
    else
        fresh->bytes = m_keys.at(m_currentId).view().toByteArray();
    const QString id = keyId(fresh->bytes);
    QPointer<LinuxKeyProtection> self(this);
    m_store.writeSecret(
        idKeyName(id), fresh->bytes, [self, done, fresh, id](const std::optional<QString>& error) {
            if (!self)
                return;
            if (error) {
                done(TarnwickError(*error));
                return;
            }
            // A locked keyring answers "not found" and asks to be unlocked when
            // written to: once it is open, the key it held all along stays the
            // current one and the new one is never used.
            self->adoptCurrentKey(
                [self, done, fresh, id](bool found, const std::optional<TarnwickError>& error) {
                    if (error || found) {
                        done(error);
                        return;
                    }
                    // Replacing the pointer loses nothing: every key made here is
                    // also kept under its own name.
                    self->m_store.writeSecret(currentKeyName, fresh->bytes,
                        [self, done, fresh, id](const std::optional<QString>& error) {
                            if (!self)
                                return;
                            if (error) {
                                done(TarnwickError(*error));
                                return;
                            }
                            self->remember(id, fresh->bytes);
                            self->m_currentId = id;
                            done(std::nullopt);
                        });
                });
        });
}

// Opening

void LinuxKeyProtection::openKeys(const QStringList& storedValues, Ask ask, std::function<void()> done)
{
    if (ask == Ask::All) {
        m_misses.clear();
        m_lastStoreError.reset();
    }
    QStringList ids;
    bool locked = false;
    for (const QString& value : storedValues) {
        if (!isProtected(value))
            continue;
        // Thousands of values share one master key: a value is decoded only
        // when it names a key that is neither known nor to be asked for yet.
        const qsizetype separator = value.indexOf(idSeparator, prefix.size());
        if (separator < 0)
            continue;
        const QString id = value.sliced(prefix.size(), separator - prefix.size());
        if (m_keys.count(id) > 0 || ids.contains(id))
            continue;
        const std::optional<SealedValue> sealed = parse(value);
        if (!sealed)
            continue;
        const auto miss = m_misses.constFind(sealed->id);
        if (miss == m_misses.constEnd() || *miss == Closed::Unreachable || *miss == Closed::Locked)
            ids << sealed->id;
        locked = locked || (miss != m_misses.constEnd() && *miss == Closed::Locked);
    }
    if (!ids.isEmpty() && !initSodium()) {
        m_lastStoreError = sodiumFailed;
        ids.clear();
    }
    if (ask == Ask::Unreachable && locked && !ids.isEmpty())
        askUnlessLocked(ids, std::move(done));
    else
        askNext(ids, std::move(done));
}

void LinuxKeyProtection::askUnlessLocked(QStringList ids, std::function<void()> done)
{
    // A read from a locked keyring would show its unlock prompt: a retry of
    // what it held back waits until it has been unlocked.
    QPointer<LinuxKeyProtection> self(this);
    m_store.checkLocked([self, ids, done](bool locked) mutable {
        if (!self)
            return;
        if (locked) {
            for (const QString& id : ids)
                self->m_misses.insert(id, Closed::Locked);
            ids.clear();
        } else {
            // What the store said before no longer holds: the reads below
            // say anew why a key does not open.
            self->m_lastStoreError.reset();
        }
        self->askNext(ids, done);
    });
}

void LinuxKeyProtection::askNext(QStringList ids, std::function<void()> done)
{
    if (ids.isEmpty()) {
        // Never from inside the caller's own call.
        QTimer::singleShot(0, this, std::move(done));
        return;
    }
    const QString id = ids.takeFirst();
    QPointer<LinuxKeyProtection> self(this);
    m_store.readSecret(idKeyName(id), [self, id, ids, done](SecretStore::Reply reply) mutable {
        if (!self)
            return;
        const WipedBytes found(std::move(reply.secret));
        switch (reply.status) {
        case SecretStore::Status::Found:
            if (isKeySize(found.bytes) && keyId(found.bytes) == id) {
                self->remember(id, found.bytes);
            } else {
                self->m_misses.insert(id, Closed::Unreadable);
                self->m_lastStoreError = damagedKey;
            }
            break;
        case SecretStore::Status::NotFound:
            self->m_misses.insert(id, Closed::Unreadable);
            break;
        case SecretStore::Status::Locked:
        case SecretStore::Status::Unreachable:
        case SecretStore::Status::Refused: {
            // One answer of this kind stands for every key still to ask.
            const Closed why = closedBy(reply.status);
            self->m_misses.insert(id, why);
            for (const QString& rest : ids)
                self->m_misses.insert(rest, why);
            // A locked keyring is told apart by the reason itself.
            if (why != Closed::Locked)
                self->m_lastStoreError = reply.error;
            ids.clear();
            break;
        }
        }
        self->askNext(ids, done);
    });
}

std::optional<QString> LinuxKeyProtection::unprotect(const QString& storedValue) const
{
    if (!isProtected(storedValue))
        return isProtectedValue(storedValue) ? std::nullopt : std::optional<QString>(storedValue);
    const std::optional<SealedValue> value = parse(storedValue);
    if (!value)
        return std::nullopt;
    const auto masterKey = m_keys.find(value->id);
    if (masterKey == m_keys.end())
        return std::nullopt;
    const QByteArray& sealed = value->sealed;
    const unsigned char* nonce = bytes(sealed);
    WipedBytes plain(QByteArray(sealed.size() - sealOverhead, '\0'));
    if (crypto_secretbox_open_easy(bytes(plain.bytes), nonce + crypto_secretbox_NONCEBYTES,
            size_t(sealed.size()) - crypto_secretbox_NONCEBYTES, nonce, masterKey->second.data())
        != 0)
        return std::nullopt;
    return QString::fromUtf8(plain.bytes);
}

LinuxKeyProtection::Closed LinuxKeyProtection::whyClosed(const QString& storedValue) const
{
    const std::optional<SealedValue> value = parse(storedValue);
    if (!value || m_keys.count(value->id) > 0)
        return Closed::Unreadable;
    return m_misses.value(value->id, Closed::Unreachable);
}

bool LinuxKeyProtection::isProtected(const QString& storedValue)
{
    return storedValue.startsWith(prefix);
}

QString LinuxKeyProtection::unreadableAdvice() const
{
    return QStringLiteral("They were saved by another user or computer, or the keyring was reset; they are "
                          "kept but not used. To use them here, delete them and add them again.");
}

void LinuxKeyProtection::watchUnlocking(std::function<void()> unlocked)
{
    m_store.watchUnlocking(std::move(unlocked));
}
