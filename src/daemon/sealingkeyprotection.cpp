/*
 * Seals and opens API keys with libsodium's secretbox under one key, held for the object's whole
 * life. protect seals each key with a fresh random nonce and gives "tws1:" plus the base64url of
 * the nonce and the sealed bytes to its callback on a later turn of the event loop. unprotect
 * undoes this. Values without the prefix come back as they are, unless another protection made
 * them. Without a key, every protect fails with the stored reason, and prefixed values stay
 * closed.
 */
#include "daemon/sealingkeyprotection.h"

#include "common/tarnwickerror.h"

#include <QTimer>

#include <sodium.h>

#include <utility>

namespace {

const QLatin1String prefix("tws1:");
constexpr auto base64Options = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
// A sealed value is the nonce followed by the ciphertext, and the MAC adds MACBYTES to it. With
// libsodium's 24-byte nonce and 16-byte MAC, a 10-byte API key seals to 50 bytes.
constexpr qsizetype sealOverhead = qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);

static_assert(SealingKeyProtection::keyBytes == crypto_secretbox_KEYBYTES);

auto bytes(QByteArray& data)
{
    return reinterpret_cast<unsigned char*>(data.data());
}

auto bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

} // namespace

SealingKeyProtection::SealingKeyProtection(SecureBuffer key, const QString& missingWhy)
    : m_key(std::move(key))
{
    // When the library fails to start or the key has the wrong length, the key is cleared. The
    // caller's reason is kept, or the library sentence is used when the caller gave none.
    if (sodium_init() < 0 || m_key.size() != keyBytes) {
        m_key.clear();
        m_missingWhy = missingWhy.isEmpty() ? QStringLiteral("The encryption library could not be started")
                                            : missingWhy;
    }
}

void SealingKeyProtection::protect(const QString& apiKey, ProtectDone done)
{
    if (!hasKey()) {
        // The callback is queued on the event loop rather than called inside protect, on failure
        // here as on success below.
        QTimer::singleShot(0, [done = std::move(done), why = *m_missingWhy] {
            done({},
                TarnwickError(
                    QStringLiteral("The API Key was not saved, because it cannot be protected. ") + why));
        });
        return;
    }
    QByteArray plain = apiKey.toUtf8();
    // The nonce goes first in the buffer and the ciphertext with its MAC fills the rest.
    QByteArray sealed(sealOverhead + plain.size(), '\0');
    unsigned char* nonce = bytes(sealed);
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(
        nonce + crypto_secretbox_NONCEBYTES, bytes(plain), size_t(plain.size()), nonce, m_key.data());
    // The plaintext copy is wiped as soon as it is sealed.
    wipe(plain);
    QTimer::singleShot(
        0, [done = std::move(done), stored = prefix + QString::fromLatin1(sealed.toBase64(base64Options))] {
            done(stored, std::nullopt);
        });
}

void SealingKeyProtection::openKeys(const QStringList&, Ask, std::function<void()> done)
{
    // No key is locked or asked for here, so done is only queued.
    QTimer::singleShot(0, std::move(done));
}

std::optional<QString> SealingKeyProtection::unprotect(const QString& storedValue) const
{
    if (!storedValue.startsWith(prefix))
        return isProtectedValue(storedValue) ? std::nullopt : std::optional<QString>(storedValue);
    if (!hasKey())
        return std::nullopt;
    const auto decoded
        = QByteArray::fromBase64Encoding(QStringView(storedValue).mid(prefix.size()).toLatin1(),
            base64Options | QByteArray::AbortOnBase64DecodingErrors);
    // Text that is not valid base64url, or that is shorter than a nonce and a MAC, cannot be
    // opened.
    if (!decoded || decoded.decoded.size() < sealOverhead)
        return std::nullopt;
    const QByteArray& sealed = decoded.decoded;
    QByteArray plain(sealed.size() - sealOverhead, '\0');
    const unsigned char* nonce = bytes(sealed);
    // open_easy checks the MAC before writing plain; a value sealed under another key fails here
    // and gives nothing.
    const bool opened = crypto_secretbox_open_easy(bytes(plain), nonce + crypto_secretbox_NONCEBYTES,
                            size_t(sealed.size()) - crypto_secretbox_NONCEBYTES, nonce, m_key.data())
        == 0;
    std::optional<QString> key = opened ? std::optional<QString>(QString::fromUtf8(plain)) : std::nullopt;
    wipe(plain);
    return key;
}

KeyProtection::Closed SealingKeyProtection::whyClosed(const QString&) const
{
    // With a key, a closed value is one this key cannot open; without a key, no value can be
    // reached at all.
    return hasKey() ? Closed::Unreadable : Closed::Unreachable;
}

QString SealingKeyProtection::unreadableAdvice() const
{
    return QStringLiteral("They were sealed with another sealing key (on another machine, or before the "
                          "service's credential was made anew); they are kept but not used. To use them, "
                          "delete them and add them again.");
}
