// The service's control channel on Windows: the named pipe, its caller's
// right checked by the server as the caller, and what is refused before any
// request reaches the service, over a real pipe.

#include "daemon/controlaccess.h"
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

QTEST_GUILESS_MAIN(TestWindowsControlPipe)
#include "tst_windowscontrolpipe.moc"
