#include "settings/inifile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Root writes through any permission bits, so as root the writer runs as
// "nobody" on files handed to that user; anyone else runs it as themselves.
bool runsAsNobody()
{
    return ::geteuid() == 0;
}

bool handToWriter(const QString& path)
{
    if (!runsAsNobody())
        return true;
    const passwd* nobody = ::getpwnam("nobody");
    return nobody && ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
}

// A folder "app" inside dir that the writer process may write; empty when
// it cannot be made.
QString writersFolder(const QTemporaryDir& dir)
{
    const QString folder = dir.filePath("app");
    const bool made = setMode(dir.path(), 0755) && QDir().mkdir(folder) && handToWriter(folder);
    return made ? folder : QString();
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class TestIniFileProcess : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tools;
    QString m_writer;

    QProcess* startWriter(const QStringList& arguments, QObject* parent)
    {
        auto* process = new QProcess(parent);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        if (runsAsNobody())
            process->start(QStringLiteral("setpriv"),
                QStringList { "--reuid=nobody", "--regid=nogroup", "--clear-groups", m_writer } + arguments);
        else
            process->start(m_writer, arguments);
        return process;
    }

    // Runs the writer as "user" with "group" as its only extra group (root only).
    static QByteArray runAs(const QString& writer, const char* user, const char* primary,
        const QString& group, const QStringList& arguments, int* exitCode)
    {
        QProcess process;
        process.start(QStringLiteral("setpriv"),
            QStringList { QStringLiteral("--reuid=%1").arg(user), QStringLiteral("--regid=%1").arg(primary),
                QStringLiteral("--groups=%1").arg(group), writer }
                + arguments);
        process.waitForFinished(30000);
        *exitCode = process.exitCode();
        return process.readAllStandardOutput();
    }

private slots:
    void initTestCase()
    {
        // A copy of the writer in a folder every user may enter, wherever the
        // build tree lives.
        QVERIFY(m_tools.isValid());
        QVERIFY(setMode(m_tools.path(), 0755));
        m_writer = m_tools.filePath("inifilewriter");
        QVERIFY(QFile::copy(QStringLiteral(INIFILEWRITER_PATH), m_writer));
        QVERIFY(setMode(m_writer, 0755));
    }

    void refusedWrites_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode"); // -1: no file yet
        QTest::addColumn<int>("maxFileSize"); // 0: no limit
        QTest::addColumn<QStringList>("change");
        QTest::addColumn<bool>("refused");

        const QStringList write { "write", "configuration", "service", "0" };
        const QStringList bigWrite { "write", "apis", "home", QString(400, QLatin1Char('k')) };
        const QStringList remove { "delete", "configuration", "minimize" };

        // The same writer may change a writable file: the refusals below come
        // from the permissions and the disk, not from how the writer runs.
        QTest::newRow("writable") << 0755 << 0644 << 0 << write << false;
        QTest::newRow("writable, new file") << 0755 << -1 << 0 << write << false;
        QTest::newRow("writable, delete") << 0755 << 0644 << 0 << remove << false;
        QTest::newRow("read-only file in a writable folder") << 0755 << 0444 << 0 << write << true;
        QTest::newRow("read-only file, delete") << 0755 << 0444 << 0 << remove << true;
        QTest::newRow("read-only folder") << 0555 << 0644 << 0 << write << true;
        QTest::newRow("read-only folder, delete") << 0555 << 0644 << 0 << remove << true;
        QTest::newRow("read-only folder, new file") << 0555 << -1 << 0 << write << true;
        QTest::newRow("full disk") << 0755 << 0644 << 200 << bigWrite << true;
        QTest::newRow("full disk, new file") << 0755 << -1 << 200 << bigWrite << true;
    }
    void refusedWrites()
    {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QFETCH(int, maxFileSize);
        QFETCH(QStringList, change);
        QFETCH(bool, refused);

        QTemporaryDir dir;
        const QString folder = writersFolder(dir);
        QVERIFY(!folder.isEmpty());
        const QString path = folder + "/tarnwick.ini";
        const QByteArray before
            = "; kept as it is\r\n[configuration]\r\nservice=1\r\nminimize=1\r\n[apis]\r\n";
        if (fileMode >= 0) {
            QVERIFY(writeFile(path, before));
            QVERIFY(handToWriter(path));
            QVERIFY(setMode(path, mode_t(fileMode)));
        }
        QVERIFY(setMode(folder, mode_t(folderMode)));

        QStringList arguments;
        if (maxFileSize > 0)
            arguments << "--max-file-size" << QString::number(maxFileSize);
        arguments << change.first() << path << change.mid(1);
        QObject owner;
        QProcess* writer = startWriter(arguments, &owner);
        QVERIFY(writer->waitForFinished(30000));
        const QByteArray output = writer->readAllStandardOutput();
        QVERIFY(setMode(folder, 0755));

        const QByteArray after = contentsOf(path);
        if (refused) {
            QCOMPARE(writer->exitCode(), 1);
            QCOMPARE(output, "Unable to write to " + QFile::encodeName(path));
            QCOMPARE(after, fileMode >= 0 ? before : QByteArray("<missing>"));
        } else {
            QCOMPARE(writer->exitCode(), 0);
            QVERIFY(after != before);
            QVERIFY(after.startsWith("; kept as it is\r\n") || fileMode < 0);
        }
        // Nothing half-written is left behind either.
        QCOMPARE(entriesOf(folder), after == "<missing>" ? QStringList() : QStringList { "tarnwick.ini" });
    }

    // A settings file that is there but cannot be read is no missing file:
    // read as empty, it would show default switches and no keys, silently.
    void unreadableFileIsNotReadAsMissing()
    {
        QTemporaryDir dir;
        const QString folder = writersFolder(dir);
        QVERIFY(!folder.isEmpty());
        const QString path = folder + "/tarnwick.ini";
        QVERIFY(writeFile(path, "[configuration]\nservice=0\n[apis]\nhome=k\n"));
        // Root's file, not handed to the writer; as anyone else, one without read permission.
        QVERIFY(setMode(path, runsAsNobody() ? 0600 : 0200));
        QObject owner;
        QProcess* reader = startWriter({ "read", path, "configuration", "service" }, &owner);
        QVERIFY(reader->waitForFinished(30000));
        const QByteArray output = reader->readAllStandardOutput();
        QCOMPARE(reader->exitCode(), 1);
        QCOMPARE(output, "Unable to read " + QFile::encodeName(path) + ": Permission denied");
    }

    // The two switches are saved as one change: a save that fails leaves the
    // file as it was, not half saved.
    void switchesSaveAllOrNothing()
    {
        QTemporaryDir dir;
        const QString folder = writersFolder(dir);
        QVERIFY(!folder.isEmpty());
        const QString path = folder + "/tarnwick.ini";
        const QByteArray before = "[configuration]\nservice=1\n";
        QVERIFY(writeFile(path, before));
        QVERIFY(handToWriter(path));
        QObject owner;
        // Room for the file as it is, not for a line more: a disk that fills up.
        QProcess* writer = startWriter(
            { "--max-file-size", QString::number(before.size()), "switches", path, "0", "0" }, &owner);
        QVERIFY(writer->waitForFinished(30000));
        QCOMPARE(writer->exitCode(), 1);
        QCOMPARE(contentsOf(path), before);
    }

    // A file shared through its group (in a group-writable program folder)
    // stays in that group when another member saves it, so that its owner
    // can still read it.
    void sharedFileKeepsItsGroup()
    {
        if (!runsAsNobody())
            QSKIP("needs root to set up two users");
        const group* users = ::getgrnam("users");
        const passwd* daemonUser = ::getpwnam("daemon");
        QVERIFY(users && daemonUser);
        QTemporaryDir dir;
        QVERIFY(setMode(dir.path(), 0755));
        const QString folder = dir.filePath("app");
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 0, users->gr_gid), 0);
        QVERIFY(setMode(folder, 0770));
        const QString path = folder + "/tarnwick.ini";
        QVERIFY(writeFile(path, "[configuration]\nservice=1\n[apis]\nhome=k\n"));
        QCOMPARE(::chown(QFile::encodeName(path).constData(), daemonUser->pw_uid, users->gr_gid), 0);
        QVERIFY(setMode(path, 0660));
        const QString gid = QString::number(users->gr_gid);

        int exitCode = -1;
        runAs(m_writer, "nobody", "nogroup", gid, { "write", path, "configuration", "service", "0" },
            &exitCode);
        QCOMPARE(exitCode, 0);
        const QByteArray read
            = runAs(m_writer, "daemon", "daemon", gid, { "read", path, "apis", "home" }, &exitCode);
        QCOMPARE(read, QByteArray("value:k"));
        struct stat info
        { };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_gid, users->gr_gid);
    }

    // A writer saving as fast as it can is killed at random moments; every
    // time, the file it leaves is one complete state.
    void killedWriterLeavesCompleteFile()
    {
        QTemporaryDir dir;
        const QString folder = writersFolder(dir);
        QVERIFY(!folder.isEmpty());
        const QString path = folder + "/tarnwick.ini";
        QVERIFY(writeFile(path, "[configuration]\nservice=1\nminimize=1\n"));
        QVERIFY(handToWriter(path));

        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        const QRegularExpression validLine(
            QStringLiteral("^(\\[configuration\\]|\\[apis\\]|service=[01]|minimize=1|"
                           "key[0-6]=v\\d{8}-x{200})$"));
        for (int round = 0; round < 200; ++round) {
            QObject owner;
            QProcess* writer = startWriter({ "hammer", path }, &owner);
            QVERIFY2(writer->waitForReadyRead(30000), qPrintable(writer->errorString()));
            QTest::qSleep(int(random.bounded(25)));
            ::kill(pid_t(writer->processId()), SIGKILL);
            QVERIFY(writer->waitForFinished(30000));
            QCOMPARE(writer->exitStatus(), QProcess::CrashExit);

            const QByteArray bytes = contentsOf(path);
            const QString where = QStringLiteral("round %1, seed %2").arg(round).arg(seed);
            QVERIFY2(bytes.endsWith('\n'), qPrintable(where));
            const QList<QByteArray> lines = bytes.chopped(1).split('\n');
            for (const QByteArray& line : lines)
                QVERIFY2(validLine.match(QString::fromLatin1(line)).hasMatch(),
                    qPrintable(where + ": " + QString::fromLatin1(line.left(80))));
            QCOMPARE(lines.count("[configuration]"), 1);
            QCOMPARE(lines.count("minimize=1"), 1);
            QCOMPARE(lines.count("service=0") + lines.count("service=1"), 1);
            QVERIFY2(lines.count("[apis]") <= 1, qPrintable(where));
            const IniFile ini(path);
            QCOMPARE(ini.ReadString("configuration", "minimize", {}), QStringLiteral("1"));
        }
        // A kill between writing the new file and renaming it leaves that new
        // file behind: some kills did land in the middle of a save.
        const QStringList leftovers = entriesOf(folder);
        QVERIFY2(leftovers.size() > 1, qPrintable(QStringLiteral("seed %1").arg(seed)));

        // The start of the next copy removes them; another user's leftovers
        // are not this user's to remove.
        if (runsAsNobody()) {
            IniFile(path).removeLeftoverTempFiles();
            QCOMPARE(entriesOf(folder), leftovers);
        }
        QObject owner;
        QProcess* cleaner = startWriter({ "clean", path }, &owner);
        QVERIFY(cleaner->waitForFinished(30000));
        QCOMPARE(cleaner->exitCode(), 0);
        QCOMPARE(entriesOf(folder), QStringList { "tarnwick.ini" });
    }
};

QTEST_GUILESS_MAIN(TestIniFileProcess)
#include "tst_inifileprocess.moc"
