// The settings file on Linux and other POSIX systems.

#include "settings/settingsfileio.h"

#include "common/tarnwickerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

namespace settingsfileio {

// A file that is there but cannot be read throws: read as empty, it would
// show no keys and default switches as if they were the user's. Anything but
// a regular file is refused before it is opened: opening a FIFO waits for a
// writer for ever, and opening a device may do things of its own.
std::optional<QByteArray> readFile(const QString& path, const QString& shownPath)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    { };
    if (::stat(name.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw TarnwickError::unableToRead(shownPath, errno);
    }
    if (!S_ISREG(info.st_mode))
        throw TarnwickError::notRegularFile(shownPath);
    // Should the file be swapped between stat and open, a FIFO still does
    // not block the open, and fstat tells.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw TarnwickError::unableToRead(shownPath, errno);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw TarnwickError::notRegularFile(shownPath);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw TarnwickError::unableToRead(shownPath, EIO);
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw TarnwickError::unableToRead(shownPath, EIO);
    return bytes;
}

// The bytes reach the disk in the new file, which is then renamed over the
// old one. The replaced file's mode (and, where allowed, owner) carries
// over; a new file is the user's alone, as it holds the protected keys and
// names the services the user has.
bool replaceFile(const QString& target, const QString& temp, const QByteArray& bytes)
{
    const QByteArray targetPath = QFile::encodeName(target);
    struct stat old
    { };
    const bool existed = ::stat(targetPath.constData(), &old) == 0;
    // A rename would replace a read-only file as long as its folder is
    // writable; the file's own permission decides.
    if (existed && ::access(targetPath.constData(), W_OK) != 0)
        return false;

    const QByteArray tempPath = QFile::encodeName(temp);
    const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes);
    if (ok && existed) {
        // The old file's mode is what counts, once the bytes are in.
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
        // Only root may hand the new file back to the old owner; anyone else
        // who may write the file becomes its owner, as with any editor.
        // A member of the file's group keeps the group, so that a file shared
        // through it stays readable to its owner.
        if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
            const int keptGroup = ::fchown(fd, uid_t(-1), old.st_gid);
            Q_UNUSED(keptGroup);
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tempPath.constData(), targetPath.constData()) == 0;
    if (!ok) {
        ::unlink(tempPath.constData());
        return false;
    }
    // Make the rename itself durable; the new content is complete either way.
    const int folder = ::open(
        QFile::encodeName(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void removeOwnFiles(const QString& folderPath, const std::function<bool(const QString& name)>& isLeftover)
{
    QDir folder(folderPath);
    const int folderFd
        = ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    folder.setFilter(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : folder.entryList()) {
        if (!isLeftover(name))
            continue;
        // Decided on the entry itself, never on what a link points to.
        const QByteArray entry = QFile::encodeName(name);
        struct stat info
        { };
        if (::fstatat(folderFd, entry.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
            ::unlinkat(folderFd, entry.constData(), 0);
    }
    ::close(folderFd);
}

} // namespace settingsfileio
