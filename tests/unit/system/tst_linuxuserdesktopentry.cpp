/*
 * Tests UserDesktopEntry against folders inside one temporary directory, with no real desktop
 * involved. Each test builds a Program (names, executable, two icons) and Places (a data home and
 * two data folders under a per-test subfolder), calls ensure() and checks the Outcome and the
 * files it leaves. The launch test also runs desktop-file-validate and GLib on the written entry
 * and waits for the fake program's mark. initTestCase must run first, since every Program points
 * at the icon files it writes.
 */
#include "system/linuxuserdesktopentry.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The same id names the Program and the installed entry's file in leavesEntriesItDidNotWrite, so
// that file is the one ensure() must find.
const QString appId = QStringLiteral("test.tarnwick.Tarnwick");

// Launches a desktop entry as GLib's menus do (GNOME's shell among them) and
// says whether GLib accepted it.
const char launchWithGlib[] = R"(
import sys
from gi.repository import Gio
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
sys.exit(0 if info is not None and info.launch([], None) else 1)
)";

} // namespace

// The desktop entry an unpacked copy writes for itself: desktops must start
// and name the copy through it, it follows the copy when it moves, and an
// entry the program did not write is never changed.
class TestUserDesktopEntry : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    // Every path lives under m_dir, which is removed with the test object.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // The executable need not exist: followsTheCopyWhenItMoves passes paths that are never
    // created. Only the icons, from initTestCase, must be there to be copied.
    UserDesktopEntry::Program program(const QString& executable) const
    {
        UserDesktopEntry::Program p;
        p.appId = appId;
        p.name = QStringLiteral("Tarnwick");
        p.genericName = QStringLiteral("Dynamic DNS Client");
        p.comment = QStringLiteral("Keep your dynamic DNS names up to date");
        p.startupWmClass = QStringLiteral("Tarnwick by tarnwick.test");
        p.executable = executable;
        p.icons
            = { { 16, path(QStringLiteral("icon-16.png")) }, { 64, path(QStringLiteral("icon-64.png")) } };
        return p;
    }

    // For name "x": data home "x/home", data folders "x/local" and "x/usr".
    // leavesEntriesItDidNotWrite relies on this layout when it puts an installed entry under
    // "home" or "usr".
    UserDesktopEntry::Places places(const QString& name) const
    {
        return { path(name + QStringLiteral("/home")),
            { path(name + QStringLiteral("/local")), path(name + QStringLiteral("/usr")) } };
    }

    // A stand-in for the program that leaves a mark beside itself when started.
    QString fakeProgram(const QString& folder)
    {
        // The script's folder is made first, with every missing parent, since rows nest it several
        // levels deep.
        QDir().mkpath(folder);
        const QString program = folder + QStringLiteral("/tarnwick");
        // "$0" and the dirname result are quoted, so the mark lands beside the script even in
        // folders with blanks or quoting characters.
        writeFile(program, "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return program;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        writeFile(path(QStringLiteral("icon-16.png")), "png 16");
        writeFile(path(QStringLiteral("icon-64.png")), "png 64");
    }

    void startsTheCopyFromItsFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << QStringLiteral("plain");
        QTest::newRow("blanks") << QStringLiteral("my programs/tarnwick 1.0");
        QTest::newRow("beyond ASCII") << QStringLiteral("Zürich/Программы/テスト");
        // Quotes, dollar, backtick, percent and backslash each have a meaning in a desktop entry's
        // Exec line or in a shell, so the path must reach GLib quoted whole.
        QTest::newRow("quoting characters") << QStringLiteral(R"(a "b" $HOME `c` 100% d\e 'f')");
    }
    void startsTheCopyFromItsFolder()
    {
        QFETCH(QString, folder);
        const QString program = fakeProgram(path(QStringLiteral("copies/") + folder));
        // The data tag, not the folder, names the places, so each row writes its own entry.
        UserDesktopEntry entry(this->program(program), places(QTest::currentDataTag()));
        QCOMPARE(entry.ensure(), UserDesktopEntry::Outcome::Written);
        QCOMPARE(contentsOf(entry.entryPath()), entry.contents());
        QCOMPARE(contentsOf(entry.iconPath(64)), QByteArray("png 64"));
        QCOMPARE(contentsOf(entry.iconPath(16)), QByteArray("png 16"));

        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), { entry.entryPath() });
        QVERIFY(validate.waitForFinished(20000));
        // Any output counts as a failure, warnings included, not only a nonzero exit.
        QCOMPARE(validate.readAllStandardOutput() + validate.readAllStandardError(), QByteArray());
        QCOMPARE(validate.exitCode(), 0);

        QProcess launch;
        // The entry's path reaches the script as sys.argv[1]; exit code 0 means GLib both parsed
        // the entry and started it.
        launch.start(QStringLiteral(TARNWICK_PYTHON),
            { QStringLiteral("-c"), QString::fromLatin1(launchWithGlib), entry.entryPath() });
        QVERIFY(launch.waitForFinished(20000));
        QCOMPARE(launch.readAllStandardError(), QByteArray());
        QCOMPARE(launch.exitCode(), 0);
        // GLib only spawns the program, so the mark may come after the script exits; it is awaited
        // for up to 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(QFileInfo(program).dir().filePath(QStringLiteral("started"))), 20000);
    }

    void followsTheCopyWhenItMoves()
    {
        const auto where = places(QStringLiteral("moves"));
        const QString first = path(QStringLiteral("moves/first/tarnwick"));
        const QString second = path(QStringLiteral("moves/second/tarnwick"));
        UserDesktopEntry there(program(first), where);
        QCOMPARE(there.ensure(), UserDesktopEntry::Outcome::Written);
        // A fresh object for the same program and places finds the file already matching and
        // writes nothing.
        QCOMPARE(UserDesktopEntry(program(first), where).ensure(), UserDesktopEntry::Outcome::Current);

        UserDesktopEntry moved(program(second), where);
        QCOMPARE(moved.ensure(), UserDesktopEntry::Outcome::Written);
        QCOMPARE(contentsOf(moved.entryPath()), moved.contents());
        // The Exec value is the whole path in double quotes.
        QVERIFY(moved.contents().contains("Exec=\"" + second.toUtf8() + "\"\n"));

        // An icon removed meanwhile comes back.
        QVERIFY(QFile::remove(moved.iconPath(16)));
        // The entry itself is unchanged, yet Written comes back: ensure() checks the icons as well
        // as the entry.
        QCOMPARE(UserDesktopEntry(program(second), where).ensure(), UserDesktopEntry::Outcome::Written);
        QCOMPARE(contentsOf(moved.iconPath(16)), QByteArray("png 16"));
    }

    void leavesEntriesItDidNotWrite_data()
    {
        QTest::addColumn<QString>("installedIn");
        QTest::addColumn<bool>("ownBefore");
        // Installed for the user (the install's default prefix is ~/.local).
        QTest::newRow("the user's data folder") << QStringLiteral("home") << false;
        QTest::newRow("a system folder") << QStringLiteral("usr") << false;
        // An own entry written earlier would hide an installed one: it goes.
        QTest::newRow("a system folder, own entry before") << QStringLiteral("usr") << true;
    }
    void leavesEntriesItDidNotWrite()
    {
        QFETCH(QString, installedIn);
        QFETCH(bool, ownBefore);
        // Rows share m_dir, so each one gets a fresh numbered folder; an earlier row's installed
        // entry would otherwise stay in the way.
        static int round = 0;
        const QString name = QStringLiteral("installed-%1").arg(++round);
        const auto where = places(name);
        const QString program = path(name + QStringLiteral("/copy/tarnwick"));
        UserDesktopEntry entry(this->program(program), where);
        // With ownBefore the entry is written first, so the row checks that the installed one
        // makes it go.
        if (ownBefore)
            QCOMPARE(entry.ensure(), UserDesktopEntry::Outcome::Written);
        const QString installed = path(
            name + QLatin1Char('/') + installedIn + QStringLiteral("/applications/") + appId + ".desktop");
        const QByteArray installedText
            = "[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=/opt/tarnwick\n";
        QDir().mkpath(QFileInfo(installed).absolutePath());
        writeFile(installed, installedText);

        QCOMPARE(entry.ensure(), UserDesktopEntry::Outcome::InstalledEntryFound);
        QCOMPARE(contentsOf(installed), installedText);
        // In the home row the installed file sits under the data home itself, so the own entry's
        // absence is checked only for the system rows.
        if (installedIn != QStringLiteral("home"))
            QVERIFY(!QFile::exists(entry.entryPath()));
        QVERIFY(!QFile::exists(entry.iconPath(64)));
    }

    void unwritableDataFolderIsReported()
    {
        // A data folder under a file cannot be made, by root either.
        writeFile(path(QStringLiteral("not-a-folder")), "");
        // mkdir under a regular file fails whatever the privileges; no data folders are given, so
        // none can hold an installed entry.
        UserDesktopEntry::Places where { path(QStringLiteral("not-a-folder/share")), {} };
        UserDesktopEntry entry(program(path(QStringLiteral("copy/tarnwick"))), where);
        QCOMPARE(entry.ensure(), UserDesktopEntry::Outcome::Failed);
        // On failure the message itself is printed.
        QVERIFY2(entry.error().startsWith(QStringLiteral("Unable to write to ") + where.dataHome),
            qPrintable(entry.error()));
    }

    void placesFollowTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("dataHome");
        QTest::addColumn<QByteArray>("dataDirs");
        QTest::addColumn<QString>("expectedHome");
        QTest::addColumn<QStringList>("expectedDirs");
        const QString home = QDir::homePath();
        const QStringList standard { QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share") };
        // An empty value sets the variable empty, which counts as unset: the XDG defaults, a data
        // home under the home folder and the two standard system folders, follow.
        QTest::newRow("unset") << QByteArray() << QByteArray() << home + "/.local/share" << standard;
        // The trailing slash of "/b/" is dropped from the result.
        QTest::newRow("set") << QByteArray("/x/data") << QByteArray("/a:/b/") << QStringLiteral("/x/data")
                             << QStringList { QStringLiteral("/a"), QStringLiteral("/b") };
        // Relative paths are not XDG data folders: they are ignored.
        QTest::newRow("relative") << QByteArray("data") << QByteArray("rel:/c") << home + "/.local/share"
                                  << QStringList { QStringLiteral("/c") };
    }
    void placesFollowTheEnvironment()
    {
        QFETCH(QByteArray, dataHome);
        QFETCH(QByteArray, dataDirs);
        QFETCH(QString, expectedHome);
        QFETCH(QStringList, expectedDirs);
        const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
        const QByteArray oldDirs = qgetenv("XDG_DATA_DIRS");
        // Both variables are put back before any QCOMPARE, since a failing comparison returns at
        // once and would leave later rows and tests the changed environment.
        qputenv("XDG_DATA_HOME", dataHome);
        qputenv("XDG_DATA_DIRS", dataDirs);
        const auto where = UserDesktopEntry::Places::fromEnvironment();
        qputenv("XDG_DATA_HOME", oldHome);
        qputenv("XDG_DATA_DIRS", oldDirs);
        QCOMPARE(where.dataHome, expectedHome);
        QCOMPARE(where.dataDirs, expectedDirs);
    }
};

QTEST_GUILESS_MAIN(TestUserDesktopEntry)
#include "tst_linuxuserdesktopentry.moc"
