/*
 * Runs the real service executable with its state and runtime folders set through the environment,
 * and checks the window's one-line summary of it. init() makes the folders before each test, and
 * cleanup() stops a service that is still running. startService() waits until the service says on
 * standard error that it started. request() sends one command over the same control socket the
 * window is pointed at. The line is shown only while a service answers, and it is asked again when
 * the first tab is shown anew.
 */
#include "daemon/controlprotocol.h"
#include "support/windowfixture.h"

#include <QDir>
#include <QLabel>
#include <QLocalSocket>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

// The window beside a real tarnwick-service, started as its unit starts it
// (its own state and runtime folders); the window asks it over its socket.
class TestSystemService : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void noLineWithoutAService();
    void aRunningServiceIsNamedInOneLine();

private:
    void startService();
    // A request over the service's socket, as its front end sends one.
    void request(const controlprotocol::Request& request);

    // Holds the "state" and "run" folders given to the service; its socket is "run/control" inside
    // it.
    QTemporaryDir m_dir;
    QProcess m_service;
};

void TestSystemService::init()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("state")));
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("run")));
}

void TestSystemService::cleanup()
{
    // A test that stops early may leave the service running; it is ended here so the next test
    // starts without one.
    if (m_service.state() != QProcess::NotRunning) {
        m_service.terminate();
        QVERIFY(m_service.waitForFinished(10000));
    }
}

void TestSystemService::startService()
{
    // An empty environment, so only these variables reach the service.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("STATE_DIRECTORY"), m_dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("RUNTIME_DIRECTORY"), m_dir.filePath(QStringLiteral("run")));
    m_service.setProcessEnvironment(env);
    m_service.start(QStringLiteral(TARNWICK_SERVICE_EXE), { QStringLiteral("run") });
    QVERIFY(m_service.waitForStarted());
    QByteArray said;
    // Appends standard error until "Started:" appears, for up to 10 seconds; everything read so
    // far is the failure message.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (said += m_service.readAllStandardError()).contains("Started:"), said.constData(), 10000);
}

void TestSystemService::request(const controlprotocol::Request& request)
{
    QLocalSocket socket;
    socket.connectToServer(m_dir.filePath(QStringLiteral("run/control")));
    QVERIFY(socket.waitForConnected(5000));
    socket.write(controlprotocol::encodeRequest(request));
    QByteArray answer;
    // Reads until nothing arrives for 5 seconds or the service closes the socket. The whole answer
    // must start with "ok" on its own line.
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    QVERIFY2(answer.startsWith("ok\n"), answer.constData());
}

void TestSystemService::noLineWithoutAService()
{
    WindowFixture fixture;
    fixture.config.serviceSocket = m_dir.filePath(QStringLiteral("run/control"));
    QVERIFY(fixture.start());
    auto* line = fixture.child<QLabel>("lbSystemService");
    QVERIFY(line);
    // Leaves the window time to try the socket and find nobody there; the line must still be
    // hidden.
    QTest::qWait(300);
    QVERIFY(line->isHidden());
}

void TestSystemService::aRunningServiceIsNamedInOneLine()
{
    startService();
    WindowFixture fixture;
    fixture.config.serviceSocket = m_dir.filePath(QStringLiteral("run/control"));
    QVERIFY(fixture.start());
    auto* line = fixture.child<QLabel>("lbSystemService");
    QTRY_VERIFY_WITH_TIMEOUT(line->isVisible(), 5000);
    QCOMPARE(line->text(),
        QStringLiteral("A system service also updates this machine: 0 API keys; No API keys yet"));

    // The key is added through the socket, so the window learns of it only when it asks again.
    request({ controlprotocol::Command::KeysAdd, QStringLiteral("home"), QStringLiteral("k3y") });
    auto* tabs = fixture.child<QTabWidget>("PageControl");
    // Switching away from the first tab and back makes the window ask the service again.
    tabs->setCurrentIndex(1);
    tabs->setCurrentIndex(0);
    QTRY_COMPARE_WITH_TIMEOUT(line->text(),
        QStringLiteral("A system service also updates this machine: 1 API key; No update yet"), 5000);

    // The service gone, the line goes when the tab is shown again.
    m_service.terminate();
    QVERIFY(m_service.waitForFinished(10000));
    tabs->setCurrentIndex(1);
    tabs->setCurrentIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(line->isHidden(), 5000);
}

QTEST_MAIN(TestSystemService)
#include "tst_systemservice.moc"
