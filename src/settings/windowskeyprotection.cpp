#include "settings/windowskeyprotection.h"

#include "common/securebuffer.h"
#include "common/windowserror.h"

#include <QByteArray>
#include <QTimer>

#include <windows.h>

#include <dpapi.h>

namespace {

const QLatin1String prefix("twdp1:");
constexpr auto base64Options = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// The program's own entropy: another program of the same user that calls
// CryptUnprotectData on a value from the settings file opens nothing
// without it.
constexpr char entropyText[] = "Tarnwick settings file API key, DPAPI v1";

DATA_BLOB blobOf(const QByteArray& bytes)
{
    return DATA_BLOB { DWORD(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData())) };
}

DATA_BLOB entropy()
{
    return DATA_BLOB { DWORD(sizeof entropyText - 1),
        reinterpret_cast<BYTE*>(const_cast<char*>(entropyText)) };
}

// The bytes the system hands back, wiped before they are freed.
QByteArray takeBlob(DATA_BLOB& blob)
{
    QByteArray bytes(reinterpret_cast<const char*>(blob.pbData), qsizetype(blob.cbData));
    ::SecureZeroMemory(blob.pbData, blob.cbData);
    ::LocalFree(blob.pbData);
    blob = {};
    return bytes;
}

} // namespace

// No keyring: the system holds what opens the values.
std::unique_ptr<KeyProtection> KeyProtection::create(const QString&)
{
    return std::make_unique<WindowsKeyProtection>();
}

WindowsKeyProtection::WindowsKeyProtection(QObject* parent)
    : QObject(parent)
{ }

void WindowsKeyProtection::protect(const QString& apiKey, ProtectDone done)
{
    QByteArray plain = apiKey.toUtf8();
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB salt = entropy();
    DATA_BLOB out {};
    const bool ok = ::CryptProtectData(
        &in, L"Tarnwick API key", &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    const DWORD error = ok ? 0 : ::GetLastError();
    wipe(plain);
    QString stored;
    std::optional<TarnwickError> failure;
    if (ok)
        stored = prefix + QString::fromLatin1(takeBlob(out).toBase64(base64Options));
    else
        failure
            = TarnwickError(QStringLiteral("The API Key was not saved, because it cannot be protected. %1.")
                                .arg(windowsErrorText(error)));
    // As every protection, it answers later, never from inside the call.
    QTimer::singleShot(0, this, [stored, failure, done = std::move(done)] { done(stored, failure); });
}

void WindowsKeyProtection::openKeys(const QStringList&, Ask, std::function<void()> done)
{
    // The system opens every value when asked: nothing to fetch first.
    QTimer::singleShot(0, this, std::move(done));
}

std::optional<QString> WindowsKeyProtection::unprotect(const QString& storedValue) const
{
    if (!isProtected(storedValue))
        return isProtectedValue(storedValue) ? std::nullopt : std::optional<QString>(storedValue);
    const auto decoded
        = QByteArray::fromBase64Encoding(QStringView(storedValue).mid(prefix.size()).toLatin1(),
            base64Options | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    DATA_BLOB in = blobOf(decoded.decoded);
    DATA_BLOB salt = entropy();
    DATA_BLOB out {};
    if (!::CryptUnprotectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    QByteArray plain = takeBlob(out);
    const QString key = QString::fromUtf8(plain);
    wipe(plain);
    return key;
}

QString WindowsKeyProtection::unreadableAdvice() const
{
    return QStringLiteral("They were saved by another user or computer; they are kept but not used. Delete "
                          "them and add them again.");
}

bool WindowsKeyProtection::isProtected(const QString& storedValue)
{
    return storedValue.startsWith(prefix);
}
