/*
 * The Linux side of the control channel is a Unix stream socket that every local user can reach.
 * The right to change is decided per connection from the kernel's record of the peer. listen
 * removes a socket left by a dead service, then creates, binds, opens up and listens on a
 * descriptor before handing it to QLocalServer. caller checks the peer's uid, primary group and
 * supplementary groups against the group resolved at construction.
 */
#include "daemon/controlaccess.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A closed descriptor on every path until it is handed over.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Hands the descriptor on and leaves -1, so the destructor closes nothing after a successful
    // listen.
    int release() { return std::exchange(fd, -1); }
};

class LinuxControlAccess : public ControlAccess
{
public:
    LinuxControlAccess(const QString& path, const QString& group)
        : m_path(path)
        , m_groupName(group)
    {
        // Looked up once; an unknown group leaves m_group empty, and then only root may change.
        if (const struct group* found = ::getgrnam(QFile::encodeName(group).constData()))
            m_group = found->gr_gid;
    }

    QString listen(QLocalServer& server) override
    {
        const QByteArray path = QFile::encodeName(m_path);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // sun_path must also hold the terminating zero, hence ">="; address was zero-initialized,
        // so the copy ends terminated.
        if (std::size_t(path.size()) >= sizeof address.sun_path)
            return QStringLiteral("The control socket's path %1 is too long").arg(m_path);
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        if (const QString why = removeStale(address); !why.isEmpty())
            return why;
        // SOCK_CLOEXEC keeps the descriptor out of programs the service starts.
        Descriptor socket { ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) };
        if (socket.fd < 0)
            return QStringLiteral("The control socket cannot be made: %1").arg(errnoText(errno));
        // Every local user may connect and ask for the status; what each
        // may change is checked per request.
        if (::bind(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::chmod(path.constData(), 0666) != 0 || ::listen(socket.fd, 16) != 0)
            return QStringLiteral("The control socket %1 cannot be opened: %2").arg(m_path, errnoText(errno));
        if (!server.listen(qintptr(socket.fd)))
            return QStringLiteral("The control socket %1 cannot be opened: %2")
                .arg(m_path, server.errorString());
        socket.release();
        return {};
    }

    Caller caller(const QLocalSocket& socket) const override
    {
        const int fd = int(socket.socketDescriptor());
        ucred credentials {};
        socklen_t size = sizeof credentials;
        // SO_PEERCRED gives the credentials from connect time; a caller whose credentials cannot
        // be read may not change.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
            return {};
        if (credentials.uid == 0)
            return { true };
        if (!m_group)
            return {};
        if (credentials.gid == *m_group)
            return { true };
        // The supplementary groups the caller had when it connected.
        std::vector<gid_t> groups(64);
        socklen_t bytes = socklen_t(groups.size() * sizeof(gid_t));
        // Starts with room for 64 groups. On ERANGE the kernel reports the bytes it needs, and the
        // vector grows to that count plus one; 100 four-byte groups ask for 400 bytes, giving 101
        // entries. It stops when no growth is asked for.
        while (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) != 0) {
            if (errno != ERANGE || bytes <= groups.size() * sizeof(gid_t))
                return {};
            groups.resize(bytes / sizeof(gid_t) + 1);
            bytes = socklen_t(groups.size() * sizeof(gid_t));
        }
        // bytes now holds what the kernel wrote, so only real entries remain.
        groups.resize(bytes / sizeof(gid_t));
        for (const gid_t gid : groups) {
            if (gid == *m_group)
                return { true };
        }
        return {};
    }

    QString refusal() const override
    {
        return QStringLiteral("Permission denied: only root and members of the group %1 may change the "
                              "service; anyone may ask for its status")
            .arg(m_groupName);
    }

private:
    // A socket left by a service that was killed answers no connection: it
    // is removed. One that answers belongs to a service that runs, and
    // anything that is not a socket is not ours to remove.
    QString removeStale(const sockaddr_un& address) const
    {
        struct stat info
        { };
        if (::lstat(address.sun_path, &info) != 0)
            return errno == ENOENT
                ? QString()
                : QStringLiteral("%1 cannot be examined: %2").arg(m_path, errnoText(errno));
        if (!S_ISSOCK(info.st_mode))
            return QStringLiteral("%1 exists and is not a socket; it is left as it is").arg(m_path);
        Descriptor probe { ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) };
        if (probe.fd < 0)
            return QStringLiteral("The control socket cannot be made: %1").arg(errnoText(errno));
        // A successful connect means a live listener; only ECONNREFUSED shows a socket with no one
        // behind it.
        if (::connect(probe.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return QStringLiteral("Another tarnwick-service answers at %1").arg(m_path);
        if (errno != ECONNREFUSED)
            return QStringLiteral("%1 cannot be examined: %2").arg(m_path, errnoText(errno));
        // ENOENT means the socket vanished meanwhile, which leaves the same result.
        if (::unlink(address.sun_path) != 0 && errno != ENOENT)
            return QStringLiteral("The stale socket %1 cannot be removed: %2").arg(m_path, errnoText(errno));
        return {};
    }

    QString m_path;
    QString m_groupName;
    std::optional<gid_t> m_group;
};

} // namespace

std::unique_ptr<ControlAccess> makeControlAccess(const QString& path, const QString& group)
{
    return std::make_unique<LinuxControlAccess>(path, group);
}
