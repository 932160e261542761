/*
 * Drives CycleScheduler with a fake event source and a manually advanced alarm, recording the
 * alarm time each time runCycle is emitted. A timer tick runs a cycle at once unless the network
 * is reported disconnected; it is then held until the network returns. Network changes and resume
 * each ask for one extra cycle settleMs after the last of them. Extra cycles are spaced at least
 * minimumGapMs apart, and switching the service off drops anything pending. init gives every test
 * a fresh scheduler that starts online and active at time 0.
 */
#include "service/cyclescheduler.h"
#include "support/fakesystemevents.h"
#include "support/manualalarm.h"

#include <QTest>

#include <functional>

using Network = SystemEvents::Network;

namespace {

// The settle delay handed to the scheduler. Expected run times are written as the time of the last
// event plus this value.
constexpr int settleMs = 5000;

} // namespace

class TestCycleScheduler : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<FakeSystemEvents> m_events;
    std::unique_ptr<ManualAlarm> m_alarm;
    std::unique_ptr<CycleScheduler> m_scheduler;
    // When each cycle was asked for, on the test's clock.
    QList<qint64> m_runs;

private slots:
    void init()
    {
        m_events = std::make_unique<FakeSystemEvents>();
        m_alarm = std::make_unique<ManualAlarm>();
        m_scheduler = std::make_unique<CycleScheduler>(*m_events, *m_alarm, settleMs);
        m_runs.clear();
        // Recording the alarm's time rather than a count lets tests compare exact run times.
        connect(m_scheduler.get(), &CycleScheduler::runCycle, this, [this] { m_runs << m_alarm->now(); });
        m_events->setNetwork(Network::Online);
        m_scheduler->setServiceActive(true);
    }

    void ticksRunUnlessTheSystemSaysDisconnected_data()
    {
        QTest::addColumn<Network>("network");
        QTest::addColumn<bool>("runs");
        QTest::newRow("online") << Network::Online << true;
        QTest::newRow("local only") << Network::LocalOnly << true;
        QTest::newRow("limited") << Network::Limited << true;
        QTest::newRow("cannot tell") << Network::Unknown << true;
        QTest::newRow("disconnected") << Network::Disconnected << false;
    }
    void ticksRunUnlessTheSystemSaysDisconnected()
    {
        QFETCH(Network, network);
        QFETCH(bool, runs);
        m_events->setNetwork(network);
        // Advancing a full minimumGapMs keeps the spacing rule from holding back the tick. The
        // record is cleared afterwards, so only the tick's own cycle is counted.
        m_alarm->advance(CycleScheduler::minimumGapMs);
        m_runs.clear();

        m_scheduler->timerTick();
        QCOMPARE(m_runs.size(), runs ? 1 : 0);
        // A tick that did not run is held, and the scheduler reports that it is waiting.
        QCOMPARE(m_scheduler->isWaitingForNetwork(), !runs);
    }

    void aTickHeldOfflineRunsOnceWhenTheNetworkReturns()
    {
        m_events->setNetwork(Network::Disconnected);
        // Two ticks while disconnected still give only one cycle later.
        m_scheduler->timerTick();
        m_scheduler->timerTick();
        m_alarm->advance(10 * 60000);
        QVERIFY(m_runs.isEmpty());
        QVERIFY(m_scheduler->isWaitingForNetwork());

        m_events->setNetwork(Network::Online);
        const qint64 back = m_alarm->now();
        m_alarm->advance(10 * 60000);
        // The held tick runs once, settleMs after the network came back rather than at once.
        QCOMPARE(m_runs, QList<qint64> { back + settleMs });
        QVERIFY(!m_scheduler->isWaitingForNetwork());
    }

    void aTickHeldOfflineRunsWhenTheSourceCanNoLongerTell()
    {
        m_events->setNetwork(Network::Disconnected);
        m_scheduler->timerTick();
        // Unknown does not count as disconnected, so the held tick goes ahead after the settle
        // delay.
        m_events->setNetwork(Network::Unknown);
        m_alarm->advance(settleMs);
        QCOMPARE(m_runs.size(), 1);
    }

    void anEventGivesOneCycleAfterTheSettleDelay_data()
    {
        QTest::addColumn<std::function<void(FakeSystemEvents&)>>("event");
        // Each row leaves the network online, so the extra cycle is not held back.
        QTest::newRow("offline to online") << std::function([](FakeSystemEvents& events) {
            events.setNetwork(Network::Disconnected);
            events.setNetwork(Network::Online);
        });
        QTest::newRow("limited to online") << std::function([](FakeSystemEvents& events) {
            events.setNetwork(Network::Limited);
            events.setNetwork(Network::Online);
        });
        QTest::newRow("primary connection changed")
            << std::function([](FakeSystemEvents& events) { events.switchPrimaryConnection(); });
        QTest::newRow("resume") << std::function([](FakeSystemEvents& events) { events.resume(); });
    }
    void anEventGivesOneCycleAfterTheSettleDelay()
    {
        QFETCH(std::function<void(FakeSystemEvents&)>, event);
        event(*m_events);
        // One millisecond short of the delay nothing has run. At exactly settleMs the single cycle
        // fires, and no second one follows.
        m_alarm->advance(settleMs - 1);
        QVERIFY(m_runs.isEmpty());
        m_alarm->advance(1);
        QCOMPARE(m_runs.size(), 1);
        m_alarm->advance(10 * 60000);
        QCOMPARE(m_runs.size(), 1);
    }

    void eventsCloseTogetherGiveOneCycleAfterTheLast()
    {
        m_events->resume();
        m_alarm->advance(2000);
        m_events->setNetwork(Network::Disconnected);
        m_events->setNetwork(Network::Online);
        m_alarm->advance(2000);
        m_events->switchPrimaryConnection();
        m_alarm->advance(10 * 60000);
        // Events at 0, 2000 and 4000 each restart the settle wait, so only one cycle runs, at 4000
        // + 5000 = 9000.
        QCOMPARE(m_runs, QList<qint64> { 4000 + settleMs });
    }

    void extraCyclesComeAtMostOnceAMinute()
    {
        // A network that changes every 10 s for three minutes.
        for (int i = 0; i < 18; ++i) {
            // Events fall at 0, 10000, … 170000. Each is 10 s after the last, longer than
            // settleMs, so each would settle on its own if the gap rule did not hold them back.
            if (i % 2 == 0)
                m_events->switchPrimaryConnection();
            else
                m_events->resume();
            m_alarm->advance(10000);
        }
        const qint64 lastEvent = 17 * 10000;
        m_alarm->advance(10 * 60000);

        QVERIFY(m_runs.size() >= 2);
        // The first event came at time 0, so the first cycle is at exactly settleMs.
        QCOMPARE(m_runs.first(), settleMs);
        for (qsizetype i = 1; i < m_runs.size(); ++i)
            QVERIFY2(m_runs[i] - m_runs[i - 1] >= CycleScheduler::minimumGapMs,
                qPrintable(QStringLiteral("cycles at %1 and %2").arg(m_runs[i - 1]).arg(m_runs[i])));
        // The last change is put off, not dropped.
        QVERIFY(m_runs.last() >= lastEvent + settleMs);
    }

    void aTimerTickKeepsItsRhythmBesideExtraCycles()
    {
        m_events->resume();
        m_alarm->advance(1000);
        m_scheduler->timerTick();
        m_alarm->advance(10 * 60000);
        // The tick at 1000 runs at once. The resume at 0 still gives its cycle at 5000, only 4000
        // later, so the minimum gap does not stand between a timer tick and an extra cycle.
        QCOMPARE(m_runs, (QList<qint64> { 1000, settleMs }));
    }

    void theNetworkLostWhileSettlingPutsTheCycleOffUntilItReturns()
    {
        m_events->resume();
        m_alarm->advance(1000);
        // Losing the network during the settle wait holds the pending cycle instead of running or
        // dropping it.
        m_events->setNetwork(Network::Disconnected);
        m_alarm->advance(10 * 60000);
        QVERIFY(m_runs.isEmpty());

        m_events->setNetwork(Network::Online);
        const qint64 back = m_alarm->now();
        m_alarm->advance(10 * 60000);
        QCOMPARE(m_runs, QList<qint64> { back + settleMs });
    }

    void withTheServiceOffNothingRuns()
    {
        // A tick held offline and an event waiting to settle are dropped
        // when the service is switched off.
        m_events->setNetwork(Network::Disconnected);
        m_scheduler->timerTick();
        m_events->setNetwork(Network::Online);
        // Switching off clears the held tick, so the scheduler stops reporting that it waits.
        m_scheduler->setServiceActive(false);
        QVERIFY(!m_scheduler->isWaitingForNetwork());

        // Ticks and events while the service is off give no cycle and hold nothing, even after ten
        // minutes online.
        m_scheduler->timerTick();
        m_events->resume();
        m_events->switchPrimaryConnection();
        m_events->setNetwork(Network::Disconnected);
        m_scheduler->timerTick();
        m_events->setNetwork(Network::Online);
        m_alarm->advance(10 * 60000);
        QVERIFY(m_runs.isEmpty());
        QVERIFY(!m_scheduler->isWaitingForNetwork());

        m_scheduler->setServiceActive(true);
        // Once active again, a tick runs at once. The ten minutes already passed keep the gap rule
        // out of the way.
        m_scheduler->timerTick();
        QCOMPARE(m_runs.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestCycleScheduler)
#include "tst_cyclescheduler.moc"
