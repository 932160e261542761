#pragma once

#include "common/tarnwickerror.h"
#include "service/synctarget.h"
#include "settings/inifile.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class KeyProtection;

// Cuts an entry text at its first "=": piece 0 is the name, piece 1 the
// key, the rest of the text as it stands ("=" and quotes included, empty
// when the key is empty). A text without "=" gives the whole text as its one
// piece; an empty text gives none.
QStringList SplitEntry(const QString& text);

// One stored key in memory: its name and stored (protected) value, the
// length of the key in characters, and whether the value could be opened.
// The key itself is opened again when a cycle needs it, and not kept.
struct KeyEntry
{
    QString name;
    QString storedValue;
    qsizetype keyLength = 0;
    bool readable = true;
};

// The API keys of section "apis" of the settings file in file order, rebuilt
// from the file at start and after every change. Opening them asks the keyring, which answers
// later: every operation that reads the list anew calls back when done.
class KeyList
{
public:
    using Done = std::function<void(const std::optional<TarnwickError>& error)>;

    // file: the settings file, which the list reads and writes.
    KeyList(IniFile file, KeyProtection& protector);

    // Reads the entries of the file and opens them; done follows.
    void LoadKeyList(std::function<void()> done);
    // The same from a snapshot of the file (IniFile::snapshot) that was
    // read a moment ago: a file of thousands of keys is read once.
    void LoadKeyList(const IniFile& snapshot, std::function<void()> done);
    // Whether an entry waits for a keyring that could not be reached or
    // was locked.
    bool waitsForKeyring() const;
    // Asks the keyring again for the entries it could not be reached for
    // or held back while locked, without a prompt; done follows.
    void reopen(std::function<void()> done);
    // Makes the entries of a read of the whole list that the keyring has
    // not answered yet the list, those that need a master key as waiting
    // for the keyring; false when no such read is under way.
    bool showUnansweredRead();

    qsizetype count() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    const KeyEntry& at(qsizetype index) const { return m_entries.at(size_t(index)); }

    // The rows of the view: the name, "=", one "*" per character of the key.
    QStringList viewRows() const;
    // The names of the entries in list order.
    QStringList names() const;
    // Names of the entries whose protected value cannot be opened.
    QStringList unreadableNames() const;
    // Those of them that wait for the keyring to be unlocked.
    QStringList lockedNames() const;
    // Every entry in list order, with its key opened now, or why it is
    // skipped (an empty key, a value that cannot be opened, a key that
    // cannot be one path segment is the cycle's to judge).
    QList<SyncTarget> syncTargets() const;

    // Stores key under name (replacing an entry of the same name in any
    // letter case) and reloads; done follows, with the error when nothing
    // was written (the key could not be protected, the file not written).
    void addKey(const QString& name, const QString& key, Done done);
    // Removes the entry at index from the file (by its exact stored name)
    // and reloads; done follows, with the error when the file could not be
    // written.
    void deleteKey(qsizetype index, Done done);

    // The warning for a name the settings file cannot hold, if any.
    static std::optional<QString> nameProblem(const QString& name);

private:
    using Stored = QList<std::pair<QString, QString>>; // name, stored value
    // Opens the stored entries and makes them the list, unless a later
    // read of the list has started meanwhile.
    void open(Stored stored, bool askAll, std::function<void()> done);
    // Makes the stored entries the list, each opened with the master keys
    // known now.
    void adopt(const Stored& stored);

    IniFile m_file;
    KeyProtection& m_protector;
    std::vector<KeyEntry> m_entries;
    // The key length of every value of the list that opened, by value.
    QHash<QString, qsizetype> m_opened;
    unsigned m_generation = 0;
    int m_reading = 0;
    // The entries of the latest read of the whole list, until it is adopted.
    std::optional<Stored> m_unanswered;
};
