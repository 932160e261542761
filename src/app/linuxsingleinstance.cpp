// The guard on Linux and other Unix desktops: an advisory lock on a file in
// the user's private runtime folder, which the kernel drops when the process
// ends however it ends, and a local socket beside it for restore requests.
//
// The folder must be the user's alone: whoever else could place files in it
// could stop every start with a look-alike lock file. Where the session has
// no runtime folder, the usual stand-in in the temporary folder is a name that
// any local user can take first; it is used only when it turns out to be the
// user's own private folder, and otherwise a folder under the user's home.

#include "app/singleinstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A client gets this long and this many bytes to say its line.
constexpr int clientTimeoutMs = 5000;
constexpr qsizetype maxLineLength = 64;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

enum class Follow { Nothing, Links };
enum class Loose { Refuse, Close };

// Empty when path is a folder of this user that no other user may enter;
// otherwise why it is not. A folder of the user that others may enter is
// closed, when asked to.
QString whyNotPrivate(const QString& path, Follow follow, Loose loose = Loose::Refuse)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    { };
    const bool links = follow == Follow::Links;
    if ((links ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) != 0)
        return systemError(errno);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("it is not a folder");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user");
    if ((info.st_mode & 077) != 0 && (loose == Loose::Refuse || ::chmod(name.constData(), 0700) != 0))
        return QStringLiteral("other users may enter it");
    return {};
}

QString userName()
{
    if (const passwd* user = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(user->pw_name);
    return QString::number(::geteuid());
}

class LinuxSingleInstance : public SingleInstance
{
public:
    explicit LinuxSingleInstance(const QString& name)
        : m_name(name)
    { }

    ~LinuxSingleInstance() override
    {
        if (m_lockFd >= 0)
            ::close(m_lockFd);
    }

    Outcome tryAcquire() override
    {
        m_folder = runtimeFolder();
        if (m_folder.isEmpty())
            return Outcome::Failed;
        const QString lockPath = QDir(m_folder).filePath(m_name + QStringLiteral(".lock"));
        m_lockFd = ::open(
            QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_lockFd < 0)
            return failed(
                QStringLiteral("Unable to create the lock file %1: %2").arg(lockPath, systemError(errno)));
        if (::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0)
            return Outcome::Acquired;
        if (errno == EWOULDBLOCK)
            return Outcome::AnotherCopyRuns;
        return failed(QStringLiteral("Unable to lock %1: %2").arg(lockPath, systemError(errno)));
    }

    bool listenForRestore() override
    {
        const QString socketPath = QDir(m_folder).filePath(m_name + QStringLiteral(".restore"));
        // Holding the lock, any socket file left there belongs to a copy that has ended.
        QLocalServer::removeServer(socketPath);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server.listen(socketPath)) {
            setErrorString(QStringLiteral("Unable to open the restore channel %1: %2")
                               .arg(socketPath, m_server.errorString()));
            return false;
        }
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* client = m_server.nextPendingConnection())
                serve(client);
        });
        return true;
    }

private:
    Outcome failed(const QString& why)
    {
        setErrorString(why);
        return Outcome::Failed;
    }

    // The user's private folder for the lock and the socket; empty, with the
    // reason set, when there is none.
    QString runtimeFolder()
    {
        // The session's own folder is made by the session. One that the user
        // owns but others may enter is closed, as Qt does; one that is not the
        // user's is a broken session, told rather than worked around.
        const QString session = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!session.isEmpty()) {
            const QString why = whyNotPrivate(session, Follow::Links, Loose::Close);
            if (why.isEmpty())
                return session;
            failed(QStringLiteral("Unable to use the runtime folder %1: %2").arg(session, why));
            return {};
        }
        const QString shared = QDir::temp().filePath(QStringLiteral("runtime-") + userName());
        ::mkdir(QFile::encodeName(shared).constData(), 0700);
        if (whyNotPrivate(shared, Follow::Nothing).isEmpty())
            return shared;
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        const QString own = QDir(cache).filePath(QStringLiteral("tarnwick-runtime"));
        QDir().mkpath(cache);
        ::mkdir(QFile::encodeName(own).constData(), 0700);
        const QString why = whyNotPrivate(own, Follow::Nothing, Loose::Close);
        if (why.isEmpty())
            return own;
        failed(QStringLiteral("Unable to use the runtime folder %1: %2").arg(own, why));
        return {};
    }

    void serve(QLocalSocket* client)
    {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        QTimer::singleShot(clientTimeoutMs, client, [client] { client->abort(); });
        connect(client, &QLocalSocket::readyRead, client, [this, client] {
            if (!client->canReadLine()) {
                if (client->bytesAvailable() > maxLineLength)
                    client->abort();
                return;
            }
            const QByteArray line = client->readLine(maxLineLength + 1).chopped(1);
            client->abort();
            if (isRestoreRequest(line))
                emit restoreRequested();
        });
    }

    QString m_name;
    QString m_folder;
    int m_lockFd = -1;
    QLocalServer m_server;
};

} // namespace

std::unique_ptr<SingleInstance> SingleInstance::create(const QString& name)
{
    return std::make_unique<LinuxSingleInstance>(name);
}
