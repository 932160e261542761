#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

class IniDocument;

// The settings file: a plain INI text file that keeps everything it does not
// change as it was (order, comments, unknown sections and keys). Every
// operation opens the file, does its work and lets go of it again.
//
// Reading follows the rules of the classic profile functions: section and key
// names are compared without regard to case, blanks around names and values
// are ignored, a value wrapped in one pair of matching quotes loses them,
// lines starting with ";" are comments, lines without "=" are ignored and the
// first of repeated keys wins. Writes are atomic: a crash at any moment leaves
// either the old file or the new one. A failed write throws
// TarnwickError("Unable to write to <path>") and leaves the file unchanged;
// a file that is there but cannot be read throws TarnwickError("Unable to
// read <path>: <why>") on any read or write.
// A new file is created readable by its owner only; a replaced file keeps
// its mode and, where allowed, its owner. Only a regular file is read: a
// FIFO, device, socket or folder at the path throws TarnwickError on any
// read or write, without being opened.
class IniFile
{
public:
    static constexpr int maxValueLength = 2047;

    explicit IniFile(QString path);

    const QString& path() const { return m_path; }
    bool exists() const;
    // Removes the temporary files that saves of this file left when they were
    // interrupted (a crash, a kill): in the file's folder only, names of the
    // exact pattern a save uses only, and only regular files of this user.
    // Call it while no other save of the file can run.
    void removeLeftoverTempFiles() const;

    // The same file, whose reads all answer from its text as it is now, read
    // once: for a sequence of reads that would otherwise each read and parse
    // the whole file (the switches, then thousands of keys). A write through
    // it reaches the file and ends the copy. Throws TarnwickError as a read.
    IniFile snapshot() const;

    // The key's value, at most maxValueLength characters; the default when
    // the file, the section or the key is missing.
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // Replaces an existing key's value in place, or adds the key at the end
    // of its section; creates the section and the file when missing.
    void WriteString(const QString& section, const QString& key, const QString& value);
    // Removes the key's line; nothing happens when the key is missing.
    void DeleteKey(const QString& section, const QString& key);
    // One "key=value" text per key of the section, in file order.
    QStringList ReadSectionValues(const QString& section) const;
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
    // Writes "1" for on and "0" for off.
    void WriteBool(const QString& section, const QString& key, bool value);
    // WriteBool for several keys of a section in one save: all or none.
    void WriteBools(const QString& section, const QList<std::pair<QString, bool>>& values);

private:
    std::shared_ptr<const IniDocument> document() const;

    QString m_path;
    std::shared_ptr<const IniDocument> m_snapshot;
};

// The rule ReadBool applies to a stored text: a text of more than two
// characters starting with "0x" is hexadecimal; otherwise optional leading
// blanks, an optional sign, then decimal digits or hexadecimal digits after
// "$", "x", "X", "0x" or "0X". Anything else, or an overflow of a 32-bit
// integer, gives the default. The switch is on when the number is not 0.
bool parseIniBool(const QString& text, bool defaultValue);
