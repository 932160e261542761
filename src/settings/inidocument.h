#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The text of a settings file, read the way the classic profile functions
// read a hand-edited file, and changed line by line so that everything a
// change does not touch keeps its exact bytes (comments, blank lines, unknown
// sections and keys, line ends, a byte-order mark).
//
// Reading rules: section and key names are compared without regard to case;
// blanks around names and values are ignored; a value wrapped in one pair of
// matching quotes (" or ') loses them; lines starting with ";" are comments;
// lines without "=" are ignored, as are keys before the first section; the
// first of repeated keys wins, and of repeated sections the first one holds
// the keys. Lines end with LF or CRLF; the text is UTF-8 with or without a
// byte-order mark.
class IniDocument
{
public:
    IniDocument() = default;
    explicit IniDocument(const QByteArray& bytes);

    // The value of the first key of that name in the section, after the
    // reading rules; nothing when the section or the key is missing.
    std::optional<QString> value(const QString& section, const QString& key) const;
    struct Entry
    {
        QString name; // as spelled in the file
        QString value; // after the reading rules
    };
    // The section's keys in file order, each once with its first value, in
    // one pass over the section.
    std::vector<Entry> entries(const QString& section) const;

    // Replaces the key's line in place (keeping the name as it is spelled in
    // the file) or adds "key=value" after the last key of the section;
    // a missing section is added at the end of the text.
    void setValue(const QString& section, const QString& key, const QString& value);
    // Removes every line of the key from the section; false when there was none.
    bool removeKey(const QString& section, const QString& key);

    QByteArray toBytes() const;

private:
    enum class Kind { Other, Section, Key };
    struct Line
    {
        QByteArray text; // the line's bytes without its line end
        QByteArray end; // "\n", "\r\n" or empty for a last line without one
        Kind kind = Kind::Other;
        QString name; // section or key name, trimmed
        QString value; // a key's value after the reading rules
    };

    static Line parseLine(const QByteArray& text, const QByteArray& end);
    // Index of the header of the first section of that name, or -1.
    qsizetype findSection(const QString& section) const;
    // One past the last line of the section that starts at header.
    qsizetype sectionEnd(qsizetype header) const;
    QByteArray lineEnd() const;
    void ensureLastLineEnds();

    bool m_byteOrderMark = false;
    std::vector<Line> m_lines;
};
