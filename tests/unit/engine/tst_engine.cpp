#include "engine/engine.h"
#include "enginetest.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString noKeysHint = QStringLiteral("Current IP: add API key to get started...");

} // namespace

// The engine on either platform's key protection: the start sequence, the
// switches, the cycles and the changes of the key list.
class TestEngine : public QObject
{
    Q_OBJECT
private slots:
    // A cycle sends what the list held when it started: a key deleted
    // while a request of the cycle runs is still sent, none is skipped. What
    // became of the deleted key is neither recorded nor told.
    void cycleWorksOnItsSnapshot()
    {
        EngineTest f;
        f.writeSettings("[apis]\na=k1\nb=k2\nc=k3\n");
        f.start();
        f.fetcher.paths.clear();
        f.engine->tick();
        QCOMPARE(f.fetcher.waitingPath(), QByteArray("/sync/k1"));

        bool deleted = false;
        f.engine->deleteKey(1, [&](const std::optional<TarnwickError>& error) {
            QVERIFY(!error);
            deleted = true;
        });
        QVERIFY(waitFor(deleted));
        QCOMPARE(f.engine->keyRows(), (QStringList { "a=**", "c=**" }));
        QSignalSpy notices(f.engine.get(), &Engine::notice);
        f.fetcher.finish();
        QTRY_COMPARE(f.fetcher.waitingPath(), QByteArray("/sync/k2"));
        f.fetcher.finish(DownloadOutcome::refused(401, QStringLiteral("Unauthorized")));
        f.answerUntilIdle();
        QCOMPARE(f.fetcher.paths, (Paths { "/sync/k1", "/sync/k2", "/sync/k3", "/addr" }));
        QCOMPARE(notices.size(), 0);
        QCOMPARE(f.engine->status().attempt(QStringLiteral("b")).state, KeyAttempt::State::NotYet);
        QVERIFY(!f.engine->status().lastCycleFailed());

        f.fetcher.paths.clear();
        f.cycle();
        QCOMPARE(f.fetcher.paths, (Paths { "/sync/k1", "/sync/k3", "/addr" }));
    }

    // A key given anew while the address request of the start runs, with a
    // tick waiting for it: the cycle that follows sends the new key, and
    // what the service says of it is that key's status and notice.
    void aKeyReplacedBeforeTheCycleIsThatCyclesKey()
    {
        EngineTest f;
        f.writeSettings("[apis]\nhome=k1\n");
        f.makeEngine();
        f.engine->LoadSettings();
        f.engine->start();
        QCOMPARE(f.fetcher.waitingPath(), QByteArray("/addr"));
        bool added = false;
        f.engine->addKey(QStringLiteral("home"), QStringLiteral("k2"),
            [&](const std::optional<TarnwickError>& error) { added = !error; });
        QVERIFY(waitFor(added));
        f.engine->tick();
        QSignalSpy notices(f.engine.get(), &Engine::notice);
        f.fetcher.finish("198.51.100.1");
        QTRY_COMPARE(f.fetcher.waitingPath(), QByteArray("/sync/k2"));
        f.fetcher.finish(DownloadOutcome::refused(401, QStringLiteral("Unauthorized")));
        f.answerUntilIdle();
        QCOMPARE(f.engine->status().mark(QStringLiteral("home")), StatusBook::Mark::Refused);
        QCOMPARE(notices.size(), 1);
        QVERIFY(f.engine->status().lastCycleFailed());
    }

    // The start sequence: the address and the keys, then started; with no
    // key the label asks for one.
    void startSequence_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("label");
        QTest::newRow("first start") << QByteArray() << noKeysHint;
        QTest::newRow("no keys") << QByteArray("[apis]\n") << noKeysHint;
        QTest::newRow("a key") << QByteArray("[apis]\nhome=k1\n")
                               << QStringLiteral("Current IP: 198.51.100.1");
    }
    void startSequence()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, label);
        EngineTest f;
        if (!settings.isEmpty())
            f.writeSettings(settings);
        f.start();
        QCOMPARE(f.engine->currentIpText(), label);
        QVERIFY(QFile::exists(f.settingsPath));
        QVERIFY(f.timer()->isActive());
    }

    // The service switch stops the timer and drops a tick that waits; work
    // already running ends; switching on keeps a running period.
    void serviceSwitch()
    {
        EngineTest f;
        f.writeSettings("[configuration]\nservice=0\nminimize=1\n[apis]\nhome=k1\n");
        f.start();
        QVERIFY(!f.timer()->isActive());
        QVERIFY(!f.engine->switches().service);

        f.engine->saveSwitches(Switches { true, true });
        QVERIFY(f.timer()->isActive());
        f.fetcher.paths.clear();
        f.engine->tick();
        f.engine->tick();
        f.engine->saveSwitches(Switches { false, true });
        f.answerUntilIdle();
        QCOMPARE(f.fetcher.paths, (Paths { "/sync/k1", "/addr" }));
        QVERIFY(!f.timer()->isActive());

        QFile file(f.settingsPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith("[configuration]\nservice=0\nminimize=1\n"));
    }

    // A tick while the system says there is no network sends nothing; the
    // keys wait for the network (no failure), and go once it is back.
    void offlineTickWaitsForTheNetwork()
    {
        EngineTest f;
        f.config.syncIntervalMs = 20;
        f.config.networkSettleMs = 3000;
        f.writeSettings("[apis]\nhome=k1\n");
        f.start();
        f.fetcher.paths.clear();
        f.events.setNetwork(SystemEvents::Network::Disconnected);
        QTRY_COMPARE(
            f.engine->status().rowText(QStringLiteral("home")), QStringLiteral("Waiting for the network"));
        QVERIFY(f.fetcher.paths.isEmpty());
        QVERIFY(!f.engine->status().lastCycleFailed());

        f.engine->saveSwitches(Switches { false, true });
        f.events.setNetwork(SystemEvents::Network::Online);
        f.alarm.advance(3000);
        QTest::qWait(100);
        QVERIFY2(f.fetcher.paths.isEmpty(), "the service switch rules all");

        f.engine->saveSwitches(Switches { true, true });
        QTRY_COMPARE(f.fetcher.waitingPath(), QByteArray("/sync/k1"));
    }

    // A tick held for the network while a cycle runs leaves that cycle's
    // outcomes alone: a key refused just before the network went stays failed.
    void aHeldTickKeepsTheRunningCycleOutcomes()
    {
        EngineTest f;
        f.writeSettings("[apis]\nhome=k1\n");
        f.start();
        QSignalSpy notices(f.engine.get(), &Engine::notice);
        f.engine->tick();
        f.fetcher.finish(DownloadOutcome::refused(401, QStringLiteral("Unauthorized")));
        QTRY_COMPARE(f.fetcher.waitingPath(), QByteArray("/addr"));
        f.events.setNetwork(SystemEvents::Network::Disconnected);
        // The timer falls due meanwhile, a few times.
        f.timer()->start(10);
        QTest::qWait(100);
        f.timer()->start(300000);
        f.events.setNetwork(SystemEvents::Network::Online);
        f.fetcher.finish("198.51.100.1");
        QTRY_VERIFY(!f.engine->isCycleBusy());
        QVERIFY(f.engine->status().lastCycleFailed());
        QVERIFY(f.engine->status()
                    .rowText(QStringLiteral("home"))
                    .startsWith(QStringLiteral("Refused by the service at")));
        QCOMPARE(notices.size(), 1);
    }

    // Keys that stop working and a key that works again in one cycle: two
    // notices, so that the window's cut of a long first one cannot take the
    // second with it.
    void stoppedAndRecoveredAreToldApart()
    {
        EngineTest f;
        f.writeSettings("[apis]\nhome=k1\noffice=k2\ncabin=k3\n");
        f.start();
        // Each cycle the user's, so that a key refused before is sent too.
        const auto cycle = [&f](const QList<DownloadOutcome>& outcomes) {
            f.engine->updateNow();
            for (const DownloadOutcome& outcome : outcomes) {
                QTRY_VERIFY(!f.fetcher.waitingPath().isEmpty());
                f.fetcher.finish(outcome);
            }
            QTRY_COMPARE(f.fetcher.waitingPath(), QByteArray("/addr"));
            f.fetcher.finish("198.51.100.1");
            QTRY_VERIFY(!f.engine->isCycleBusy());
        };
        const DownloadOutcome refused = DownloadOutcome::refused(401, QStringLiteral("Unauthorized"));
        cycle({ refused, DownloadOutcome::answered({}), DownloadOutcome::answered({}) });
        QSignalSpy notices(f.engine.get(), &Engine::notice);
        cycle({ DownloadOutcome::answered({}), refused, refused });
        QCOMPARE(notices.size(), 2);
        QVERIFY(notices.at(0).at(0).toString().startsWith(QStringLiteral("2 API keys do not work:")));
        QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("The API key home works again"));
    }

    // A key the service refuses waits its turn while the others go on, and
    // "Update now" sends it; an answer that asks to wait holds every
    // request, "Update now" included, and the cycle goes out when it ends.
    void refusedKeysWaitAndTheServiceIsLeftAlone()
    {
        using Mark = StatusBook::Mark;
        EngineTest f;
        f.writeSettings("[apis]\nhome=k1\noffice=k2\n");
        f.start();
        const StatusBook& status = f.engine->status();
        f.fetcher.paths.clear();
        f.engine->tick();
        f.fetcher.finish(DownloadOutcome::refused(401, QStringLiteral("Unauthorized")));
        f.answerUntilIdle();
        f.cycle();
        QCOMPARE(f.fetcher.paths, (Paths { "/sync/k1", "/sync/k2", "/addr", "/sync/k2", "/addr" }));
        QCOMPARE(status.mark(QStringLiteral("home")), Mark::Refused);
        QCOMPARE(status.mark(QStringLiteral("office")), Mark::Updated);

        f.fetcher.paths.clear();
        f.engine->updateNow();
        QTRY_COMPARE(f.fetcher.waitingPath(), QByteArray("/sync/k1"));
        f.fetcher.finish(
            DownloadOutcome::refused(429, QStringLiteral("Too Many Requests"), QStringLiteral("1")));
        QTRY_VERIFY(!f.engine->isCycleBusy());
        QCOMPARE(f.fetcher.paths, (Paths { "/sync/k1" }));
        QCOMPARE(status.mark(QStringLiteral("office")), Mark::Waiting);
        QVERIFY(status.rowText(QStringLiteral("office"))
                    .startsWith(QStringLiteral("The service asked to wait until ")));
        QVERIFY(status.trayLine(true, 2).startsWith(QStringLiteral("The service asked to wait until ")));

        f.engine->tick();
        f.engine->updateNow();
        QVERIFY(!f.fetcher.waiting());
        QVERIFY(
            status.trayLine(true, 2).contains(QStringLiteral("\nUpdate now: the next request goes out at ")));
        QTRY_VERIFY_WITH_TIMEOUT(f.fetcher.waiting(), 3000);
        f.answerUntilIdle();
        QCOMPARE(f.fetcher.paths, (Paths { "/sync/k1", "/sync/k1", "/sync/k2", "/addr" }));
        QCOMPARE(status.mark(QStringLiteral("home")), Mark::Updated);
        QVERIFY(!status.trayLine(true, 2).startsWith(QStringLiteral("The service asked")));
    }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
