#include "settings/inifile.h"

#include "common/tarnwickerror.h"
#include "settings/inidocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file's bytes; nothing when it is missing or cannot be read.
std::optional<QByteArray> readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

IniDocument readDocument(const QString& path)
{
    return IniDocument(readBytes(path).value_or(QByteArray()));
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
// owner) carries over.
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
    const QByteArray tempPath
        = QFile::encodeName(info.dir().filePath(QStringLiteral(".%1.%2.tmp")
                                                    .arg(info.fileName())
                                                    .arg(QRandomGenerator::global()->generate64(), 0, 36)));
    const mode_t mode = existed ? (old.st_mode & 07777) : 0666;
    const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes);
    if (ok && existed) {
        // open() applied the umask; the old file's mode is what counts.
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
        // Only root may hand the new file back to the old owner; anyone else
        // who may write the file becomes its owner, as with any editor.
        if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
            const int handedBack = ::fchown(fd, old.st_uid, old.st_gid);
            Q_UNUSED(handedBack);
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
// edit returns false when it changed nothing. The writer follows a link to
// the real file, so the link stays. A file that cannot be read cannot be
// rewritten without losing what it holds.
void changeFile(const QString& path, const std::function<bool(IniDocument&)>& edit)
{
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.canonicalFilePath() : path;
    std::optional<QByteArray> bytes;
    if (QFileInfo::exists(target)) {
        bytes = readBytes(target);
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

QString IniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const std::optional<QString> value = readDocument(m_path).value(section, key);
    return value ? value->left(maxValueLength) : defaultValue;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    changeFile(m_path, [&](IniDocument& document) {
        document.setValue(section, key, value);
        return true;
    });
}

void IniFile::DeleteKey(const QString& section, const QString& key)
{
    changeFile(m_path, [&](IniDocument& document) { return document.removeKey(section, key); });
}

QStringList IniFile::ReadSectionValues(const QString& section) const
{
    QStringList values;
    for (const IniDocument::Entry& entry : readDocument(m_path).entries(section))
        values << entry.name + QLatin1Char('=') + entry.value.left(maxValueLength);
    return values;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    return parseIniBool(ReadString(section, key, QString()), defaultValue);
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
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
