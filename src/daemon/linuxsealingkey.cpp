/*
 * Finds the service's 32-byte sealing key on Linux. load starts libsodium, then reads the systemd
 * credential when CREDENTIALS_DIRECTORY is set; otherwise it reads the key file in the state
 * folder, or makes it on first use. Both paths fill a Loaded with the key, a sentence on why it is
 * missing, and where it came from, and both read through readKey, which insists on the exact
 * length. The key file is written under a temporary name and hard-linked into place. It is used
 * only when it is a regular file of the effective user with no group or other permission bits.
 */
#include "daemon/sealingkey.h"

#include "daemon/sealingkeyprotection.h"
#include "serviceconfig.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sealingkey {

namespace {

const QString credentialName = QStringLiteral("sealing-key");
const QString keyFileName = QStringLiteral("sealing-key");

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString makeCommand()
{
    // The advice shown to the administrator: 32 random bytes, encrypted by systemd-creds into a
    // credential named credentialName and written to serviceconfig::credentialPath.
    return QStringLiteral("head -c 32 /dev/urandom | systemd-creds encrypt --name=%1 - %2")
        .arg(credentialName, QString::fromUtf8(serviceconfig::credentialPath));
}

// Reads exactly keyBytes from fd into a secure buffer; the file must hold no more.
bool readKey(int fd, SecureBuffer& key)
{
    // The buffer is one byte longer than a key so that a longer file is caught. With keyBytes 32,
    // a 33-byte file fills all 33 bytes and fails the check below; a 31-byte file stops at end of
    // file with got 31 and fails too.
    SecureBuffer buffer(SealingKeyProtection::keyBytes + 1);
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        // A read interrupted by a signal is tried again; any other read error fails the whole
        // read.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    if (got != SealingKeyProtection::keyBytes)
        return false;
    // Only the first got bytes, equal to keyBytes at this point, are copied, so the spare byte is
    // left out.
    key = SecureBuffer::copyOf(buffer.view().first(qsizetype(got)));
    return true;
}

Loaded fromCredential(const QString& folder)
{
    Loaded loaded;
    const QString path = QDir(folder).filePath(credentialName);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // ENOENT means systemd passed no such credential and gets the advice on how to make one;
        // any other open error is told with its system text.
        loaded.missingWhy = errno == ENOENT
            ? QStringLiteral("The service has no sealing key: its credential %1 is missing. Make it as root "
                             "with: %2; then restart the service. No API key can be added until then.")
                  .arg(credentialName, makeCommand())
            : QStringLiteral("The sealing key %1 cannot be read: %2. No API key can be added until it can.")
                  .arg(path, errnoText(errno));
        return loaded;
    }
    if (!readKey(fd, loaded.key))
        loaded.missingWhy
            = QStringLiteral("The credential %1 is not a key of %2 bytes; make a new one with: %3")
                  .arg(credentialName)
                  .arg(SealingKeyProtection::keyBytes)
                  .arg(makeCommand());
    ::close(fd);
    // source is set even when readKey refused the credential; callers tell a usable key by
    // missingWhy or by the key being empty, not by source.
    loaded.source = QStringLiteral("the credential %1").arg(credentialName);
    return loaded;
}

// A new key file: written under a temporary name and linked into place, so
// that the key file is whole or absent, and never replaces one.
bool makeKeyFile(const QString& path, QString& why)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".new";
    ::unlink(temporary.constData());
    // O_EXCL never opens an existing file, and mode 0600 leaves the new file readable and writable
    // by its owner only.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = errnoText(errno);
        return false;
    }
    SecureBuffer key(SealingKeyProtection::keyBytes);
    randombytes_buf(key.data(), key.size());
    // fsync runs before the link, so the key's bytes are on disk before the file appears under its
    // real name.
    const bool written = ::write(fd, key.data(), key.size()) == ssize_t(key.size()) && ::fsync(fd) == 0;
    if (!written)
        why = errnoText(errno);
    ::close(fd);
    // Unlike rename, link fails with EEXIST instead of replacing the target, so a key already in
    // place is never overwritten.
    const bool linked = written && ::link(temporary.constData(), target.constData()) == 0;
    // linkError stays 0 when the link worked or the write had already failed; in the second case
    // why keeps the write's error.
    const int linkError = linked || !written ? 0 : errno;
    if (linkError != 0 && linkError != EEXIST)
        why = errnoText(linkError);
    ::unlink(temporary.constData());
    // Another start made it meanwhile: that one is the key.
    return linked || linkError == EEXIST;
}

Loaded fromKeyFile(const QString& stateDirectory)
{
    Loaded loaded;
    const QString path = QDir(stateDirectory).filePath(keyFileName);
    loaded.source = QStringLiteral("the key file %1").arg(path);
    QString why;
    int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Only a missing file leads to making one. The file is then opened again by its name, so when
    // another start linked its key first, that key is the one read.
    if (fd < 0 && errno == ENOENT) {
        if (!makeKeyFile(path, why)) {
            loaded.missingWhy = QStringLiteral("The key file %1 cannot be made: %2").arg(path, why);
            return loaded;
        }
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        loaded.missingWhy = QStringLiteral("The key file %1 cannot be read: %2").arg(path, errnoText(errno));
        return loaded;
    }
    // A key file others may read protects nothing: it is not used.
    struct stat info
    { };
    // fstat must succeed, and the file must be regular, owned by the effective user and carry no
    // group or other bits: a file of mode 0640 has 040 set and is refused.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & 077) != 0) {
        loaded.missingWhy
            = QStringLiteral("The key file %1 must be a regular file of the service's user that "
                             "no one else may read or write (mode 0600); it is not used")
                  .arg(path);
    } else if (!readKey(fd, loaded.key)) {
        loaded.missingWhy = QStringLiteral("The key file %1 is not a key of %2 bytes; it is not used")
                                .arg(path)
                                .arg(SealingKeyProtection::keyBytes);
    }
    ::close(fd);
    return loaded;
}

} // namespace

Loaded load(const QString& stateDirectory)
{
    // randombytes_buf in makeKeyFile needs the library started; when it cannot start, the Loaded
    // carries no key and the reason.
    if (sodium_init() < 0)
        return { {}, QStringLiteral("The encryption library could not be started"), {} };
    // A credentials folder always wins: when it is set, the key file is neither read nor made.
    const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (!credentials.isEmpty())
        return fromCredential(credentials);
    return fromKeyFile(stateDirectory);
}

} // namespace sealingkey
