// The service's control channel on Windows: the named pipe, its caller's
// right checked by the server as the caller, what is refused before any
// request reaches the service, over a real pipe; and a pipe of the name that
// another program made first.

#include "daemon/controlaccess.h"
#include "daemon/controlclient.h"
#include "daemon/controlconnection.h"
#include "daemon/controlserver.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTest>

#include <windows.h>

class TestWindowsControlPipe : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void requests_data();
    void requests();
    void anotherProgramsPipe();

private:
    // Sends bytes as one caller and reads the whole answer.
    QByteArray exchange(const QByteArray& bytes);

    QString m_name;
    std::unique_ptr<ControlAccess> m_access;
    std::unique_ptr<ControlServer> m_server;
    QList<controlprotocol::Command> m_handled;
};

void TestWindowsControlPipe::initTestCase()
{
    m_name = QStringLiteral("tarnwick-test-%1").arg(::GetCurrentProcessId());
    m_access = makeControlAccess(m_name, QString());
    m_server = std::make_unique<ControlServer>(*m_access, [this](const auto& request, auto respond) {
        m_handled << request.command;
        respond({ true, QStringLiteral("done\n") });
    });
    QCOMPARE(m_server->listen(), QString());
}

QByteArray TestWindowsControlPipe::exchange(const QByteArray& bytes)
{
    // The server answers on this thread: the caller waits without blocking it.
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!QTest::qWaitFor([&socket] { return socket.state() == QLocalSocket::ConnectedState; }, 5000))
        return "(no connection: " + socket.errorString().toUtf8() + ")";
    socket.write(bytes);
    QByteArray answer;
    const bool closed = QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QLocalSocket::UnconnectedState;
        },
        10000);
    return closed ? answer + socket.readAll() : "(not closed: " + answer + ")";
}

void TestWindowsControlPipe::requests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("handled");
    QTest::newRow("status") << QByteArray("status\n") << QByteArray("ok\ndone\n") << true;
    // Wine gives every caller an administrator's token: the change passes
    // the server's check of the caller.
    QTest::newRow("a change, by an administrator") << QByteArray("on\n") << QByteArray("ok\ndone\n") << true;
    QTest::newRow("garbage") << QByteArray("\x01\x02garbage\n")
                             << QByteArray("error\nUnknown request \"??garbage\"") << false;
    QTest::newRow("malformed field") << QByteArray("keys-delete h=me\n")
                                     << QByteArray("error\nThe request is malformed") << false;
    QTest::newRow("oversized") << QByteArray(controlprotocol::maxRequestBytes + 10, 'a')
                               << QByteArray("error\nThe request is too long (more than 8192 bytes)")
                               << false;
}

void TestWindowsControlPipe::requests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, answer);
    QFETCH(bool, handled);
    m_handled.clear();
    QCOMPARE(exchange(bytes), answer);
    QCOMPARE(!m_handled.isEmpty(), handled);
}

// Anyone may make a pipe of the service's name while the service does not
// run. The service does not serve beside it, and the front end sends it
// nothing, a key least of all: no service runs here, so no server passes.
void TestWindowsControlPipe::anotherProgramsPipe()
{
    const QString name = QStringLiteral("tarnwick-taken-%1").arg(::GetCurrentProcessId());
    const QString path = QStringLiteral("\\\\.\\pipe\\") + name;
    const std::wstring wide = path.toStdWString();
    // Two instances, as another program may make: one for each caller below.
    HANDLE instances[2];
    for (HANDLE& instance : instances) {
        instance = ::CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
            PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        QVERIFY(instance != INVALID_HANDLE_VALUE);
    }

    const std::unique_ptr<ControlAccess> access = makeControlAccess(name, QString());
    bool handled = false;
    ControlServer server(*access, [&handled](const auto&, auto respond) {
        handled = true;
        respond({ true, {} });
    });
    QCOMPARE(server.listen(),
        QStringLiteral("The control pipe %1 exists already: another program made it, or the service runs "
                       "already; the service does not start beside it")
            .arg(path));

    QLocalSocket socket;
    QCOMPARE(connectToService(socket, name, 5000),
        QStringLiteral(
            "the program answering at %1 is not the running service tarnwick-service (process %2); "
            "nothing was sent")
            .arg(path)
            .arg(::GetCurrentProcessId()));
    QCOMPARE(socket.state(), QLocalSocket::UnconnectedState);
    const controlprotocol::Request add { controlprotocol::Command::KeysAdd, QStringLiteral("home"),
        QStringLiteral("home-key-1234") };
    QCOMPARE(controlclient::send(add, name, QStringLiteral("sc query tarnwick-service")), 1);
    for (HANDLE instance : instances) {
        DWORD available = 0;
        ::PeekNamedPipe(instance, nullptr, 0, nullptr, &available, nullptr);
        QCOMPARE(available, DWORD(0));
        ::CloseHandle(instance);
    }
    QVERIFY(!handled);
}

QTEST_GUILESS_MAIN(TestWindowsControlPipe)
#include "tst_windowscontrolpipe.moc"
