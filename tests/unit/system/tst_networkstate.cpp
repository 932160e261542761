/*
 * Table-driven checks of the two static deciders of LinuxSystemEvents, called directly, with no
 * bus or services running. fromManager turns NetworkManager's State and Connectivity numbers into
 * a Network value; becomesReachable takes the value before and after a change and says whether it
 * counts as the network coming back.
 */
#include "system/linuxsystemevents.h"

#include <QTest>

using Network = SystemEvents::Network;

// How NetworkManager's State and Connectivity read as a network state, and
// which changes count as the network coming back.
class TestNetworkState : public QObject
{
    Q_OBJECT
private slots:
    void fromManager_data()
    {
        QTest::addColumn<uint>("state");
        QTest::addColumn<uint>("connectivity");
        QTest::addColumn<Network>("network");
        // Connectivity: 0 unknown, 1 none, 2 portal, 3 limited, 4 full.
        QTest::newRow("unknown") << 0u << 0u << Network::Unknown;
        // States 10 to 30 read as Disconnected whatever the connectivity says: disconnecting with
        // full connectivity (30, 4) still does.
        QTest::newRow("asleep") << 10u << 1u << Network::Disconnected;
        QTest::newRow("disconnected") << 20u << 1u << Network::Disconnected;
        QTest::newRow("disconnected, connectivity not checked") << 20u << 0u << Network::Disconnected;
        QTest::newRow("disconnecting") << 30u << 4u << Network::Disconnected;
        QTest::newRow("connecting") << 40u << 1u << Network::Unknown;
        // Without a default route NetworkManager may judge connectivity
        // "none" on a network where the service still answers.
        QTest::newRow("local only, no default route") << 50u << 1u << Network::LocalOnly;
        QTest::newRow("site") << 60u << 3u << Network::Limited;
        QTest::newRow("global") << 70u << 4u << Network::Online;
        // At the global state 70 only connectivity 2 or 3 demotes Online to Limited; 0, a check
        // not made, leaves it Online.
        QTest::newRow("global, check disabled") << 70u << 0u << Network::Online;
        QTest::newRow("global behind a portal") << 70u << 2u << Network::Limited;
        QTest::newRow("global, check failed") << 70u << 3u << Network::Limited;
        // A state outside the known ones reads as Unknown, not as its nearest neighbour.
        QTest::newRow("a state of a later release") << 80u << 4u << Network::Unknown;
    }
    void fromManager()
    {
        QFETCH(uint, state);
        QFETCH(uint, connectivity);
        QFETCH(Network, network);
        QCOMPARE(LinuxSystemEvents::fromManager(state, connectivity), network);
    }

    void becomesReachable_data()
    {
        QTest::addColumn<Network>("before");
        QTest::addColumn<Network>("after");
        QTest::addColumn<bool>("reachable");
        // Reaching Online or LocalOnly from a lesser state counts here; in these rows a change to
        // Limited, Disconnected or Unknown never does.
        QTest::newRow("disconnected to online") << Network::Disconnected << Network::Online << true;
        QTest::newRow("disconnected to local") << Network::Disconnected << Network::LocalOnly << true;
        QTest::newRow("connecting to online") << Network::Unknown << Network::Online << true;
        QTest::newRow("limited to online") << Network::Limited << Network::Online << true;
        QTest::newRow("online to limited") << Network::Online << Network::Limited << false;
        QTest::newRow("local to limited") << Network::LocalOnly << Network::Limited << false;
        QTest::newRow("online to disconnected") << Network::Online << Network::Disconnected << false;
        QTest::newRow("disconnected to connecting") << Network::Disconnected << Network::Unknown << false;
    }
    void becomesReachable()
    {
        QFETCH(Network, before);
        QFETCH(Network, after);
        QFETCH(bool, reachable);
        QCOMPARE(LinuxSystemEvents::becomesReachable(before, after), reachable);
    }
};

QTEST_GUILESS_MAIN(TestNetworkState)
#include "tst_networkstate.moc"
