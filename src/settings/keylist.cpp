#include "settings/keylist.h"

#include "common/tarnwickerror.h"
#include "settings/inifile.h"
#include "settings/keyprotector.h"

namespace {

const QString section = QStringLiteral("apis");
const QString unreadableMarker = QStringLiteral("(cannot be read)");

} // namespace

QStringList SplitEntry(const QString& text)
{
    if (text.isEmpty())
        return {};
    const qsizetype separator = text.indexOf(QLatin1Char('='));
    if (separator < 0)
        return { text };
    return { text.left(separator), text.mid(separator + 1) };
}

QString KeyEntry::name() const
{
    const QStringList pieces = SplitEntry(text);
    return pieces.isEmpty() ? QString() : pieces.at(0);
}

QString KeyEntry::key() const
{
    const QStringList pieces = SplitEntry(text);
    return pieces.size() < 2 ? QString() : pieces.at(1);
}

KeyList::KeyList(KeyProtector& protector)
    : m_protector(protector)
{ }

void KeyList::LoadKeyList(const IniFile& ini)
{
    m_protector.retryStore();
    std::vector<KeyEntry> entries;
    for (const QString& line : ini.ReadSectionValues(section)) {
        const QStringList pieces = SplitEntry(line);
        const QString name = pieces.value(0);
        const std::optional<QString> key = m_protector.unprotect(pieces.value(1));
        if (key)
            entries.push_back({ name + QLatin1Char('=') + *key, true });
        else
            entries.push_back({ name + QLatin1Char('='), false });
    }
    m_entries = std::move(entries);
}

QStringList KeyList::viewRows() const
{
    QStringList rows;
    for (const KeyEntry& entry : m_entries) {
        const QString key = entry.key();
        // One "*" per character as the user typed it, not per UTF-16 unit.
        const QString masked
            = entry.readable ? QString(key.toUcs4().size(), QLatin1Char('*')) : unreadableMarker;
        rows << entry.name() + QLatin1Char('=') + masked;
    }
    return rows;
}

QStringList KeyList::unreadableNames() const
{
    QStringList names;
    for (const KeyEntry& entry : m_entries) {
        if (!entry.readable)
            names << entry.name();
    }
    return names;
}

QStringList KeyList::syncKeys() const
{
    QStringList keys;
    for (const KeyEntry& entry : m_entries)
        keys << (entry.readable ? entry.key() : QString());
    return keys;
}

void KeyList::addKey(IniFile& ini, const QString& name, const QString& key)
{
    if (const std::optional<QString> problem = nameProblem(name))
        throw TarnwickError(*problem);
    if (key.isEmpty())
        throw TarnwickError(QStringLiteral("API Key is required"));
    // Protect first: when the secret store is unavailable nothing may reach
    // the file, not even a clear copy.
    const QString stored = m_protector.protect(key);
    ini.WriteString(section, name, stored);
    LoadKeyList(ini);
}

void KeyList::deleteKey(IniFile& ini, qsizetype index)
{
    if (index < 0 || index >= count())
        throw TarnwickError(QStringLiteral("Please select the API Key to delete"));
    ini.DeleteKey(section, at(index).name());
    LoadKeyList(ini);
}

std::optional<QString> KeyList::nameProblem(const QString& name)
{
    // The settings file ignores blanks around a name, so the checks look at
    // the name as it will be read back.
    const QString stored = name.trimmed();
    if (stored.isEmpty())
        return QStringLiteral("Name API Key is required");
    if (name.contains(QLatin1Char('=')))
        return QStringLiteral("Name API Key cannot contain \"=\"");
    if (stored.startsWith(QLatin1Char('[')) || stored.startsWith(QLatin1Char(';')))
        return QStringLiteral("Name API Key cannot start with \"[\" or \";\"");
    for (const QChar c : name) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return QStringLiteral("Name API Key cannot contain line breaks");
    }
    return std::nullopt;
}
