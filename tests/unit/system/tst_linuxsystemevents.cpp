#include "system/linuxsystemevents.h"

#include "support/childprocess.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <unistd.h>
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

bool writeProcFile(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), text.size()) == text.size();
    ::close(fd);
    return written;
}

// The tests that change routes change the kernel's own, in a network
// namespace of this process's own (inside a user namespace, so that no
// privilege is needed). A process can enter one only while it has a single
// thread: before Qt starts. Returns why not, or nothing.
QString enterOwnNetworkNamespace()
{
    const QByteArray uid = QByteArray::number(::geteuid());
    const QByteArray gid = QByteArray::number(::getegid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
        if (writeProcFile("/proc/self/setgroups", "deny")
            && writeProcFile("/proc/self/uid_map", "0 " + uid + " 1")
            && writeProcFile("/proc/self/gid_map", "0 " + gid + " 1"))
            return {};
        return QStringLiteral("no user namespace of its own: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // Where user namespaces are switched off, a privileged process may still
    // have a network namespace of its own.
    if (::unshare(CLONE_NEWNET) == 0)
        return {};
    return QStringLiteral("no network namespace of its own: %1")
        .arg(QString::fromLocal8Bit(std::strerror(errno)));
}

// The interface of the route tests, "tw0", with IPv4 and IPv6 networks the
// default routes go through; its peer keeps it up.
const QStringList linkCommands[] = {
    { "link", "add", "tw0", "type", "veth", "peer", "name", "tw1" },
    { "link", "set", "tw0", "up" },
    { "link", "set", "tw1", "up" },
    { "address", "add", "192.0.2.2/24", "dev", "tw0" },
    { "-6", "address", "add", "2001:db8::2/64", "dev", "tw0", "nodad" },
};

} // namespace

// The Linux source against a private system bus with the fake NetworkManager
// and logind of tests/support, which announce changes as the real ones do.
class TestLinuxSystemEvents : public QObject
{
    Q_OBJECT
public:
    explicit TestLinuxSystemEvents(QString noOwnNetwork)
        : m_noOwnNetwork(std::move(noOwnNetwork))
    { }

private:
    const QString m_noOwnNetwork;
    bool m_linkAdded = false;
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
    QDBusConnection noBus()
    {
        static int count = 0;
        return QDBusConnection::connectToBus(
            QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("none")),
            QStringLiteral("no-bus-%1").arg(++count));
    }
    // Runs ip(8) in the test's network namespace; its complaint, if any, in
    // error.
    static bool ip(const QStringList& arguments, QByteArray* error = nullptr)
    {
        QProcess process;
        process.start(QStringLiteral("ip"), arguments);
        if (process.waitForFinished(startTimeoutMs) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0)
            return true;
        const QByteArray complaint = process.readAllStandardError().trimmed();
        if (error)
            *error = complaint;
        else
            qWarning("ip %s: %s", qPrintable(arguments.join(QLatin1Char(' '))), complaint.constData());
        return false;
    }
    // Adds the route tests' interface in the test's own network namespace;
    // returns why it cannot be, or nothing. A namespace cannot load the
    // kernel's veth module: where the host has not, the tests cannot run.
    QString cannotAddLink()
    {
        if (!m_noOwnNetwork.isEmpty())
            return m_noOwnNetwork;
        QByteArray error;
        if (!ip(linkCommands[0], &error))
            return QStringLiteral("no veth interface here: ") + QString::fromLocal8Bit(error);
        m_linkAdded = true;
        return {};
    }
    // Brings the interface up with its networks.
    static bool setUpLink()
    {
        return std::all_of(std::begin(linkCommands) + 1, std::end(linkCommands),
            [](const QStringList& command) { return ip(command); });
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
    void cleanup()
    {
        stopProcess(m_services);
        if (std::exchange(m_linkAdded, false))
            QVERIFY(ip({ "link", "del", "tw0" }));
    }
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

    // The kernel's notices: a default route that appears, or goes through
    // another gateway or interface, makes the network reachable, without
    // NetworkManager; other routes, and the last default route going, do not.
    void theKernelsRouteChangesAreHeard()
    {
        if (const QString why = cannotAddLink(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(setUpLink());
        LinuxSystemEvents events(noBus(), QStringLiteral("/proc/net"));
        QSignalSpy changed(&events, &SystemEvents::networkChanged);
        QSignalSpy reachable(&events, &SystemEvents::networkReachable);

        // The kernel's notices come in order: each count below is read once
        // the notices of every change before it have been.
        QVERIFY(ip({ "route", "add", "198.51.100.0/24", "via", "192.0.2.1" }));
        QVERIFY(ip({ "route", "add", "default", "via", "192.0.2.1" }));
        QTRY_COMPARE(reachable.size(), 1);
        QVERIFY(ip({ "route", "replace", "default", "via", "192.0.2.3" }));
        QTRY_COMPARE(reachable.size(), 2);
        QVERIFY(ip({ "-6", "route", "add", "default", "via", "2001:db8::1" }));
        QTRY_COMPARE(reachable.size(), 3);
        QVERIFY(ip({ "route", "del", "default" }));
        QTRY_COMPARE(reachable.size(), 4);
        QCOMPARE(LinuxSystemEvents::defaultRoutes(QStringLiteral("/proc/net")),
            QByteArrayList { "tw0 20010db8000000000000000000000001 00000400" });
        QVERIFY(ip({ "-6", "route", "del", "default" }));
        QVERIFY(ip({ "route", "add", "default", "via", "192.0.2.1" }));
        QTRY_COMPARE(reachable.size(), 5);
        QTest::qWait(100);
        QCOMPARE(reachable.size(), 5);
        // Without NetworkManager no route makes the network known.
        QCOMPARE(events.network(), Network::Unknown);
        QCOMPARE(changed.size(), 0);
    }

    // NetworkManager's "disconnected" falls and stands again with the
    // kernel's default route as it comes and goes, not at the next tick.
    void disconnectedFollowsTheDefaultRouteAtOnce()
    {
        if (const QString why = cannotAddLink(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(setUpLink());
        startServices(20, 1);
        LinuxSystemEvents events(connect(), QStringLiteral("/proc/net"));
        QTRY_COMPARE(events.network(), Network::Disconnected);
        QSignalSpy changed(&events, &SystemEvents::networkChanged);
        QSignalSpy reachable(&events, &SystemEvents::networkReachable);

        QVERIFY(ip({ "route", "add", "default", "via", "192.0.2.1" }));
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).value<Network>(), Network::Unknown);
        QCOMPARE(reachable.size(), 1);
        QVERIFY(ip({ "route", "del", "default" }));
        QTRY_COMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(0).value<Network>(), Network::Disconnected);
        QCOMPARE(reachable.size(), 1);
    }

    void defaultRoute_data()
    {
        QTest::addColumn<QByteArray>("ipv4");
        QTest::addColumn<QByteArray>("ipv6");
        QTest::addColumn<QByteArrayList>("routes");
        const QByteArray lanOnly = ipv4Table("000200C0", "0001", "00FFFFFF");
        const QByteArray loopbackReject
            = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
              "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200 lo\n";
        QTest::newRow("IPv4 default")
            << ipv4Default << loopbackReject << QByteArrayList { "eth0 010200C0 0" };
        QTest::newRow("IPv4 default, down")
            << ipv4Table("00000000", "0002", "00000000") << loopbackReject << QByteArrayList();
        QTest::newRow("IPv6 default") << lanOnly
                                      << QByteArray("00000000000000000000000000000000 00 "
                                                    "00000000000000000000000000000000 00 "
                                                    "fd000000000000000000000000000001 00000400 00000003 "
                                                    "00000000 00000003     eth0\n")
                                      << QByteArrayList { "eth0 fd000000000000000000000000000001 00000400" };
        QTest::newRow("local network and loopback's reject only")
            << lanOnly << loopbackReject << QByteArrayList();
        QTest::newRow("no tables") << QByteArray() << QByteArray() << QByteArrayList();
    }

    void defaultRoute()
    {
        QFETCH(QByteArray, ipv4);
        QFETCH(QByteArray, ipv6);
        QFETCH(QByteArrayList, routes);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        for (const auto& [name, text] :
            { std::pair(QStringLiteral("route"), ipv4), std::pair(QStringLiteral("ipv6_route"), ipv6) }) {
            if (text.isNull())
                continue;
            QFile table(folder.filePath(name));
            QVERIFY(table.open(QIODevice::WriteOnly));
            table.write(text);
        }
        QCOMPARE(LinuxSystemEvents::defaultRoutes(folder.path()), routes);
        QCOMPARE(LinuxSystemEvents::hasDefaultRoute(folder.path()), !routes.isEmpty());
    }

    void withoutASystemBusNothingIsTold()
    {
        LinuxSystemEvents events(noBus(), noRoutes());
        QCOMPARE(events.network(), Network::Unknown);
    }
};

int main(int argc, char* argv[])
{
    const QString noOwnNetwork = enterOwnNetworkNamespace();
    QCoreApplication app(argc, argv);
    TestLinuxSystemEvents test(noOwnNetwork);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_linuxsystemevents.moc"
