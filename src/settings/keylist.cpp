#include "settings/keylist.h"

#include "settings/inifile.h"
#include "settings/keyprotector.h"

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
{
}

void KeyList::LoadKeyList(const IniFile&)
{
    m_entries.clear();
}

QStringList KeyList::viewRows() const
{
    return {};
}

QStringList KeyList::unreadableNames() const
{
    return {};
}

QStringList KeyList::syncKeys() const
{
    return {};
}

void KeyList::addKey(IniFile&, const QString&, const QString&) { }

void KeyList::deleteKey(IniFile&, qsizetype) { }

std::optional<QString> KeyList::nameProblem(const QString&)
{
    return std::nullopt;
}
