#include "settings/linuxkeychainstore.h"

#include "settings/linuxsecretservicelock.h"

#include <QTimer>

#include <qt6keychain/keychain.h>

#include <dlfcn.h>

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

// libsecret, which QtKeychain loads, keeps its session with the Secret
// Service for the life of the process: after the keyring daemon restarted,
// every request fails ("The session wrapping the secret does not exist")
// until that session is dropped. False when libsecret is not in use.
bool dropSecretServiceSession()
{
    void* libsecret = ::dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!libsecret)
        return false;
    using Disconnect = void (*)();
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(libsecret, "secret_service_disconnect"));
    if (disconnect)
        disconnect();
    ::dlclose(libsecret);
    return disconnect != nullptr;
}

// A request that finds no keyring is made once more on a new session: the
// keyring may have restarted since the last one.
void retriedOnNewSession(std::function<void(SecretStore::ReadDone)> request, SecretStore::ReadDone done)
{
    request([request, done = std::move(done)](SecretStore::Reply reply) {
        if (reply.status == SecretStore::Status::Unreachable && dropSecretServiceSession())
            request(done);
        else
            done(std::move(reply));
    });
}

std::optional<QString> writeError(const SecretStore::Reply& reply)
{
    if (reply.status == SecretStore::Status::Found)
        return std::nullopt;
    return reply.error;
}

} // namespace

KeychainStore::KeychainStore(QString service, QObject* parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_lock(new SecretServiceLock(this))
{ }

void KeychainStore::readSecret(const QString& name, ReadDone done)
{
    retriedOnNewSession([this, name](ReadDone answer) { readOnce(name, std::move(answer)); },
        [this, done = std::move(done)](Reply reply) {
            if (reply.status != Status::NotFound) {
                done(std::move(reply));
                return;
            }
            // A locked keyring whose unlock prompt was dismissed, or could
            // not be shown, answers "not found" as well.
            m_lock->checkLocked([done, reply = std::move(reply)](bool locked) mutable {
                if (locked)
                    reply = { Status::Locked, {}, QStringLiteral("The keyring is locked") };
                done(std::move(reply));
            });
        });
}

void KeychainStore::checkLocked(std::function<void(bool locked)> done)
{
    m_lock->checkLocked(std::move(done));
}

void KeychainStore::watchUnlocking(std::function<void()> unlocked)
{
    m_lock->watchUnlocking(std::move(unlocked));
}

void KeychainStore::writeSecret(const QString& name, const QByteArray& secret, WriteDone done)
{
    retriedOnNewSession([this, name, secret](ReadDone answer) { writeOnce(name, secret, std::move(answer)); },
        [done = std::move(done)](Reply reply) { done(writeError(reply)); });
}

void KeychainStore::readOnce(const QString& name, ReadDone done)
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

void KeychainStore::writeOnce(const QString& name, const QByteArray& secret, ReadDone done)
{
    auto* job = new QKeychain::WritePasswordJob(m_service, this);
    job->setKey(name);
    job->setBinaryData(secret);
    run(
        this, job,
        [](QKeychain::Job& finished) {
            if (finished.error() == QKeychain::NoError)
                return Reply { Status::Found, {}, {} };
            return failure(finished);
        },
        std::move(done));
}
