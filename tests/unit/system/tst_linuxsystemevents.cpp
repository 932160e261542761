#include "system/linuxsystemevents.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

using Network = SystemEvents::Network;

namespace {

constexpr int startTimeoutMs = 20000;

// An IPv4 routing table as the kernel lists it, with one route through eth0.
QByteArray ipv4Table(const char* destination, const char* flags, const char* mask)
{
    return QByteArray("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n")
        + "eth0\t" + destination + "\t010200C0\t" + flags + "\t0\t0\t0\t" + mask + "\t0\t0\t0\n";
}
const QByteArray ipv4Default = ipv4Table("00000000", "0003", "00000000");

QString supportFile(const QString& name)
{
    return QStringLiteral(TARNWICK_TEST_SUPPORT_DIR "/") + name;
}

void stopProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

QByteArray readLine(QProcess& process)
{
    while (!process.canReadLine() && process.waitForReadyRead(startTimeoutMs)) { }
    return process.readLine().trimmed();
}

} // namespace

// The Linux source against a private system bus with the fake NetworkManager
// and logind of tests/support, which announce changes as the real ones do.
class TestLinuxSystemEvents : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QString m_address;
    QProcess m_services;

    // Starts the fake services, NetworkManager in the given state.
    void startServices(uint state, uint connectivity)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
        m_services.setProcessEnvironment(env);
        m_services.start(QStringLiteral(TARNWICK_PYTHON),
            { supportFile(QStringLiteral("fakesystemservices.py")), QStringLiteral("--network-manager"),
                QStringLiteral("%1,%2").arg(state).arg(connectivity), QStringLiteral("--logind") });
        QCOMPARE(readLine(m_services), QByteArray("ready"));
    }
    void tell(const QByteArray& command)
    {
        m_services.write(command + '\n');
        QCOMPARE(readLine(m_services), QByteArray("ok"));
    }
    // A folder without routing tables: NetworkManager's word stands.
    QString noRoutes() const { return m_dir.filePath(QStringLiteral("no-routes")); }
    QDBusConnection connect()
    {
        static int count = 0;
        return QDBusConnection::connectToBus(m_address, QStringLiteral("system-%1").arg(++count));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_bus.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file"), supportFile(QStringLiteral("systembus.conf")),
                QStringLiteral("--address"),
                QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("bus")),
                QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
        m_address = QString::fromUtf8(readLine(m_bus));
        QVERIFY2(!m_address.isEmpty(), "the private system bus did not start");
    }
    void cleanup() { stopProcess(m_services); }
    void cleanupTestCase() { stopProcess(m_bus); }

    void followsNetworkManagerAndLogind()
    {
        startServices(70, 4);
        LinuxSystemEvents events(connect(), noRoutes());
        QSignalSpy changed(&events, &SystemEvents::networkChanged);
        QSignalSpy reachable(&events, &SystemEvents::networkReachable);
        QSignalSpy resumed(&events, &SystemEvents::resumed);
        // The state as first read is no change the network went through.
        QTRY_COMPARE(events.network(), Network::Online);

        tell("network 20 1");
        QTRY_COMPARE(events.network(), Network::Disconnected);
        tell("network 40 1");
        QTRY_COMPARE(events.network(), Network::Unknown);
        QCOMPARE(reachable.size(), 0);
        tell("network 70 4");
        QTRY_COMPARE(reachable.size(), 1);
        QCOMPARE(events.network(), Network::Online);

        // A VPN going up: the same state, another connection.
        tell("primary");
        QTRY_COMPARE(reachable.size(), 2);

        tell("network 70 2");
        QTRY_COMPARE(events.network(), Network::Limited);
        tell("network 50 1");
        QTRY_COMPARE(events.network(), Network::LocalOnly);
        QCOMPARE(reachable.size(), 2);

        tell("sleep true");
        tell("sleep false");
        QTRY_COMPARE(resumed.size(), 1);

        // NetworkManager stopped: nobody can tell any more.
        stopProcess(m_services);
        QTRY_COMPARE(events.network(), Network::Unknown);
        QCOMPARE(reachable.size(), 2);
        QCOMPARE(resumed.size(), 1);
        QCOMPARE(changed.size(), 7);
    }

    void readsNetworkManagerWhenItAppearsLater()
    {
        LinuxSystemEvents events(connect(), noRoutes());
        QSignalSpy reachable(&events, &SystemEvents::networkReachable);
        startServices(20, 1);
        QTRY_COMPARE(events.network(), Network::Disconnected);
        tell("network 60 3");
        QTRY_COMPARE(reachable.size(), 1);
    }

    // NetworkManager's "disconnected" where the kernel still routes traffic
    // out (interfaces it does not manage) holds nothing; the tables are read
    // when asked.
    void disconnectedStandsOnlyWithoutADefaultRoute()
    {
        QTemporaryDir routes;
        QVERIFY(routes.isValid());
        QFile table(routes.filePath(QStringLiteral("route")));
        QVERIFY(table.open(QIODevice::WriteOnly));
        table.write(ipv4Default);
        table.close();
        startServices(20, 1);
        LinuxSystemEvents events(connect(), routes.path());
        QSignalSpy changed(&events, &SystemEvents::networkChanged);
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(events.network(), Network::Unknown);
        QVERIFY(table.remove());
        QCOMPARE(events.network(), Network::Disconnected);
    }

    void defaultRoute_data()
    {
        QTest::addColumn<QByteArray>("ipv4");
        QTest::addColumn<QByteArray>("ipv6");
        QTest::addColumn<bool>("found");
        const QByteArray lanOnly = ipv4Table("000200C0", "0001", "00FFFFFF");
        const QByteArray loopbackReject
            = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
              "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200 lo\n";
        QTest::newRow("IPv4 default") << ipv4Default << loopbackReject << true;
        QTest::newRow("IPv4 default, down")
            << ipv4Table("00000000", "0002", "00000000") << loopbackReject << false;
        QTest::newRow("IPv6 default") << lanOnly
                                      << QByteArray("00000000000000000000000000000000 00 "
                                                    "00000000000000000000000000000000 00 "
                                                    "fd000000000000000000000000000001 00000400 00000003 "
                                                    "00000000 00000003     eth0\n")
                                      << true;
        QTest::newRow("local network and loopback's reject only") << lanOnly << loopbackReject << false;
        QTest::newRow("no tables") << QByteArray() << QByteArray() << false;
    }

    void defaultRoute()
    {
        QFETCH(QByteArray, ipv4);
        QFETCH(QByteArray, ipv6);
        QFETCH(bool, found);
        QTemporaryDir routes;
        QVERIFY(routes.isValid());
        for (const auto& [name, text] :
            { std::pair(QStringLiteral("route"), ipv4), std::pair(QStringLiteral("ipv6_route"), ipv6) }) {
            if (text.isNull())
                continue;
            QFile table(routes.filePath(name));
            QVERIFY(table.open(QIODevice::WriteOnly));
            table.write(text);
        }
        QCOMPARE(LinuxSystemEvents::hasDefaultRoute(routes.path()), found);
    }

    void withoutASystemBusNothingIsTold()
    {
        LinuxSystemEvents events(QDBusConnection::connectToBus(
                                     QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("none")),
                                     QStringLiteral("no-bus")),
            noRoutes());
        QCOMPARE(events.network(), Network::Unknown);
    }
};

QTEST_GUILESS_MAIN(TestLinuxSystemEvents)
#include "tst_linuxsystemevents.moc"
