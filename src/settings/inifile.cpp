#include "settings/inifile.h"

#include "common/tarnwickerror.h"
#include "settings/inidocument.h"
#include "settings/settingsfileio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <functional>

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

IniDocument readDocument(const QString& path)
{
    return IniDocument(settingsfileio::readFile(path, path).value_or(QByteArray()));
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
        bytes = settingsfileio::readFile(target, path);
        if (!bytes)
            throw TarnwickError::unableToWrite(path);
    }
    IniDocument document(bytes.value_or(QByteArray()));
    if (!edit(document))
        return;
    const QFileInfo info(target);
    const QString tempPath = info.dir().filePath(tempFileName(info.fileName()));
    if (!settingsfileio::replaceFile(target, tempPath, document.toBytes()))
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
    settingsfileio::removeOwnFiles(
        target.absolutePath(), [&fileName](const QString& name) { return isTempFileName(name, fileName); });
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
