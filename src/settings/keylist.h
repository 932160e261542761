#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class IniFile;
class KeyProtector;

// Cuts an entry text at its first "=": piece 0 is the name, piece 1 the
// key, the rest of the text as it stands ("=" and quotes included, empty
// when the key is empty). A text without "=" gives the whole text as its one
// piece; an empty text gives none.
QStringList SplitEntry(const QString& text);

// One stored key in memory: its entry text (name "=" key, the key in clear)
// and whether its protected value could be opened.
struct KeyEntry
{
    QString text;
    bool readable = true;

    QString name() const;
    QString key() const;
};

// The API keys of section "apis" in file order, rebuilt from the file at
// start and after every change.
class KeyList
{
public:
    explicit KeyList(KeyProtector& protector);

    void LoadKeyList(const IniFile& ini);

    qsizetype count() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    const KeyEntry& at(qsizetype index) const { return m_entries.at(size_t(index)); }

    // The rows of the view: the name, "=", one "*" per character of the key.
    QStringList viewRows() const;
    // Names of the entries whose protected value cannot be opened.
    QStringList unreadableNames() const;
    // The key of each entry in list order, empty for an entry that cannot
    // be synchronised (an empty key or a value that cannot be opened).
    QStringList syncKeys() const;

    // Stores key under name (replacing an entry of the same name in any
    // letter case) and reloads. Throws TarnwickError; nothing is written
    // when the key cannot be protected.
    void addKey(IniFile& ini, const QString& name, const QString& key);
    // Removes the entry at index from the file (by its exact stored name)
    // and reloads. Throws TarnwickError when the file cannot be written.
    void deleteKey(IniFile& ini, qsizetype index);

    // The warning for a name the settings file cannot hold, if any.
    static std::optional<QString> nameProblem(const QString& name);

private:
    KeyProtector& m_protector;
    std::vector<KeyEntry> m_entries;
};
