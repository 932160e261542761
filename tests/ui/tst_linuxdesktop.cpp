#include "common/linuxsessionbuscall.h"
#include "ui/linuxdesktopnotifications.h"
#include "ui/linuxtrayhostwatch.h"

#include "support/childprocess.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QPixmap>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int startTimeoutMs = 20000;
QTemporaryDir* busDir = nullptr;

QString busAddress()
{
    return QStringLiteral("unix:path=") + busDir->filePath(QStringLiteral("bus"));
}

} // namespace

// The host watch and the notifications against a private session bus with
// the fake watcher and notification server of tests/support, which answer as
// KDE Plasma's do. Nothing here waits for a time: each check follows the
// answers that the program's own questions bring.
class TestLinuxDesktop : public QObject
{
    Q_OBJECT

    QProcess m_bus;
    QProcess m_services;

    void startServices(const QStringList& arguments)
    {
        m_services.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_services.start(QStringLiteral(TARNWICK_PYTHON),
            QStringList { QStringLiteral(TARNWICK_TEST_SUPPORT_DIR "/fakedesktopservices.py") } + arguments);
        QCOMPARE(readLine(m_services), QByteArray("ready"));
    }
    QByteArray tell(const QByteArray& command)
    {
        m_services.write(command + '\n');
        return readLine(m_services);
    }
    // Waits until what the program asked the fake services so far, and what
    // it asked on their answers, is answered: each question here goes after
    // the program's own on the same connection, and the bus and the fake
    // answer in order (the fake's methods on its one loop; not Peer.Ping,
    // which its library answers on a thread of its own). Each round covers
    // one more step of a chain of questions; the longest here has four.
    static void settle(bool withFake = true)
    {
        for (int i = 0; i < 6; ++i) {
            roundTrip(messageBusCall(QStringLiteral("GetId")));
            if (withFake)
                roundTrip(m_probe);
        }
    }
    static void roundTrip(const QDBusMessage& message)
    {
        QDBusPendingCallWatcher call(QDBusConnection::sessionBus().asyncCall(message));
        QSignalSpy finished(&call, &QDBusPendingCallWatcher::finished);
        QVERIFY(finished.wait(startTimeoutMs));
        QCOMPARE(call.reply().type(), QDBusMessage::ReplyMessage);
    }
    // A question that the fake services answer on their loop.
    static inline QDBusMessage m_probe;

private slots:
    void initTestCase()
    {
        m_bus.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--address"), busAddress(),
                QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
        QVERIFY2(!readLine(m_bus).isEmpty(), "the private session bus did not start");
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }
    void cleanup() { stopProcess(m_services); }
    void cleanupTestCase() { stopProcess(m_bus); }

    // KDE's watcher (in kded) says a host is registered whenever it runs: a
    // host exists only while one owns a name of its own. A panel's watcher
    // that is its own host is believed, until a host with a name of its own
    // has come and gone.
    void hostWatch_data()
    {
        QTest::addColumn<QString>("watcher");
        QTest::addColumn<bool>("watchFirst");
        QTest::addColumn<bool>("hostAlone");
        QTest::newRow("KDE's watcher") << "kded" << false << false;
        QTest::newRow("KDE's watcher, starting later") << "kded" << true << false;
        QTest::newRow("a panel's watcher") << "panel" << false << true;
    }
    void hostWatch()
    {
        QFETCH(QString, watcher);
        QFETCH(bool, watchFirst);
        QFETCH(bool, hostAlone);
        m_probe = propertyQuestion(QStringLiteral("org.kde.StatusNotifierWatcher"),
            QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.kde.StatusNotifierWatcher"),
            QStringLiteral("ProtocolVersion"));
        std::unique_ptr<LinuxTrayHostWatch> watch;
        if (watchFirst) {
            watch = std::make_unique<LinuxTrayHostWatch>();
            settle(false);
            QVERIFY(!watch->statusNotifierHost());
        }
        startServices({ QStringLiteral("--watcher"), watcher });
        if (!watchFirst)
            watch = std::make_unique<LinuxTrayHostWatch>();
        // What the watch said of a host at each change it told: the watch
        // also tells when a host may still come, which is no host.
        QList<bool> told;
        connect(watch.get(), &TrayHostWatch::changed, this, [&] { told << watch->statusNotifierHost(); });
        settle();
        QCOMPARE(watch->statusNotifierHost(), hostAlone);
        QCOMPARE(told.contains(true), hostAlone);

        QCOMPARE(tell("host"), QByteArray("ok"));
        QTRY_VERIFY(watch->statusNotifierHost());
        // The host leaves without a word from the watcher.
        QCOMPARE(tell("hostgone"), QByteArray("ok"));
        QTRY_VERIFY(!watch->statusNotifierHost());
        settle();
        QVERIFY(!watch->statusNotifierHost());
        QCOMPARE(tell("host"), QByteArray("ok"));
        QTRY_VERIFY(watch->statusNotifierHost());

        // The watcher ends: no host.
        stopProcess(m_services);
        QTRY_VERIFY(!watch->statusNotifierHost());
    }

    // An announcement replaces the one on screen. After a refusal the next
    // still replaces the one on screen, and one that says the same as it is
    // left out: one notification at a time, never a stack. A server that
    // takes repeats gets each, as the balloon it stands for.
    void announcementsNeverStack_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QByteArray>("calls");
        QTest::newRow("refusing repeats (Plasma)") << "plasma" << QByteArray("5 1");
        QTest::newRow("taking repeats") << "plain" << QByteArray("7 0");
    }
    void announcementsNeverStack()
    {
        QFETCH(QString, server);
        QFETCH(QByteArray, calls);
        startServices({ QStringLiteral("--notifications"), server });
        m_probe = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("GetServerInformation"));
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::blue);
        LinuxDesktopNotifications notifications(
            QStringLiteral("Tarnwick"), QIcon(pixmap), QStringLiteral("test.tarnwick.Tarnwick"));
        int fallbacks = 0;
        const auto announce = [&](const QString& text) {
            notifications.show(
                QStringLiteral("Tarnwick"), text, true, [&] { ++fallbacks; }, true);
            settle();
        };

        // Two alike before the first is answered: the second waits for the
        // first's place, and Plasma refuses it there.
        notifications.show(
            QStringLiteral("Tarnwick"), QStringLiteral("Current IP: 192.0.2.1"), true, [&] { ++fallbacks; },
            true);
        announce(QStringLiteral("Current IP: 192.0.2.1"));
        QCOMPARE(tell("shown"), QByteArray("1 Current IP: 192.0.2.1"));
        announce(QStringLiteral("Current IP: 192.0.2.1"));
        announce(QStringLiteral("Current IP: 192.0.2.7"));
        QCOMPARE(tell("shown"), QByteArray("1 Current IP: 192.0.2.7"));
        announce(QStringLiteral("Current IP: 192.0.2.7"));
        QCOMPARE(tell("shown"), QByteArray("1 Current IP: 192.0.2.7"));

        // Once closed, the same words are news again, in the same place of
        // the server's list.
        QCOMPARE(tell("expire"), QByteArray("ok"));
        QCOMPARE(tell("shown"), QByteArray("0"));
        settle();
        notifications.show(
            QStringLiteral("Tarnwick"), QStringLiteral("Key saved"), true, [&] { ++fallbacks; });
        announce(QStringLiteral("Current IP: 192.0.2.7"));
        QCOMPARE(tell("shown"), QByteArray("2 Key saved|Current IP: 192.0.2.7"));
        QCOMPARE(tell("calls"), calls);
        QCOMPARE(fallbacks, 0);
    }
};

int main(int argc, char** argv)
{
    // The session bus is the test's own from the start: nothing may reach
    // the one the test runs in.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    busDir = &dir;
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress().toUtf8());
    QApplication app(argc, argv);
    TestLinuxDesktop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linuxdesktop.moc"
