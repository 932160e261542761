#include "settings/inifile.h"

#include "common/tarnwickerror.h"
#include "settings/inidocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Saves write a temporary file ".<name>.<random>.tmp" beside the settings
// file: the random part is a 64-bit number in base 36, lower case.
constexpr qsizetype maxRandomDigits = 13;

QString tempFileName(const QString& fileName)
{
    return QStringLiteral(".%1.%2.tmp").arg(fileName).arg(QRandomGenerator::global()->generate64(), 0, 36);
}

bool isTempFileName(const QString& name, const QString& fileName)
{
    const QString prefix = QLatin1Char('.') + fileName + QLatin1Char('.');
    const QLatin1String suffix(".tmp");
    // The prefix and suffix may share their dot, as in ".t.ini.tmp".
    if (name.size() <= prefix.size() + suffix.size() || !name.startsWith(prefix) || !name.endsWith(suffix))
        return false;
    const QStringView digits = QStringView(name).sliced(prefix.size()).chopped(suffix.size());
    return !digits.isEmpty() && digits.size() <= maxRandomDigits
        && std::all_of(digits.begin(), digits.end(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                   || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
           });
}

// The file's bytes; nothing when it is missing. A file that is there but
// cannot be read throws: read as empty, it would show no keys and default
// switches as if they were the user's. Anything but a regular file is
// refused before it is opened: opening a FIFO waits for a writer for ever,
// and opening a device may do things of its own.
std::optional<QByteArray> readBytes(const QString& path, const QString& shownPath)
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

IniDocument readDocument(const QString& path)
{
    return IniDocument(readBytes(path, path).value_or(QByteArray()));
}

// Where a save puts its bytes: a link is followed to the real file, so the
// link stays; also a link to a file not made yet, which the save makes. A
// chain of links that does not end has no target: empty.
QString saveTarget(const QString& path)
{
    QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty())
        return canonical;
    for (int hops = 0; hops < 40 && info.isSymLink(); ++hops)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? QString() : info.absoluteFilePath();
}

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

// Puts bytes in place of the file at target in one step: they go to a new
// file in the same folder, reach the disk, and then the new file is renamed
// over the old one. Whatever happens on the way, the old file is either
// untouched or fully replaced. The replaced file's mode (and, where allowed,
// owner) carries over; a new file is the user's alone, as it holds the
// protected keys and names the services the user has.
bool replaceFile(const QString& target, const QByteArray& bytes)
{
    const QByteArray targetPath = QFile::encodeName(target);
    struct stat old
    { };
    const bool existed = ::stat(targetPath.constData(), &old) == 0;
    // A rename would replace a read-only file as long as its folder is
    // writable; the file's own permission decides.
    if (existed && ::access(targetPath.constData(), W_OK) != 0)
        return false;

    const QFileInfo info(target);
    const QByteArray tempPath = QFile::encodeName(info.dir().filePath(tempFileName(info.fileName())));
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
    const int folder
        = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

// Applies edit to the file's text and puts the result in place of the file;
// edit returns false when it changed nothing. A file that cannot be read
// cannot be rewritten without losing what it holds.
void changeFile(const QString& path, const std::function<bool(IniDocument&)>& edit)
{
    const QString target = saveTarget(path);
    if (target.isEmpty())
        throw TarnwickError::unableToWrite(path);
    std::optional<QByteArray> bytes;
    if (QFileInfo::exists(target)) {
        bytes = readBytes(target, path);
        if (!bytes)
            throw TarnwickError::unableToWrite(path);
    }
    IniDocument document(bytes.value_or(QByteArray()));
    if (!edit(document))
        return;
    if (!replaceFile(target, document.toBytes()))
        throw TarnwickError::unableToWrite(path);
}

// The digit's value in base 10 or 16, or -1 when it is none.
int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (base == 16 && u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (base == 16 && u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

IniFile::IniFile(QString path)
    : m_path(std::move(path))
{ }

bool IniFile::exists() const
{
    return QFileInfo::exists(m_path);
}

void IniFile::removeLeftoverTempFiles() const
{
    const QString targetPath = saveTarget(m_path);
    if (targetPath.isEmpty())
        return;
    const QFileInfo target(targetPath);
    const QString fileName = target.fileName();
    QDir folder = target.absoluteDir();
    const int folderFd
        = ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    folder.setFilter(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : folder.entryList()) {
        if (!isTempFileName(name, fileName))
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

IniFile IniFile::snapshot() const
{
    IniFile copy(m_path);
    copy.m_snapshot = document();
    return copy;
}

std::shared_ptr<const IniDocument> IniFile::document() const
{
    return m_snapshot ? m_snapshot : std::make_shared<const IniDocument>(readDocument(m_path));
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const std::optional<QString> value = document()->value(section, key);
    return value ? value->left(maxValueLength) : defaultValue;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    m_snapshot.reset();
    changeFile(m_path, [&](IniDocument& document) {
        document.setValue(section, key, value);
        return true;
    });
}

void IniFile::WriteBools(const QString& section, const QList<std::pair<QString, bool>>& values)
{
    m_snapshot.reset();
    changeFile(m_path, [&](IniDocument& document) {
        for (const auto& [key, value] : values)
            document.setValue(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
        return true;
    });
}

void IniFile::DeleteKey(const QString& section, const QString& key)
{
    m_snapshot.reset();
    changeFile(m_path, [&](IniDocument& document) { return document.removeKey(section, key); });
}

QStringList IniFile::ReadSectionValues(const QString& section) const
{
    QStringList values;
    for (const IniDocument::Entry& entry : document()->entries(section))
        values << entry.name + QLatin1Char('=') + entry.value.left(maxValueLength);
    return values;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    return parseIniBool(ReadString(section, key, QString()), defaultValue);
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteBools(section, { { key, value } });
}

bool parseIniBool(const QString& text, bool defaultValue)
{
    // "0x…" longer than the prefix alone is hexadecimal, as "$…" is.
    QString number = text;
    if (number.size() > 2 && number.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        number = QLatin1Char('$') + number.mid(2);

    qsizetype i = 0;
    const qsizetype size = number.size();
    while (i < size && number[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < size && (number[i] == QLatin1Char('+') || number[i] == QLatin1Char('-'))) {
        negative = number[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < size
        && (number[i] == QLatin1Char('$') || number[i] == QLatin1Char('x')
            || number[i] == QLatin1Char('X'))) {
        base = 16;
        ++i;
    } else if (i + 1 < size && number[i] == QLatin1Char('0')
        && (number[i + 1] == QLatin1Char('x') || number[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i == size)
        return defaultValue;

    // Decimal numbers must fit a signed 32-bit integer; hexadecimal ones may
    // use all 32 bits.
    const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    quint64 value = 0;
    for (; i < size; ++i) {
        const int digit = digitValue(number[i], base);
        if (digit < 0)
            return defaultValue;
        value = value * quint64(base) + quint64(digit);
        if (value > limit)
            return defaultValue;
    }
    return value != 0;
}
