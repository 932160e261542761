#include "settings/keychainstore.h"

#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

QString detail(const QKeychain::Job& job)
{
    QString text = job.errorString().trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.isEmpty() ? QString() : QStringLiteral(": ") + text;
}

SecretStore::Reply failure(const QKeychain::Job& job)
{
    using Status = SecretStore::Status;
    switch (job.error()) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return { Status::Unreachable, {},
            QStringLiteral("No secret service is running (such as GNOME Keyring or KWallet)") + detail(job) };
    case QKeychain::AccessDeniedByUser:
        return { Status::Refused, {}, QStringLiteral("The keyring was not unlocked") };
    case QKeychain::AccessDenied:
        return { Status::Refused, {}, QStringLiteral("The keyring refused access") + detail(job) };
    default:
        // The Secret Service reports a missing session bus, a service that
        // is not running and a keyring that is not set up all alike.
        return { Status::Unreachable, {},
            QStringLiteral("The keyring cannot be used: no secret service (such as GNOME Keyring "
                           "or KWallet) is running, or its keyring is locked")
                + detail(job) };
    }
}

// Starts the job; its answer, made by answer(job) while the job still lives,
// reaches done through the event loop: never inside start(), where the job
// may fail at once, nor inside the job's finished signal, where QtKeychain
// has not yet let its next job start, and a dialog that done opens would
// hold every other request to the keyring until it is closed.
template <typename Answer, typename Done>
void run(QObject* owner, QKeychain::Job* job, Answer answer, Done done)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, owner, [owner, answer, done](QKeychain::Job* job) {
        QTimer::singleShot(0, owner, [done, result = answer(*job)]() mutable { done(std::move(result)); });
    });
    job->start();
}

} // namespace

KeychainStore::KeychainStore(QString service, QObject* parent)
    : QObject(parent)
    , m_service(std::move(service))
{ }

void KeychainStore::readSecret(const QString& name, ReadDone done)
{
    auto* job = new QKeychain::ReadPasswordJob(m_service, this);
    job->setKey(name);
    run(
        this, job,
        [](QKeychain::Job& finished) {
            if (finished.error() == QKeychain::EntryNotFound)
                return Reply { Status::NotFound, {}, {} };
            if (finished.error() != QKeychain::NoError)
                return failure(finished);
            return Reply { Status::Found, static_cast<QKeychain::ReadPasswordJob&>(finished).binaryData(),
                {} };
        },
        std::move(done));
}

void KeychainStore::writeSecret(const QString& name, const QByteArray& secret, WriteDone done)
{
    auto* job = new QKeychain::WritePasswordJob(m_service, this);
    job->setKey(name);
    job->setBinaryData(secret);
    run(
        this, job,
        [](QKeychain::Job& finished) -> std::optional<QString> {
            if (finished.error() == QKeychain::NoError)
                return std::nullopt;
            return failure(finished).error;
        },
        std::move(done));
}
