/*
 * Splits a settings file's bytes into one Line per text line, keeping each line's exact text and
 * line end beside the section or key name and value parsed from it. Reads find a section's header
 * with findSection and scan up to sectionEnd. Edits replace, insert or erase whole Line entries.
 * toBytes joins every text with its end again, after the byte-order mark when the input had one,
 * so lines no edit touched come back byte for byte.
 */
#include "settings/inidocument.h"

#include <QSet>

#include <algorithm>

namespace {

// The UTF-8 byte-order mark, kept as a flag rather than as part of the first line so that the
// first line parses like any other.
const QByteArray byteOrderMark("\xEF\xBB\xBF");

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A value wrapped in one pair of matching quotes is read without them.
QString unquoted(const QString& value)
{
    if (value.size() >= 2 && value.front() == value.back()
        && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')))
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

IniDocument::IniDocument(const QByteArray& bytes)
{
    QByteArrayView rest(bytes);
    if (rest.startsWith(byteOrderMark)) {
        m_byteOrderMark = true;
        rest = rest.sliced(byteOrderMark.size());
    }
    while (!rest.isEmpty()) {
        const qsizetype newline = rest.indexOf('\n');
        // A last line without a newline gets an empty end, so toBytes writes no line end after it
        // either.
        if (newline < 0) {
            m_lines.push_back(parseLine(rest.toByteArray(), QByteArray()));
            break;
        }
        QByteArrayView text = rest.first(newline);
        QByteArray end("\n");
        // The CR belongs to the end, not the text: "a=1\r\n" gives text "a=1" and end "\r\n", and
        // the value does not carry a stray CR.
        if (text.endsWith('\r')) {
            text.chop(1);
            end = "\r\n";
        }
        m_lines.push_back(parseLine(text.toByteArray(), end));
        rest = rest.sliced(newline + 1);
    }
}

IniDocument::Line IniDocument::parseLine(const QByteArray& text, const QByteArray& end)
{
    Line line { text, end, Kind::Other, {}, {} };
    // A line that is not UTF-8 (a file saved by hand in an older encoding) is
    // read as Latin-1: every byte stays a character of its own, so that names
    // spelt with different bytes stay different entries.
    const QString decoded
        = QByteArrayView(text).isValidUtf8() ? QString::fromUtf8(text) : QString::fromLatin1(text);
    const QString trimmed = decoded.trimmed();
    // Blank and comment lines stay Kind::Other; they are kept but never matched.
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')))
        return line;
    if (trimmed.startsWith(QLatin1Char('['))) {
        // The last "]" closes the name, so "[a]b]" names section "a]b". "[abc" without a close
        // stays Other, and its keys then belong to the section before it.
        const qsizetype close = trimmed.lastIndexOf(QLatin1Char(']'));
        if (close > 0) {
            line.kind = Kind::Section;
            line.name = trimmed.mid(1, close - 1).trimmed();
        }
        return line;
    }
    const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
    // A line without "=" has equals -1 and is ignored.
    if (equals <= 0)
        return line;
    line.name = trimmed.left(equals).trimmed();
    if (line.name.isEmpty())
        return line;
    line.kind = Kind::Key;
    line.value = unquoted(trimmed.mid(equals + 1).trimmed());
    return line;
}

qsizetype IniDocument::findSection(const QString& section) const
{
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Kind::Section && sameName(m_lines[i].name, section))
            return qsizetype(i);
    }
    return -1;
}

qsizetype IniDocument::sectionEnd(qsizetype header) const
{
    // Any header ends the section, even one of the same name. The keys of a repeated section
    // therefore lie outside the first one's range, and no lookup reads them.
    for (size_t i = size_t(header) + 1; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Kind::Section)
            return qsizetype(i);
    }
    return qsizetype(m_lines.size());
}

std::optional<QString> IniDocument::value(const QString& section, const QString& key) const
{
    const qsizetype header = findSection(section);
    if (header < 0)
        return std::nullopt;
    const qsizetype end = sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const Line& line = m_lines[size_t(i)];
        if (line.kind == Kind::Key && sameName(line.name, key))
            return line.value;
    }
    return std::nullopt;
}

std::vector<IniDocument::Entry> IniDocument::entries(const QString& section) const
{
    std::vector<Entry> found;
    const qsizetype header = findSection(section);
    if (header < 0)
        return found;
    QSet<QString> seen;
    const qsizetype end = sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const Line& line = m_lines[size_t(i)];
        if (line.kind != Kind::Key)
            continue;
        // Duplicates are found on the case-folded name, while the spelling of the first one is
        // kept: "Key=1" then "KEY=2" gives one entry, Key with value 1.
        const QString folded = line.name.toCaseFolded();
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        found.push_back({ line.name, line.value });
    }
    return found;
}

void IniDocument::setValue(const QString& section, const QString& key, const QString& value)
{
    const qsizetype header = findSection(section);
    if (header < 0) {
        // Without this, a header appended after a last line that has no line end would join that
        // line's text.
        ensureLastLineEnds();
        const QByteArray end = lineEnd();
        m_lines.push_back(parseLine(QByteArray("[") + section.toUtf8() + "]", end));
        m_lines.push_back(parseLine(key.toUtf8() + "=" + value.toUtf8(), end));
        return;
    }
    const qsizetype end = sectionEnd(header);
    // insertAt moves past each key, so the new key follows the section's last key and comes before
    // any trailing blanks or comments. Example: header at 3, keys at 4 and 5, a blank line at 6,
    // the next header at 7: insertAt is 6.
    qsizetype insertAt = header + 1;
    for (qsizetype i = header + 1; i < end; ++i) {
        Line& line = m_lines[size_t(i)];
        if (line.kind != Kind::Key)
            continue;
        if (sameName(line.name, key)) {
            // The rebuilt line keeps the file's spelling of the name and the line's own end, but
            // the new text is written bare, without the old spacing or quotes.
            line = parseLine(line.name.toUtf8() + "=" + value.toUtf8(), line.end);
            return;
        }
        insertAt = i + 1;
    }
    Line& previous = m_lines[size_t(insertAt - 1)];
    // The line before the insert may be the file's last line, which can lack an end; it needs one
    // so the new key starts a line of its own.
    if (previous.end.isEmpty())
        previous.end = lineEnd();
    m_lines.insert(m_lines.begin() + insertAt, parseLine(key.toUtf8() + "=" + value.toUtf8(), lineEnd()));
}

bool IniDocument::removeKey(const QString& section, const QString& key)
{
    const qsizetype header = findSection(section);
    if (header < 0)
        return false;
    const auto first = m_lines.begin() + header + 1;
    const auto last = m_lines.begin() + sectionEnd(header);
    // Only the section's range is searched, so a key of that name in another section stays. The
    // matches are gathered at the end of the range and erased there.
    const auto kept = std::remove_if(
        first, last, [&key](const Line& line) { return line.kind == Kind::Key && sameName(line.name, key); });
    if (kept == last)
        return false;
    m_lines.erase(kept, last);
    return true;
}

QByteArray IniDocument::toBytes() const
{
    QByteArray bytes;
    if (m_byteOrderMark)
        bytes += byteOrderMark;
    for (const Line& line : m_lines)
        bytes += line.text + line.end;
    return bytes;
}

// New lines follow the line ends the file already uses; a new file gets LF.
QByteArray IniDocument::lineEnd() const
{
    // The first line end in file order decides what new lines use.
    for (const Line& line : m_lines) {
        if (!line.end.isEmpty())
            return line.end;
    }
    return QByteArrayLiteral("\n");
}

void IniDocument::ensureLastLineEnds()
{
    if (!m_lines.empty() && m_lines.back().end.isEmpty())
        m_lines.back().end = lineEnd();
}
