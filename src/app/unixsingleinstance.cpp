// The guard on Linux and other Unix desktops: an advisory lock on a file in
// the user's private runtime folder, which the kernel drops when the process
// ends however it ends, and a local socket beside it for restore requests.

#include "singleinstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A client gets this long and this many bytes to say its line.
constexpr int clientTimeoutMs = 5000;
constexpr qsizetype maxLineLength = 64;

class UnixSingleInstance : public SingleInstance
{
public:
    explicit UnixSingleInstance(const QString& name)
        : m_name(name)
    { }

    ~UnixSingleInstance() override
    {
        if (m_lockFd >= 0)
            ::close(m_lockFd);
    }

    bool tryAcquire() override
    {
        m_folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (m_folder.isEmpty() || !QDir(m_folder).exists())
            return false;
        const QByteArray lockPath
            = QFile::encodeName(QDir(m_folder).filePath(m_name + QStringLiteral(".lock")));
        m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lockFd < 0)
            return false;
        return ::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0;
    }

    void listenForRestore() override
    {
        const QString socketPath = QDir(m_folder).filePath(m_name + QStringLiteral(".restore"));
        // Holding the lock, any socket file left there belongs to a copy that has ended.
        QLocalServer::removeServer(socketPath);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server.listen(socketPath))
            return;
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* client = m_server.nextPendingConnection())
                serve(client);
        });
    }

private:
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
    return std::make_unique<UnixSingleInstance>(name);
}
