#include "settings/keylist.h"

#include "common/securebuffer.h"
#include "settings/inifile.h"
#include "settings/keyprotection.h"

#include <algorithm>
#include <utility>

namespace {

const QString section = QStringLiteral("apis");
const QString unreadableMarker = QStringLiteral("(cannot be read)");

QString skipReason(KeyProtection::Closed why, const std::optional<QString>& storeError)
{
    switch (why) {
    case KeyProtection::Closed::Unreachable:
        return QStringLiteral("the keyring cannot be reached")
            + (storeError ? QStringLiteral(" (%1)").arg(*storeError) : QString());
    case KeyProtection::Closed::Locked:
    case KeyProtection::Closed::Refused:
        return QStringLiteral("the keyring is locked");
    case KeyProtection::Closed::Unreadable:
        break;
    }
    return QStringLiteral("its protected value cannot be read on this computer");
}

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

KeyList::KeyList(IniFile file, KeyProtection& protector)
    : m_file(std::move(file))
    , m_protector(protector)
{ }

void KeyList::LoadKeyList(std::function<void()> done)
{
    LoadKeyList(m_file, std::move(done));
}

void KeyList::LoadKeyList(const IniFile& snapshot, std::function<void()> done)
{
    Stored stored;
    for (const QString& line : snapshot.ReadSectionValues(section)) {
        const QStringList pieces = SplitEntry(line);
        stored.append({ pieces.value(0), pieces.value(1) });
    }
    open(std::move(stored), true, std::move(done));
}

bool KeyList::waitsForKeyring() const
{
    for (const KeyEntry& entry : m_entries) {
        if (entry.readable)
            continue;
        const KeyProtection::Closed why = m_protector.whyClosed(entry.storedValue);
        if (why == KeyProtection::Closed::Unreachable || why == KeyProtection::Closed::Locked)
            return true;
    }
    return false;
}

void KeyList::reopen(std::function<void()> done)
{
    // A read of the whole list under way asks the keyring anyway.
    if (m_reading > 0) {
        done();
        return;
    }
    Stored stored;
    for (const KeyEntry& entry : m_entries)
        stored.append({ entry.name, entry.storedValue });
    open(std::move(stored), false, std::move(done));
}

void KeyList::open(Stored stored, bool askAll, std::function<void()> done)
{
    // A read of the whole list supersedes whatever opened before it; a
    // retry of some entries is dropped when such a read starts meanwhile.
    const unsigned generation = askAll ? ++m_generation : m_generation;
    if (askAll) {
        ++m_reading;
        m_unanswered = stored;
    }
    // A value that opened once keeps opening: the master keys stay known
    // for the life of the protector. Reading the list again after a change
    // of one entry then opens that entry alone, not the thousands beside it.
    QStringList values;
    for (const auto& [name, value] : stored) {
        if (!m_opened.contains(value))
            values << value;
    }
    const KeyProtection::Ask ask = askAll ? KeyProtection::Ask::All : KeyProtection::Ask::Unreachable;
    m_protector.openKeys(
        values, ask, [this, askAll, generation, stored = std::move(stored), done = std::move(done)] {
            if (askAll)
                --m_reading;
            if (generation == m_generation) {
                m_unanswered.reset();
                adopt(stored);
            }
            done();
        });
}

bool KeyList::showUnansweredRead()
{
    if (!m_unanswered)
        return false;
    adopt(*std::exchange(m_unanswered, std::nullopt));
    return true;
}

void KeyList::adopt(const Stored& stored)
{
    std::vector<KeyEntry> entries;
    entries.reserve(size_t(stored.size()));
    QHash<QString, qsizetype> opened;
    opened.reserve(stored.size());
    for (const auto& [name, value] : stored) {
        auto known = m_opened.constFind(value);
        if (known == m_opened.constEnd()) {
            std::optional<QString> key = m_protector.unprotect(value);
            if (!key) {
                entries.push_back({ name, value, 0, false });
                continue;
            }
            // One "*" per character as the user typed it, not per UTF-16 unit;
            // the key was opened to be counted only.
            const qsizetype length = key->size()
                - std::count_if(key->cbegin(), key->cend(), [](QChar c) { return c.isLowSurrogate(); });
            wipe(*key);
            known = m_opened.insert(value, length);
        }
        opened.insert(value, *known);
        entries.push_back({ name, value, *known, true });
    }
    m_entries = std::move(entries);
    // Only the values of the list are remembered, so none outlives its entry.
    m_opened = std::move(opened);
}

QStringList KeyList::viewRows() const
{
    QStringList rows;
    rows.reserve(count());
    for (const KeyEntry& entry : m_entries) {
        const QString masked = entry.readable ? QString(entry.keyLength, QLatin1Char('*')) : unreadableMarker;
        rows << entry.name + QLatin1Char('=') + masked;
    }
    return rows;
}

QStringList KeyList::names() const
{
    QStringList names;
    names.reserve(count());
    for (const KeyEntry& entry : m_entries)
        names << entry.name;
    return names;
}

QStringList KeyList::unreadableNames() const
{
    QStringList names;
    for (const KeyEntry& entry : m_entries) {
        if (!entry.readable)
            names << entry.name;
    }
    return names;
}

QStringList KeyList::lockedNames() const
{
    QStringList names;
    for (const KeyEntry& entry : m_entries) {
        if (!entry.readable && m_protector.whyClosed(entry.storedValue) == KeyProtection::Closed::Locked)
            names << entry.name;
    }
    return names;
}

QList<SyncTarget> KeyList::syncTargets() const
{
    QList<SyncTarget> targets;
    targets.reserve(count());
    for (const KeyEntry& entry : m_entries) {
        SyncTarget target { entry.name, {}, {} };
        const std::optional<QString> key
            = entry.readable ? m_protector.unprotect(entry.storedValue) : std::nullopt;
        if (!key)
            target.skipped = skipReason(m_protector.whyClosed(entry.storedValue), m_protector.storeError());
        else if (key->isEmpty())
            target.skipped = QStringLiteral("the key is empty");
        else
            target.key = *key;
        targets << target;
    }
    return targets;
}

void KeyList::addKey(const QString& name, const QString& key, Done done)
{
    if (const std::optional<QString> problem = nameProblem(name)) {
        done(TarnwickError(*problem));
        return;
    }
    if (key.isEmpty()) {
        done(TarnwickError(QStringLiteral("API Key is required")));
        return;
    }
    // Protect first: when the secret store is unavailable nothing may reach
    // the file, not even a clear copy. The name is written as the file will
    // read it back, without blanks around it, so that it replaces an entry of
    // that name rather than adding a line that reading passes over.
    m_protector.protect(key,
        [this, name = name.trimmed(), done = std::move(done)](
            const QString& stored, const std::optional<TarnwickError>& error) {
            if (error) {
                done(error);
                return;
            }
            // Reading the list again may fail as well (the file replaced or
            // made unreadable meanwhile): that is this change's error too.
            try {
                m_file.WriteString(section, name, stored);
                LoadKeyList([done] { done(std::nullopt); });
            } catch (const TarnwickError& failed) {
                done(failed);
            }
        });
}

void KeyList::deleteKey(qsizetype index, Done done)
{
    if (index < 0 || index >= count()) {
        done(TarnwickError(QStringLiteral("Please select the API Key to delete")));
        return;
    }
    try {
        m_file.DeleteKey(section, at(index).name);
        LoadKeyList([done] { done(std::nullopt); });
    } catch (const TarnwickError& failed) {
        done(failed);
    }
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
