// One copy per session: the named mutex and the restore window, with real
// processes (the program itself, a holder of the guard, a sender of the
// restore message as another program would send it).

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString appTitle = QStringLiteral(APP_TITLE);

// A guard holder that runs until the test ends it.
class Holder
{
public:
    explicit Holder(const QString& name)
    {
        m_process.setProgram(QStringLiteral(INSTANCEHOLDER_EXE));
        m_process.setArguments({ name });
        m_process.start();
    }
    ~Holder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // The next line it prints; empty when it prints none.
    QByteArray nextLine()
    {
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning && m_process.bytesAvailable() == 0)
                return {};
            if (!m_process.waitForReadyRead(30000) && !m_process.canReadLine())
                return m_process.readAll().trimmed();
        }
        return m_process.readLine().trimmed();
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

struct Finished
{
    int exitCode = -1;
    QByteArray output;
};

Finished run(const QString& program, const QStringList& arguments, const QString& folder = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return {};
    return { process.exitCode(), process.readAll() };
}

// A name of the test's own, so that nothing else in the session shares it.
QString uniqueName()
{
    return QStringLiteral("Tarnwick test %1").arg(QCoreApplication::applicationPid());
}

} // namespace

class TestWindowsSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    // The second copy ends at once with exit code 0; the first keeps the
    // guard and its channel.
    void secondCopyEnds()
    {
        const QString name = uniqueName();
        Holder first(name);
        QCOMPARE(first.nextLine(), QByteArray("acquired"));
        QCOMPARE(first.nextLine(), QByteArray("listening"));

        const Finished second = run(QStringLiteral(INSTANCEHOLDER_EXE), { name });
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.output.trimmed(), QByteArray("another copy"));
        QVERIFY(first.running());
        QCOMPARE(run(QStringLiteral(RESTORESENDER_EXE), { name }).exitCode, 0);
        QCOMPARE(first.nextLine(), QByteArray("restore"));
    }

    // The program itself, started while a copy holds its title: it ends with
    // exit code 0 and says nothing, and writes no settings file.
    void programEndsSilently()
    {
        Holder first(appTitle);
        QCOMPARE(first.nextLine(), QByteArray("acquired"));
        QCOMPARE(first.nextLine(), QByteArray("listening"));

        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("tarnwick.exe"));
        QVERIFY(QFile::copy(QStringLiteral(TARNWICK_EXE), program));
        const Finished second = run(program, {}, dir.path());
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.output, QByteArray());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { "tarnwick.exe" });
        QVERIFY(first.running());
    }

    // The guard goes with the process, however it ends.
    void guardEndsWithTheProcess()
    {
        const QString name = uniqueName() + QStringLiteral(" ended");
        {
            Holder first(name);
            QCOMPARE(first.nextLine(), QByteArray("acquired"));
        }
        Holder next(name);
        QCOMPARE(next.nextLine(), QByteArray("acquired"));
        QCOMPARE(next.nextLine(), QByteArray("listening"));
    }

    // Only a window of that class answers: without a running copy, the
    // sender finds nothing.
    void restoreWithoutCopy()
    {
        QCOMPARE(
            run(QStringLiteral(RESTORESENDER_EXE), { uniqueName() + QStringLiteral(" none") }).exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(TestWindowsSingleInstance)
#include "tst_windowssingleinstance.moc"
