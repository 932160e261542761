// The settings file on Windows' own terms: the atomic replace, a file that
// another program holds open, a read-only file, a replace the system
// refuses, the leftovers of interrupted saves.

#include "common/tarnwickerror.h"
#include "settings/inifile.h"
#include "support/testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include <windows.h>

namespace {

struct HandleCloser
{
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The message an operation throws; empty when it throws nothing.
QString failureOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const TarnwickError& error) {
        return error.message();
    }
    return {};
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

const QByteArray before = "; mine\n[configuration]\nservice=1\n[apis]\nhome=tw1:x\n";

// The system's ReplaceFileW as this program reaches it (through its import
// entry, which this test defines), refused on demand: a replace that fails
// after every check before it passed, as when another program takes the
// file in the moment between.
bool replaceRefused = false;

BOOL WINAPI replaceOrRefuse(
    LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude, LPVOID reserved)
{
    if (replaceRefused) {
        ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
        return FALSE;
    }
    static const auto system = reinterpret_cast<decltype(&::ReplaceFileW)>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "ReplaceFileW")));
    return system(replaced, replacement, backup, flags, exclude, reserved);
}

} // namespace

extern "C" {
decltype(&::ReplaceFileW) __imp_ReplaceFileW = &replaceOrRefuse;
}

class TestWindowsIniFile : public QObject
{
    Q_OBJECT
private slots:
    // The new text takes the old one's place whole, under the same name, with
    // no temporary file left. (That the replaced file's permissions and
    // attributes stay, as ReplaceFileW keeps them, Wine does not show.)
    void replaceKeepsTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("tarnwick.ini");
        writeFile(path, before);
        IniFile ini(path);
        ini.WriteString("configuration", "service", "0");
        QCOMPARE(contentsOf(path), QByteArray("; mine\n[configuration]\nservice=0\n[apis]\nhome=tw1:x\n"));
        QCOMPARE(entriesOf(dir.path()), QStringList { "tarnwick.ini" });

        ini.DeleteKey("apis", "home");
        QCOMPARE(contentsOf(path), QByteArray("; mine\n[configuration]\nservice=0\n[apis]\n"));
        QCOMPARE(entriesOf(dir.path()), QStringList { "tarnwick.ini" });
    }

    // A program that has the file open, sharing it fully, goes on reading
    // the old text through its handle: the save put a new file in the old
    // one's place rather than writing into it.
    void readerOfTheOldFileKeepsItsText()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("tarnwick.ini");
        writeFile(path, before);
        const Handle reader(::CreateFileW(nativePath(path).c_str(), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL, nullptr));
        QVERIFY(reader.get() != INVALID_HANDLE_VALUE);

        IniFile(path).WriteString("configuration", "service", "0");
        QCOMPARE(contentsOf(path), QByteArray("; mine\n[configuration]\nservice=0\n[apis]\nhome=tw1:x\n"));

        QByteArray seen(before.size() + 16, '\0');
        DWORD read = 0;
        QVERIFY(::ReadFile(reader.get(), seen.data(), DWORD(seen.size()), &read, nullptr));
        seen.truncate(read);
        QCOMPARE(seen, before);
    }

    // The system refuses the replace itself: the write says so, and the old
    // file stays whole, with no temporary file beside it.
    void refusedReplace()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("tarnwick.ini");
        writeFile(path, before);
        IniFile ini(path);
        replaceRefused = true;
        const QString failure = failureOf([&] { ini.WriteString("configuration", "service", "0"); });
        replaceRefused = false;
        QCOMPARE(failure, QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(path)));
        QCOMPARE(contentsOf(path), before);
        QCOMPARE(entriesOf(dir.path()), QStringList { "tarnwick.ini" });
    }

    void newFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("tarnwick.ini");
        IniFile(path).WriteBools("configuration", { { "service", true }, { "minimize", true } });
        QCOMPARE(contentsOf(path), QByteArray("[configuration]\nservice=1\nminimize=1\n"));
        QCOMPARE(entriesOf(dir.path()), QStringList { "tarnwick.ini" });
    }

    // A file that cannot be written stays as it was, and the write says so,
    // naming the file as Windows writes paths. One that another program
    // holds open for reading only may still be read; one held without
    // sharing cannot even be read.
    void unwritableFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("readable");
        QTest::newRow("read-only") << "read-only" << true;
        QTest::newRow("open elsewhere, shared for reading") << "shared-read" << true;
        QTest::newRow("open elsewhere, not shared") << "exclusive" << false;
    }
    void unwritableFiles()
    {
        QFETCH(QString, kind);
        QFETCH(bool, readable);
        QTemporaryDir dir;
        const QString path = dir.filePath("tarnwick.ini");
        writeFile(path, before);
        const std::wstring name = nativePath(path);
        Handle holder;
        if (kind == "read-only") {
            QVERIFY(::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
        } else {
            const DWORD share = kind == "shared-read" ? FILE_SHARE_READ : 0;
            holder.reset(::CreateFileW(
                name.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            QVERIFY(holder.get() != INVALID_HANDLE_VALUE);
        }

        IniFile ini(path);
        const QString shownPath = QDir::toNativeSeparators(path);
        if (readable) {
            QCOMPARE(ini.ReadString("configuration", "service", "d"), QStringLiteral("1"));
            const QString unableToWrite = QStringLiteral("Unable to write to %1").arg(shownPath);
            QCOMPARE(failureOf([&] { ini.WriteString("configuration", "service", "0"); }), unableToWrite);
            QCOMPARE(failureOf([&] { ini.DeleteKey("apis", "home"); }), unableToWrite);
        } else {
            const QString unableToRead = QStringLiteral("Unable to read %1: ").arg(shownPath);
            QVERIFY(
                failureOf([&] { ini.ReadString("configuration", "service", "d"); }).startsWith(unableToRead));
            QVERIFY(failureOf([&] {
                ini.WriteString("configuration", "service", "0");
            }).startsWith(unableToRead));
        }
        holder.reset();
        ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
        QCOMPARE(contentsOf(path), before);
        QCOMPARE(entriesOf(dir.path()).join(QLatin1Char(' ')), QStringLiteral("tarnwick.ini"));
    }

    void folderIsRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("tarnwick.ini");
        QVERIFY(QDir(dir.path()).mkdir("tarnwick.ini"));
        const QString message = QStringLiteral("Unable to read %1: it is not a regular file")
                                    .arg(QDir::toNativeSeparators(path));
        IniFile ini(path);
        QCOMPARE(failureOf([&] { ini.ReadString("configuration", "service", "d"); }), message);
        QCOMPARE(failureOf([&] { ini.WriteString("configuration", "service", "1"); }), message);
    }

    // Only the temporary files of this file's own saves go; folders and
    // look-alikes stay.
    void leftoverTempFiles()
    {
        QTemporaryDir dir;
        const QDir folder(dir.path());
        const QStringList removed { ".t.ini.0.tmp", ".t.ini.3w5e11264sgsf.tmp" };
        const QStringList kept { "t.ini", ".t.ini.tmp", ".t.ini.ABC!.tmp", ".other.ini.abc.tmp",
            "t.ini.abc.tmp" };
        for (const QString& name : removed + kept)
            writeFile(folder.filePath(name), "[apis]\nk=tw1:secret\n");
        QVERIFY(folder.mkdir(".t.ini.dir.tmp"));

        IniFile(folder.filePath("t.ini")).removeLeftoverTempFiles();

        QStringList expected = kept + QStringList { ".t.ini.dir.tmp" };
        expected.sort();
        QStringList found = entriesOf(dir.path());
        found.sort();
        QCOMPARE(found, expected);
    }
};

QTEST_GUILESS_MAIN(TestWindowsIniFile)
#include "tst_windowsinifile.moc"
