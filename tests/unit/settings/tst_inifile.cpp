/*
 * Checks IniFile and parseIniBool against files created in temporary directories with writeFile
 * and read back byte for byte with contentsOf. The reading tests pin down how hand-edited text is
 * understood: section and key names match without case, blanks are trimmed, one pair of matching
 * quotes is removed, semicolons start comments, and the first of repeated keys or sections wins.
 * The writing tests pin down that a save changes only the lines it must, keeps line endings, the
 * byte-order mark and comments, and leaves no other file in the directory. A snapshot reads its
 * file once and reads it again after a write through it.
 */
#include "common/tarnwickerror.h"
#include "settings/inifile.h"
#include "settings/switches.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// No file value in these tests equals this default, so getting it back shows that the key was not
// found.
const QString defaultMark = QStringLiteral("<default>");

} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT
private slots:
    void readBool_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("on"); // result with the default false
        QTest::addColumn<bool>("isDefault"); // true when the default decides

        // The text is read as one whole integer, either decimal or hexadecimal after 0x, 0X, $, x
        // or X. An optional sign may come before any prefix; zero gives false and any other value
        // true.
        QTest::newRow("0") << "0" << false << false;
        QTest::newRow("1") << "1" << true << false;
        QTest::newRow("7") << "7" << true << false;
        QTest::newRow("-1") << "-1" << true << false;
        QTest::newRow("-0") << "-0" << false << false;
        QTest::newRow("+0") << "+0" << false << false;
        QTest::newRow("+5") << "+5" << true << false;
        QTest::newRow("0x0") << "0x0" << false << false;
        QTest::newRow("0x10") << "0x10" << true << false;
        QTest::newRow("0X1F") << "0X1F" << true << false;
        QTest::newRow("0x00") << "0x00" << false << false;
        QTest::newRow("$0") << "$0" << false << false;
        QTest::newRow("$ff") << "$ff" << true << false;
        QTest::newRow("x10") << "x10" << true << false;
        QTest::newRow("X0") << "X0" << false << false;
        QTest::newRow("-$10") << "-$10" << true << false;
        QTest::newRow("-0x0") << "-0x0" << false << false;
        // Leading spaces are accepted, although a tab in the same place is not.
        QTest::newRow("leading blanks") << "   0" << false << false;
        QTest::newRow("leading zeros") << "0000" << false << false;
        // Decimal values must fit a 32-bit signed int, while hexadecimal may use all 32 bits, so
        // $FFFFFFFF is nonzero and reads as true.
        QTest::newRow("largest int") << "2147483647" << true << false;
        QTest::newRow("smallest int") << "-2147483648" << true << false;
        QTest::newRow("all 32 bits in hex") << "$FFFFFFFF" << true << false;
        // A prefix or sign with no digits after it is not a number.
        QTest::newRow("0x alone") << "0x" << true << true;
        QTest::newRow("0X alone") << "0X" << true << true;
        QTest::newRow("$ alone") << "$" << true << true;
        QTest::newRow("empty") << "" << true << true;
        QTest::newRow("blanks only") << "   " << true << true;
        QTest::newRow("sign only") << "-" << true << true;
        QTest::newRow("yes") << "yes" << true << true;
        QTest::newRow("true") << "true" << true << true;
        QTest::newRow("false") << "false" << true << true;
        // Nothing may follow the digits, not even a blank.
        QTest::newRow("trailing blank") << "0 " << true << true;
        QTest::newRow("trailing characters") << "0abc" << true << true;
        QTest::newRow("hex digits in decimal") << "1f" << true << true;
        QTest::newRow("blank after sign") << "- 0" << true << true;
        // At most one sign is allowed, and only before the prefix, which is why 0x-5 fails.
        QTest::newRow("two signs") << "+-0" << true << true;
        QTest::newRow("0x then sign") << "0x-5" << true << true;
        // One past the int range in either direction falls back to the default.
        QTest::newRow("decimal overflow") << "2147483648" << true << true;
        QTest::newRow("negative overflow") << "-2147483649" << true << true;
        // Overflow is judged by the value, not by the digit count, so twenty-five zeros still read
        // as zero.
        QTest::newRow("zero overflowing") << "0000000000000000000000000" << false << false;
        // Hexadecimal needing more than 32 bits falls back to the default.
        QTest::newRow("hex overflow") << "$100000000" << true << true;
        QTest::newRow("0x overflow") << "0x100000000" << true << true;
        // Only spaces may come before the number; a tab makes the text unreadable.
        QTest::newRow("tab before") << "\t0" << true << true;
        // Only ASCII digits count as digits.
        QTest::newRow("arabic-indic digit") << QString(QChar(0x0660)) << true << true;
    }
    void readBool()
    {
        QFETCH(QString, text);
        QFETCH(bool, on);
        QFETCH(bool, isDefault);
        // Both defaults are tried. In a default row each default must come back unchanged;
        // otherwise both calls must give the same value, taken from the text.
        if (isDefault) {
            QCOMPARE(parseIniBool(text, true), true);
            QCOMPARE(parseIniBool(text, false), false);
        } else {
            QCOMPARE(parseIniBool(text, true), on);
            QCOMPARE(parseIniBool(text, false), on);
        }
    }

    // ReadBool goes through ReadString, so blanks and quotes around a stored
    // value are gone before the number is read.
    void readBoolFromFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        // ReadString removes the blanks around "0" and the quotes around "0x0", so both read as
        // zero, while "yes" is not a number and gives the default.
        writeFile(path, "[configuration]\nService = 0 \nminimize=\"0x0\"\nother=yes\n");
        const IniFile ini(path);
        QCOMPARE(ini.ReadBool("configuration", "service", true), false);
        QCOMPARE(ini.ReadBool("configuration", "minimize", true), false);
        QCOMPARE(ini.ReadBool("configuration", "other", true), true);
        QCOMPARE(ini.ReadBool("configuration", "missing", false), false);
        // A file that does not exist gives the default too.
        QCOMPARE(IniFile(dir.filePath("none.ini")).ReadBool("configuration", "service", true), true);
    }

    void handEdited_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        const QByteArray plain = "[configuration]\nservice=0\n";
        // Section and key are matched regardless of case, on either the file side or the query
        // side.
        QTest::newRow("plain") << plain << "configuration"
                               << "service"
                               << "0";
        QTest::newRow("key case") << QByteArray("[configuration]\nService=0\n") << "configuration"
                                  << "service"
                                  << "0";
        QTest::newRow("section case") << QByteArray("[CONFIGURATION]\nservice=0\n") << "configuration"
                                      << "SERVICE"
                                      << "0";
        // Blanks around the brackets, around the name inside them, and tabs and spaces around key
        // and value are all dropped.
        QTest::newRow("blanks") << QByteArray("  [ configuration ]  \n\t service  =  0 \t\n")
                                << "configuration"
                                << "service"
                                << "0";
        // Blanks inside a value are kept; only its ends are trimmed.
        QTest::newRow("blanks inside value") << QByteArray("[a]\nk = two words \n") << "a"
                                             << "k"
                                             << "two words";
        // One pair of matching quotes, double or single, is removed after trimming, and the blanks
        // inside the pair are kept.
        QTest::newRow("double quotes") << QByteArray("[a]\nk=\" x \"\n") << "a"
                                       << "k"
                                       << " x ";
        QTest::newRow("single quotes") << QByteArray("[a]\nk='x'\n") << "a"
                                       << "k"
                                       << "x";
        // Only the outermost pair goes, so the value keeps its inner quotes.
        QTest::newRow("one pair only") << QByteArray("[a]\nk=\"\"x\"\"\n") << "a"
                                       << "k"
                                       << "\"x\"";
        // Quotes of different kinds, or a single quote character on its own, are kept as written.
        QTest::newRow("unmatched quotes") << QByteArray("[a]\nk=\"x'\n") << "a"
                                          << "k"
                                          << "\"x'";
        QTest::newRow("lone quote") << QByteArray("[a]\nk=\"\n") << "a"
                                    << "k"
                                    << "\"";
        QTest::newRow("empty value") << QByteArray("[a]\nk=\n") << "a"
                                     << "k"
                                     << "";
        // The line splits at its first equals sign, and everything after it belongs to the value.
        QTest::newRow("equals in value") << QByteArray("[a]\nk=x=y\n") << "a"
                                         << "k"
                                         << "x=y";
        // A line starting with a semicolon, after any blanks, is a comment and never a key.
        QTest::newRow("comment line") << QByteArray("[a]\n;k=1\nk=2\n") << "a"
                                      << "k"
                                      << "2";
        QTest::newRow("indented comment") << QByteArray("[a]\n  ; k=1\n") << "a"
                                          << "k" << defaultMark;
        // A line without an equals sign is ignored, so the later k=2 is found.
        QTest::newRow("line without equals") << QByteArray("[a]\nk\nk=2\n") << "a"
                                             << "k"
                                             << "2";
        // Keys match without case, so K=2 repeats k and the first value wins.
        QTest::newRow("first repeated key wins") << QByteArray("[a]\nk=1\nK=2\n") << "a"
                                                 << "k"
                                                 << "1";
        // Only the first section named a is searched, and the later [A] is never read, so k is not
        // found.
        QTest::newRow("first repeated section wins") << QByteArray("[a]\nx=1\n[A]\nk=2\n") << "a"
                                                     << "k" << defaultMark;
        QTest::newRow("key in other section") << QByteArray("[a]\nk=1\n[b]\n") << "b"
                                              << "k" << defaultMark;
        // Keys before the first header belong to no section.
        QTest::newRow("key before any section") << QByteArray("k=1\n[a]\n") << "a"
                                                << "k" << defaultMark;
        QTest::newRow("missing section") << plain << "apis"
                                         << "service" << defaultMark;
        QTest::newRow("missing key") << plain << "configuration"
                                     << "minimize" << defaultMark;
        QTest::newRow("empty file") << QByteArray() << "configuration"
                                    << "service" << defaultMark;
        // The carriage returns of CRLF line ends are not part of the value.
        QTest::newRow("CRLF") << QByteArray("[a]\r\nk=1\r\nj=2\r\n") << "a"
                              << "k"
                              << "1";
        QTest::newRow("no final line end") << QByteArray("[a]\nk=1") << "a"
                                           << "k"
                                           << "1";
        // A UTF-8 byte-order mark at the start does not hide the first header.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[a]\nk=1\n") << "a"
                                         << "k"
                                         << "1";
        // The file is read as UTF-8, and the name matches without case even for its non-ASCII
        // letter.
        QTest::newRow("UTF-8 name and value")
            << QByteArray("[apis]\nM\xC3\xBCnchen=\xE2\x82\xAC\n") << "apis"
            << QString::fromUtf8("m\xC3\xBCnchen") << QString::fromUtf8("\xE2\x82\xAC");
        // A line with an equals sign is a key even when its value contains brackets.
        QTest::newRow("bracket in value") << QByteArray("[a]\nk=[x]\n") << "a"
                                          << "k"
                                          << "[x]";
        // Text after the closing bracket does not stop the line being a header.
        QTest::newRow("header with trailing text") << QByteArray("[a] ;note\nk=1\n") << "a"
                                                   << "k"
                                                   << "1";
        // "[b" without its closing bracket is not a header, so k=1 still belongs to [a].
        QTest::newRow("unclosed header") << QByteArray("[a]\n[b\nk=1\n") << "a"
                                         << "k"
                                         << "1";
        // A line with nothing before its equals sign gives no key, not even an empty one.
        QTest::newRow("empty key name") << QByteArray("[a]\n=1\n") << "a"
                                        << "" << defaultMark;
    }
    void handEdited()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        writeFile(path, file);
        QCOMPARE(IniFile(path).ReadString(section, key, defaultMark), expected);
    }

    void missingFileGivesDefaults()
    {
        QTemporaryDir dir;
        const IniFile ini(dir.filePath("none.ini"));
        // exists reports the missing file, yet reads still work and give defaults and an empty
        // list.
        QVERIFY(!ini.exists());
        QCOMPARE(ini.ReadString("configuration", "service", "d"), QStringLiteral("d"));
        QCOMPARE(ini.ReadSectionValues("apis"), QStringList());
    }

    // A snapshot answers from the text it read, and a write through it
    // reaches the file and leaves it reading the file again.
    void snapshotReadsOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        writeFile(path, "[configuration]\nservice=0\n[apis]\nhome=k1\n");
        // The snapshot keeps the text it reads here, and the file is rewritten right afterwards.
        IniFile snapshot = IniFile(path).snapshot();
        writeFile(path, "[configuration]\nservice=1\n[apis]\nwork=k2\n");
        // Reads still see the old text, not the rewritten file.
        QCOMPARE(snapshot.ReadString("configuration", "service", {}), QStringLiteral("0"));
        QCOMPARE(snapshot.ReadSectionValues("apis"), QStringList { "home=k1" });

        // The write is applied to the file as it is on disk now, so other=k3 follows work=k2 and
        // the old home=k1 does not come back.
        snapshot.WriteString("apis", "other", "k3");
        QCOMPARE(contentsOf(path), QByteArray("[configuration]\nservice=1\n[apis]\nwork=k2\nother=k3\n"));
        // After the write, the snapshot answers from the file's current text.
        QCOMPARE(snapshot.ReadSectionValues("apis"), (QStringList { "work=k2", "other=k3" }));
        snapshot = IniFile(path).snapshot();
        // A delete through a fresh snapshot shows at once in that snapshot's reads.
        snapshot.DeleteKey("apis", "work");
        QCOMPARE(snapshot.ReadSectionValues("apis"), QStringList { "other=k3" });
    }

    void longValuesAreCut()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        IniFile ini(path);
        // The value is two characters past the limit, so the cut is visible.
        const QString value = QString(IniFile::maxValueLength, QLatin1Char('a')) + QStringLiteral("bc");
        ini.WriteString("apis", "long", value);
        // Reads cut the value to maxValueLength characters and drop the trailing "bc", in
        // ReadString and ReadSectionValues alike.
        QCOMPARE(ini.ReadString("apis", "long", {}), value.left(IniFile::maxValueLength));
        QCOMPARE(
            ini.ReadSectionValues("apis"), QStringList { "long=" + value.left(IniFile::maxValueLength) });
        // The file itself holds the whole value; only reading cuts it.
        QVERIFY(contentsOf(path).contains(value.toLatin1()));
    }

    void sectionValues_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("expected");

        // Entries come back as key=value in file order, with each key spelled as it is in the
        // file.
        QTest::newRow("file order") << QByteArray("[apis]\nzeta=1\nAlpha=2\nmid=3\n")
                                    << QStringList { "zeta=1", "Alpha=2", "mid=3" };
        // The same rules apply as for single reads. The section name matches without case,
        // comments and lines without an equals sign are left out, blanks and quotes are removed,
        // and an empty value is kept.
        QTest::newRow("reading rules") << QByteArray("[APIS]\n ; note\n  home = \"k1\" \nnothing\nwork=\n")
                                       << QStringList { "home=k1", "work=" };
        // A repeated key appears once, with the first line's spelling and value.
        QTest::newRow("repeated key once, first value")
            << QByteArray("[apis]\nhome=1\nwork=2\nHOME=3\n") << QStringList { "home=1", "work=2" };
        // Only the first section with the name is read, and the second [apis] is ignored.
        QTest::newRow("other sections left out")
            << QByteArray("[apis]\na=1\n[configuration]\nservice=1\n[apis]\nb=2\n") << QStringList { "a=1" };
        QTest::newRow("missing section") << QByteArray("[configuration]\nservice=1\n") << QStringList();
        QTest::newRow("empty section") << QByteArray("[apis]\n[configuration]\n") << QStringList();
    }
    void sectionValues()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, expected);

        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        writeFile(path, file);
        QCOMPARE(IniFile(path).ReadSectionValues("apis"), expected);
    }

    void writes_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("operation"); // "write" or "delete"
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        // A hand-edited file with comments, a blank line, a trailing comment on a key line and an
        // unknown section, all of which writes must keep.
        const QByteArray edited = "; my settings\n"
                                  "[configuration]\n"
                                  "  Service = 1   ; on\n"
                                  "extra=keep me\n"
                                  "\n"
                                  "; keys below\n"
                                  "[apis]\n"
                                  "home=abc\n"
                                  "[unknown]\n"
                                  "x=\"quoted\"\n";
        // The matched line is rewritten as key=value, with the key spelled as in the file. Its
        // blanks and trailing comment go, and every other line stays byte for byte.
        QTest::newRow("replace in place keeps the rest") << edited << "write"
                                                         << "CONFIGURATION"
                                                         << "service"
                                                         << "0"
                                                         << QByteArray("; my settings\n"
                                                                       "[configuration]\n"
                                                                       "Service=0\n"
                                                                       "extra=keep me\n"
                                                                       "\n"
                                                                       "; keys below\n"
                                                                       "[apis]\n"
                                                                       "home=abc\n"
                                                                       "[unknown]\n"
                                                                       "x=\"quoted\"\n");
        // A new key goes right after the last key of its section, before the blank line and the
        // comment that lead to the next header.
        QTest::newRow("new key after the last key of its section") << edited << "write"
                                                                   << "configuration"
                                                                   << "minimize"
                                                                   << "1"
                                                                   << QByteArray("; my settings\n"
                                                                                 "[configuration]\n"
                                                                                 "  Service = 1   ; on\n"
                                                                                 "extra=keep me\n"
                                                                                 "minimize=1\n"
                                                                                 "\n"
                                                                                 "; keys below\n"
                                                                                 "[apis]\n"
                                                                                 "home=abc\n"
                                                                                 "[unknown]\n"
                                                                                 "x=\"quoted\"\n");
        // A section not yet in the file is appended at the end together with its key.
        QTest::newRow("new section at the end") << edited << "write"
                                                << "other"
                                                << "k"
                                                << "v" << edited + "[other]\nk=v\n";
        // Only the first matching line changes, and the repeated K=2 stays.
        QTest::newRow("first of repeated keys is replaced") << QByteArray("[a]\nk=1\nK=2\n") << "write"
                                                            << "a"
                                                            << "k"
                                                            << "3" << QByteArray("[a]\nk=3\nK=2\n");
        // In an empty section the new key goes right after its header.
        QTest::newRow("key into an empty section") << QByteArray("[a]\n[b]\nx=1\n") << "write"
                                                   << "a"
                                                   << "k"
                                                   << "v" << QByteArray("[a]\nk=v\n[b]\nx=1\n");
        // New lines end with CRLF when the file uses CRLF.
        QTest::newRow("CRLF file keeps CRLF") << QByteArray("[a]\r\nk=1\r\n") << "write"
                                              << "a"
                                              << "j"
                                              << "2" << QByteArray("[a]\r\nk=1\r\nj=2\r\n");
        QTest::newRow("CRLF new section") << QByteArray("[a]\r\nk=1\r\n") << "write"
                                          << "b"
                                          << "j"
                                          << "2" << QByteArray("[a]\r\nk=1\r\n[b]\r\nj=2\r\n");
        // The byte-order mark at the start is kept.
        QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBF[a]\nk=1\n") << "write"
                                              << "a"
                                              << "k"
                                              << "0" << QByteArray("\xEF\xBB\xBF[a]\nk=0\n");
        // A file without a final line end gets one before the new line, and the new line ends with
        // one too.
        QTest::newRow("no final line end, new key") << QByteArray("[a]\nk=1") << "write"
                                                    << "a"
                                                    << "j"
                                                    << "2" << QByteArray("[a]\nk=1\nj=2\n");
        QTest::newRow("no final line end, new section") << QByteArray("[a]\nk=1") << "write"
                                                        << "b"
                                                        << "j"
                                                        << "2" << QByteArray("[a]\nk=1\n[b]\nj=2\n");
        // A change in place keeps the missing final line end.
        QTest::newRow("no final line end, in place") << QByteArray("[a]\nk=1") << "write"
                                                     << "a"
                                                     << "k"
                                                     << "2" << QByteArray("[a]\nk=2");
        // Writing to an absent file, or to an empty one, produces just the section header and the
        // key.
        QTest::newRow("new file") << QByteArray("<missing>") << "write"
                                  << "apis"
                                  << "home"
                                  << "k" << QByteArray("[apis]\nhome=k\n");
        QTest::newRow("empty file") << QByteArray() << "write"
                                    << "apis"
                                    << "home"
                                    << "k" << QByteArray("[apis]\nhome=k\n");
        // Non-ASCII names are written as UTF-8.
        QTest::newRow("UTF-8 name") << QByteArray("[apis]\n") << "write"
                                    << "apis" << QString::fromUtf8("M\xC3\xBCnchen") << "k"
                                    << QByteArray("[apis]\nM\xC3\xBCnchen=k\n");

        // Deleting a section's only key leaves its header in place.
        QTest::newRow("delete the only key")
            << QByteArray("[configuration]\nservice=1\n[apis]\nhome=abc\n") << "delete"
            << "apis"
            << "HOME"
            << "" << QByteArray("[configuration]\nservice=1\n[apis]\n");
        QTest::newRow("delete keeps the rest") << edited << "delete"
                                               << "configuration"
                                               << "service"
                                               << ""
                                               << QByteArray("; my settings\n"
                                                             "[configuration]\n"
                                                             "extra=keep me\n"
                                                             "\n"
                                                             "; keys below\n"
                                                             "[apis]\n"
                                                             "home=abc\n"
                                                             "[unknown]\n"
                                                             "x=\"quoted\"\n");
        // Delete removes every line matching the key without case, unlike reads, which use only
        // the first match.
        QTest::newRow("delete removes repeated lines") << QByteArray("[a]\nk=1\nj=0\nK=2\n") << "delete"
                                                       << "a"
                                                       << "k"
                                                       << "" << QByteArray("[a]\nj=0\n");
        // Deleting what is not there leaves the file unchanged to the byte.
        QTest::newRow("delete a missing key") << QByteArray("[a]\r\nk=1\r\n") << "delete"
                                              << "a"
                                              << "j"
                                              << "" << QByteArray("[a]\r\nk=1\r\n");
        QTest::newRow("delete from a missing section") << QByteArray("[a]\nk=1\n") << "delete"
                                                       << "b"
                                                       << "k"
                                                       << "" << QByteArray("[a]\nk=1\n");
        // Deleting when there is no file creates none.
        QTest::newRow("delete without a file") << QByteArray("<missing>") << "delete"
                                               << "a"
                                               << "k"
                                               << "" << QByteArray("<missing>");
    }
    void writes()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, operation);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);

        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        // When before is "<missing>", nothing is written, so the operation starts with no file.
        if (before != "<missing>")
            writeFile(path, before);
        IniFile ini(path);
        if (operation == "write") {
            ini.WriteString(section, key, value);
            // Each change is checked through a read on the same object as well as through the
            // bytes on disk.
            QCOMPARE(ini.ReadString(section, key, defaultMark), value);
        } else {
            ini.DeleteKey(section, key);
            QCOMPARE(ini.ReadString(section, key, defaultMark), defaultMark);
        }
        QCOMPARE(contentsOf(path), after);
        // Counting hidden entries too, the directory must hold only the settings file, or nothing
        // when no file should exist, so a save leaves no other file behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
            after == "<missing>" ? 0 : 1);
    }

    void firstRunFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("tarnwick.ini");
        IniFile ini(path);
        // Default switches have both settings on, and in a new file they produce exactly the
        // configuration section with both keys.
        writeSwitches(ini, Switches {});
        QCOMPARE(contentsOf(path), QByteArray("[configuration]\nservice=1\nminimize=1\n"));
        // The field order is service then minimize; rewriting changes the service line in place
        // and keeps minimize.
        writeSwitches(ini, Switches { false, true });
        QCOMPARE(contentsOf(path), QByteArray("[configuration]\nservice=0\nminimize=1\n"));
        // readSwitches reads back what writeSwitches stored.
        const Switches read = readSwitches(ini);
        QCOMPARE(read.service, false);
        QCOMPARE(read.minimize, true);
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
