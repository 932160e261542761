/*
 * Exercises SingleInstance on Linux against a private set of folders. Each test builds Places,
 * which points XDG_RUNTIME_DIR, TMPDIR and XDG_CACHE_HOME into a temporary directory and unsets
 * them again when it goes out of scope. Guards come from SingleInstance::create, and tryAcquire
 * answers Acquired, AnotherCopyRuns or Failed. Lock files are expected at the program name plus
 * .lock in whichever folder the guard chose. The tests cover locking against a copy in the same
 * process and in another process, refusing folders others could reach, falling back under the
 * cache folder, and the restore socket a holder opens with listenForRestore.
 */
#include "app/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every lock and socket path is derived from this name; a second guard with the same name must see
// the first.
const QString name = QStringLiteral("Tarnwick by tarnwick.test");

bool setMode(const QString& path, mode_t mode)
{
    // True only if chmod succeeded.
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QString userName()
{
    const passwd* user = ::getpwuid(::geteuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::geteuid());
}

// The environment the guard finds its runtime folder by, in a temporary
// folder of the test's own: the session's runtime folder, the temporary
// folder and the user's cache.
struct Places
{
    // Removed with all its contents when Places is destroyed. It must be declared before the three
    // paths below, since members are initialised in declaration order and the paths are built from
    // it.
    QTemporaryDir root;
    QString runtime = root.filePath(QStringLiteral("runtime"));
    QString temp = root.filePath(QStringLiteral("tmp"));
    // Only the path is set; the cache folder is not created here, and the fallback rows expect the
    // guard to make its own folder under it.
    QString cache = root.filePath(QStringLiteral("cache"));

    Places()
    {
        QDir().mkpath(runtime);
        QDir().mkpath(temp);
        // Owner-only access, as a private runtime folder has.
        setMode(runtime, 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv("TMPDIR", QFile::encodeName(temp));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    }
    // Unsets the variables rather than restoring any earlier values, so later tests start without
    // them.
    ~Places()
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("TMPDIR");
        qunsetenv("XDG_CACHE_HOME");
    }
    QString lockIn(const QString& folder) const
    {
        // For example, the runtime folder joined with the name plus ".lock".
        return QDir(folder).filePath(name + QStringLiteral(".lock"));
    }
};

} // namespace

// The Linux guard: an advisory lock in the user's private runtime folder,
// and the restore channel beside it.
class TestLinuxSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    // A second guard sees the first for as long as it holds; once the
    // holder ends, whatever way, its lock file left behind is taken.
    void oneCopyPerRuntimeFolder()
    {
        Places places;
        std::unique_ptr<SingleInstance> first = SingleInstance::create(name);
        QCOMPARE(first->tryAcquire(), SingleInstance::Outcome::Acquired);
        // Same name in the same process: the new guard sees the first one, and the temporary is
        // destroyed at the end of the statement.
        QCOMPARE(SingleInstance::create(name)->tryAcquire(), SingleInstance::Outcome::AnotherCopyRuns);
        // A different name has its own lock and does not collide.
        QCOMPARE(SingleInstance::create(QStringLiteral("Another program"))->tryAcquire(),
            SingleInstance::Outcome::Acquired);
        // Releasing the first guard leaves its lock file on disk.
        first.reset();
        QVERIFY(QFile::exists(places.lockIn(places.runtime)));
        // The stale file is locked again rather than treated as another copy.
        QCOMPARE(SingleInstance::create(name)->tryAcquire(), SingleInstance::Outcome::Acquired);
    }

    // Another process holds the lock, and is killed: the kernel lets go of
    // it, and the file stays.
    void aKilledHolderLeavesTheLockFree()
    {
        Places places;
        // The shell takes the lock on a descriptor that the program it
        // becomes keeps: the holder is that one process.
        QProcess holder;
        // The fourth argument becomes $0 and the lock path $1. "locked" is printed only after
        // flock has returned, so any output means the lock is already held.
        holder.start(QStringLiteral("sh"),
            { QStringLiteral("-c"),
                QStringLiteral("exec 9>\"$1\" && flock 9 && echo locked && exec sleep 60"),
                QStringLiteral("sh"), places.lockIn(places.runtime) });
        // Waits up to 10 s for that line.
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(SingleInstance::create(name)->tryAcquire(), SingleInstance::Outcome::AnotherCopyRuns);
        // The kill gives the holder no chance to clean up; only the kernel releases the lock.
        holder.kill();
        QVERIFY(holder.waitForFinished());
        QVERIFY(QFile::exists(places.lockIn(places.runtime)));
        QCOMPARE(SingleInstance::create(name)->tryAcquire(), SingleInstance::Outcome::Acquired);
    }

    // A folder others may reach is never used, and a guard that cannot be
    // set up is a failure, never another copy.
    void aFolderThatIsNotPrivate_data()
    {
        // Rows with a non-empty why expect Failed and an error text ending in why. An empty why
        // means the guard must fall back to its own folder under the cache.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("why");
        QTest::newRow("runtime folder of another user") << "foreign runtime"
                                                        << "it belongs to another user";
        QTest::newRow("runtime folder that is a file") << "file runtime"
                                                       << "it is not a folder";
        QTest::newRow("runtime folder missing") << "missing runtime"
                                                << "No such file or directory";
        QTest::newRow("shared stand-in others may enter: the user's cache instead") << "open stand-in"
                                                                                    << "";
        QTest::newRow("shared stand-in of another user: the user's cache instead") << "foreign stand-in"
                                                                                   << "";
        QTest::newRow("shared stand-in a link: the user's cache instead") << "linked stand-in"
                                                                          << "";
    }
    void aFolderThatIsNotPrivate()
    {
        QFETCH(QString, setup);
        QFETCH(QString, why);
        Places places;
        // Only root can give a folder away with chown; the rows that need that are skipped
        // otherwise.
        const bool root = ::geteuid() == 0;
        const QString standIn = QDir(places.temp).filePath(QStringLiteral("runtime-") + userName());
        const QString elsewhere = places.root.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(setMode(elsewhere, 0700));
        if (setup == "foreign runtime") {
            if (!root)
                QSKIP("only root can give a folder to another user");
            // Hands the runtime folder to another user id and group.
            QVERIFY(::chown(QFile::encodeName(places.runtime).constData(), 65534, 65534) == 0);
        } else if (setup == "file runtime") {
            QVERIFY(QDir(places.runtime).removeRecursively());
            QFile file(places.runtime);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (setup == "missing runtime") {
            QVERIFY(QDir(places.runtime).removeRecursively());
        } else {
            qunsetenv("XDG_RUNTIME_DIR");
            if (setup == "open stand-in") {
                QVERIFY(QDir().mkpath(standIn));
                // Mode 0777: anyone may enter.
                QVERIFY(setMode(standIn, 0777));
            } else if (setup == "foreign stand-in") {
                if (!root)
                    QSKIP("only root can give a folder to another user");
                QVERIFY(QDir().mkpath(standIn));
                QVERIFY(setMode(standIn, 0700));
                QVERIFY(::chown(QFile::encodeName(standIn).constData(), 65534, 65534) == 0);
            } else {
                QVERIFY(QFile::link(elsewhere, standIn));
            }
        }

        std::unique_ptr<SingleInstance> guard = SingleInstance::create(name);
        const SingleInstance::Outcome outcome = guard->tryAcquire();
        if (!why.isEmpty()) {
            QCOMPARE(outcome, SingleInstance::Outcome::Failed);
            QVERIFY2(guard->errorString().startsWith(QStringLiteral("Unable to use the runtime folder ")),
                qPrintable(guard->errorString()));
            QVERIFY2(guard->errorString().endsWith(why), qPrintable(guard->errorString()));
            // A failed guard leaves no lock file in the runtime folder.
            QVERIFY(!QFile::exists(places.lockIn(places.runtime)));
            return;
        }
        QCOMPARE(outcome, SingleInstance::Outcome::Acquired);
        // The fallback folder the guard makes under the cache.
        const QString own = QDir(places.cache).filePath(QStringLiteral("tarnwick-runtime"));
        QVERIFY(QFile::exists(places.lockIn(own)));
        QVERIFY(!QFile::exists(places.lockIn(standIn)));
        QVERIFY(!QFile::exists(places.lockIn(elsewhere)));
        // Neither read nor search by others, nor read by group, may be set on the fallback folder.
        QCOMPARE(QFileInfo(own).permissions() & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup),
            QFile::Permissions());
    }

    // The line a second copy writes to the restore socket reaches the
    // holder; anything else is dropped.
    void restoreRequestReachesTheHolder_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("restores");
        // Only "5120" followed by LF or CRLF restores; other text is ignored.
        QTest::newRow("the request") << QByteArray("5120\n") << true;
        QTest::newRow("the request, CRLF") << QByteArray("5120\r\n") << true;
        QTest::newRow("another line") << QByteArray("5121\n") << false;
        // A line with no end is dropped even when the client disconnects.
        QTest::newRow("no line end") << QByteArray("5120") << false;
    }
    void restoreRequestReachesTheHolder()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, restores);
        Places places;
        std::unique_ptr<SingleInstance> holder = SingleInstance::create(name);
        QCOMPARE(holder->tryAcquire(), SingleInstance::Outcome::Acquired);
        // The restore socket is opened only after the lock is held.
        QVERIFY(holder->listenForRestore());
        // The spy is attached before anything is written, so an early signal is still counted.
        QSignalSpy restored(holder.get(), &SingleInstance::restoreRequested);

        QLocalSocket client;
        // The socket lies beside the lock: the runtime folder joined with the name plus
        // ".restore".
        client.connectToServer(QDir(places.runtime).filePath(name + QStringLiteral(".restore")));
        QVERIFY(client.waitForConnected());
        client.write(line);
        QVERIFY(client.waitForBytesWritten());
        if (restores) {
            // Waits up to QSignalSpy's default of five seconds.
            QVERIFY(restored.wait());
        } else {
            // Disconnecting ends the data, so an unterminated line cannot wait for more bytes.
            client.disconnectFromServer();
            // Gives the holder 200 ms to react before the count is checked.
            QTest::qWait(200);
            QCOMPARE(restored.count(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestLinuxSingleInstance)
#include "tst_linuxsingleinstance.moc"
