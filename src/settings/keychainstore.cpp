#include "settings/keychainstore.h"

#include "common/tarnwickerror.h"

#include <QEventLoop>

#include <qt6keychain/keychain.h>

namespace {

// QtKeychain jobs report back through the event loop; the callers of the
// store expect an answer on return, so wait for the job here.
void runJob(QKeychain::Job& job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QString detail(const QKeychain::Job& job)
{
    QString text = job.errorString().trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.isEmpty() ? QString() : QStringLiteral(": ") + text;
}

TarnwickError storeError(const QKeychain::Job& job)
{
    switch (job.error()) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return TarnwickError(
            QStringLiteral("No secret service is running (such as GNOME Keyring or KWallet)") + detail(job));
    case QKeychain::AccessDeniedByUser:
        return TarnwickError(QStringLiteral("The keyring was not unlocked"));
    case QKeychain::AccessDenied:
        return TarnwickError(QStringLiteral("The keyring refused access") + detail(job));
    default:
        // The Secret Service reports a missing session bus, a service that
        // is not running and a keyring that is not set up all alike.
        return TarnwickError(
            QStringLiteral("The keyring cannot be used: no secret service (such as GNOME Keyring "
                           "or KWallet) is running, or its keyring is locked")
            + detail(job));
    }
}

} // namespace

KeychainStore::KeychainStore(QString service)
    : m_service(std::move(service))
{ }

std::optional<QByteArray> KeychainStore::readSecret(const QString& name)
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(name);
    runJob(job);
    if (job.error() == QKeychain::EntryNotFound)
        return std::nullopt;
    if (job.error() != QKeychain::NoError)
        throw storeError(job);
    return job.binaryData();
}

void KeychainStore::writeSecret(const QString& name, const QByteArray& secret)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(name);
    job.setBinaryData(secret);
    runJob(job);
    if (job.error() != QKeychain::NoError)
        throw storeError(job);
}
