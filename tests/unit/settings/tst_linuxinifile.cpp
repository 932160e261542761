// The settings file's rules that belong to POSIX file systems: modes, files
// that are not regular, links, and the leftovers of interrupted saves.

#include "common/tarnwickerror.h"
#include "settings/inifile.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

unsigned modeOf(const QString& path)
{
    struct stat info
    { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

} // namespace

class TestIniFilePosix : public QObject
{
    Q_OBJECT
private slots:
    // New files hold protected keys and are the user's alone, whatever the
    // umask; a file that exists keeps the mode the user gave it.
    void fileModes_data()
    {
        QTest::addColumn<int>("before"); // 0: no file yet
        QTest::addColumn<int>("after");

        QTest::newRow("new file") << 0 << 0600;
        QTest::newRow("0640 kept") << 0640 << 0640;
        QTest::newRow("0664 kept") << 0664 << 0664;
        QTest::newRow("0604 kept") << 0604 << 0604;
    }
    void fileModes()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        const mode_t oldMask = ::umask(022);
        const auto restoreMask = qScopeGuard([oldMask] { ::umask(oldMask); });
        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        if (before != 0) {
            writeFile(path, "[a]\nk=1\n");
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(before)), 0);
        }
        IniFile ini(path);
        ini.WriteString("a", "k", "2");
        QCOMPARE(modeOf(path), unsigned(after));
        ini.DeleteKey("a", "k");
        QCOMPARE(modeOf(path), unsigned(after));
    }

    // Only a regular file is read: the others are refused before they are
    // opened (a FIFO would wait for a writer for ever, /dev/zero never ends).
    void nonRegularFilesAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("socket") << "socket";
        QTest::newRow("device behind a link") << "device";
        QTest::newRow("folder") << "folder";
    }
    void nonRegularFilesAreRefused()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        const QByteArray name = QFile::encodeName(path);
        int socketFd = -1;
        const auto closeSocket = qScopeGuard([&socketFd] {
            if (socketFd >= 0)
                ::close(socketFd);
        });
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else if (kind == "socket") {
            socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            QVERIFY(size_t(name.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            QCOMPARE(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        } else if (kind == "device") {
            QVERIFY(QFile::link("/dev/zero", path));
        } else {
            QVERIFY(QDir(dir.path()).mkdir("t.ini"));
        }

        IniFile ini(path);
        QVERIFY(ini.exists());
        const QString message = QStringLiteral("Unable to read %1: it is not a regular file").arg(path);
        auto refused = [&message](const std::function<void()>& operation) {
            try {
                operation();
            } catch (const TarnwickError& error) {
                return error.message() == message;
            }
            return false;
        };
        QVERIFY(refused([&] { ini.ReadString("configuration", "service", "d"); }));
        QVERIFY(refused([&] { ini.ReadSectionValues("apis"); }));
        QVERIFY(refused([&] { ini.WriteString("configuration", "service", "1"); }));
        QVERIFY(refused([&] { ini.DeleteKey("configuration", "service"); }));
        QCOMPARE(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { "t.ini" });
    }

    // Only the temporary files of this file's own saves go: the look-alikes,
    // links and folders stay (another user's file is tested with real
    // processes).
    void leftoverTempFiles()
    {
        QTemporaryDir dir;
        const QDir folder(dir.path());
        const QString outside = dir.filePath("outside/.t.ini.abc.tmp");
        QVERIFY(folder.mkdir("outside"));
        writeFile(outside, "x");
        const QStringList removed { ".t.ini.0.tmp", ".t.ini.3w5e11264sgsf.tmp", ".t.ini.k3j5h2.tmp" };
        const QStringList kept { "t.ini", ".t.ini.tmp", ".t.ini..tmp", ".t.ini.ABC.tmp", ".t.ini.k3j-5.tmp",
            ".t.ini.3w5e11264sgsf0.tmp", ".t.ini.abc.tmp.bak", ".t.ini.abc.tmp~", "t.ini.abc.tmp",
            ".other.ini.abc.tmp", ".T.INI.abc.tmp" };
        for (const QString& name : removed + kept)
            writeFile(folder.filePath(name), "[apis]\nk=tw1:secret\n");
        QVERIFY(folder.mkdir(".t.ini.dir.tmp"));
        QVERIFY(QFile::link(outside, folder.filePath(".t.ini.link.tmp")));

        IniFile(folder.filePath("t.ini")).removeLeftoverTempFiles();

        QStringList expected = kept + QStringList { ".t.ini.dir.tmp", ".t.ini.link.tmp", "outside" };
        expected.sort();
        QCOMPARE(folder.entryList(
                     QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
            expected);
        QCOMPARE(contentsOf(outside), QByteArray("x"));
    }

    // A link whose file is not there yet is followed as well: the save makes
    // the file it names, and the link stays.
    void writeThroughDanglingLink()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("synced"));
        const QString real = dir.filePath("synced/tarnwick.ini");
        const QString link = dir.filePath("t.ini");
        QVERIFY(QFile::link(real, link));
        IniFile ini(link);
        try {
            ini.WriteString("configuration", "service", "1");
        } catch (const TarnwickError& error) {
            QFAIL(qPrintable(error.message()));
        }
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(contentsOf(real), QByteArray("[configuration]\nservice=1\n"));
    }

    void writeFollowsLink()
    {
        QTemporaryDir dir;
        const QString real = dir.filePath("real.ini");
        const QString link = dir.filePath("t.ini");
        writeFile(real, "[a]\nk=1\n");
        QVERIFY(QFile::link(real, link));
        IniFile(link).WriteString("a", "k", "2");
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(contentsOf(real), QByteArray("[a]\nk=2\n"));
    }
};

QTEST_GUILESS_MAIN(TestIniFilePosix)
#include "tst_linuxinifile.moc"
