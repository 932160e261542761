#include "engine/engine.h"
#include "settings/linuxkeyprotection.h"
#include "support/fakefetcher.h"
#include "support/fakesystemevents.h"
#include "support/keysteps.h"
#include "support/manualalarm.h"
#include "support/memorysecretstore.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using Paths = QList<QByteArray>;

namespace {

const QString noKeysHint = QStringLiteral("Current IP: add API key to get started...");

// The engine on a settings file in a temporary folder, a keyring in memory
// and the network in the test's hand.
struct EngineFixture
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("tarnwick.ini"));
    AppConfig config = AppConfig::forPublisher(
        QStringLiteral("tarnwick.test"), QStringLiteral("https://127.0.0.1:1"), 300000);
    MemorySecretStore store;
    FakeFetcher fetcher;
    FakeSystemEvents events;
    ManualAlarm alarm;
    // A new protector with each engine, as with each start of the program.
    std::unique_ptr<LinuxKeyProtection> protector;
    std::unique_ptr<Engine> engine;

    void makeEngine()
    {
        engine.reset();
        protector = std::make_unique<LinuxKeyProtection>(store);
        engine = std::make_unique<Engine>(config, path, *protector, fetcher, events, alarm);
    }

    void write(const QByteArray& content) const
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // Makes the engine and runs its start sequence to its end, the address
    // answered with address.
    void start(const QByteArray& address = "198.51.100.1")
    {
        makeEngine();
        bool started = false;
        QObject::connect(engine.get(), &Engine::started, [&] { started = true; });
        engine->LoadSettings();
        engine->start();
        QCOMPARE(fetcher.waitingPath(), QByteArray("/addr"));
        fetcher.finish(address);
        QVERIFY(waitFor(started));
    }

    // Every request the cycle makes answered empty, the keyring's answers
    // waited for, until nothing runs.
    void answerUntilIdle()
    {
        QTRY_VERIFY(!engine->isCycleBusy() || fetcher.waiting());
        while (fetcher.waiting()) {
            fetcher.finish();
            QTRY_VERIFY(!engine->isCycleBusy() || fetcher.waiting());
        }
    }

    // One cycle from its tick to its end.
    void cycle()
    {
        engine->tick();
        answerUntilIdle();
    }

    QTimer* timer() const { return engine->findChild<QTimer*>(QStringLiteral("TimerAPI")); }
};

QByteArray entry(const char* name, const QString& storedValue)
{
    return QByteArray(name) + "=" + storedValue.toLatin1() + "\n";
}

} // namespace

class TestEngine : public QObject
{
    Q_OBJECT
private slots:
    // Keys stored before the keyring was up come back with it: the first
    // cycle after it can be reached sends them, with no restart.
    void keysComeBackWithTheKeyring()
    {
        EngineFixture f;
        f.write("[apis]\n" + entry("home", protectWith(f.store, QStringLiteral("k1"))) + "clear=k2\n");
        f.store.available = false;
        f.start();
        QCOMPARE(f.engine->keyRows(), (QStringList { "home=(cannot be read)", "clear=**" }));
        QVERIFY(f.engine->takeUnreadableWarning().contains(QStringLiteral("cannot be read now: home")));
        QVERIFY(f.engine->takeUnreadableWarning().isEmpty());

        // Asking again in vain changes nothing in the list, which is not shown anew.
        QSignalSpy keysChanged(f.engine.get(), &Engine::keysChanged);
        f.fetcher.paths.clear();
        f.cycle();
        QCOMPARE(f.fetcher.paths, (Paths { "/sync/k2", "/addr" }));
        QCOMPARE(keysChanged.size(), 0);

        f.store.available = true;
        f.fetcher.paths.clear();
        f.cycle();
        QCOMPARE(f.fetcher.paths, (Paths { "/sync/k1", "/sync/k2", "/addr" }));
        QVERIFY(!keysChanged.isEmpty());
        QCOMPARE(f.engine->keyRows(), (QStringList { "home=**", "clear=**" }));
    }

    // The warning about entries that cannot be read names a few of them and
    // counts the rest: a list of thousands is no message a dialog can show.
    void unreadableWarningNamesAFew_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("listed");
        QTest::newRow("a few: all named") << 3 << QStringLiteral("cannot be read now: k0, k1, k2. ");
        QTest::newRow("ten: all named")
            << 10 << QStringLiteral("cannot be read now: k0, k1, k2, k3, k4, k5, k6, k7, k8, k9. ");
        QTest::newRow("thousands: ten named, the rest counted")
            << 3000
            << QStringLiteral("cannot be read now: k0, k1, k2, k3, k4, k5, k6, k7, k8, k9 and 2990 more. ");
    }
    void unreadableWarningNamesAFew()
    {
        QFETCH(int, count);
        QFETCH(QString, listed);
        EngineFixture f;
        const QString value = protectWith(f.store, QStringLiteral("k"));
        QByteArray file = "[apis]\n";
        for (int i = 0; i < count; ++i)
            file += entry(QByteArray("k" + QByteArray::number(i)).constData(), value);
        f.write(file);
        f.store.available = false;
        f.start();
        QCOMPARE(f.engine->keyNames().size(), count);
        const QString warning = f.engine->takeUnreadableWarning();
        QVERIFY2(warning.contains(listed), qPrintable(warning.left(300)));
        QVERIFY2(warning.size() < 400, qPrintable(QString::number(warning.size())));
    }

    // A keyring asked again that does not answer (an unlock prompt nobody
    // answers) holds the cycles only a while: the keys that open are sent,
    // the keyring is not asked again meanwhile, and its late answer counts
    // from the next cycle.
    void anUnansweredKeyringHoldsNoCycle()
    {
        EngineFixture f;
        f.config.keyringWaitMs = 100;
        f.write("[apis]\n" + entry("home", protectWith(f.store, QStringLiteral("k1"))) + "clear=k2\n");
        f.store.available = false;
        f.start();
        f.store.available = true;
        f.store.hold();
        f.store.reads.clear();
        f.fetcher.paths.clear();
        f.cycle();
        f.cycle();
        QCOMPARE(f.fetcher.paths, (Paths { "/sync/k2", "/addr", "/sync/k2", "/addr" }));
        QCOMPARE(f.store.reads.size(), 1);

        QSignalSpy keysChanged(f.engine.get(), &Engine::keysChanged);
        f.store.release();
        QVERIFY(keysChanged.wait());
        QCOMPARE(f.engine->keyRows(), (QStringList { "home=**", "clear=**" }));
        f.fetcher.paths.clear();
        f.cycle();
        QCOMPARE(f.fetcher.paths, (Paths { "/sync/k1", "/sync/k2", "/addr" }));
    }

    // The same at start: the list shows its entries after the wait, the
    // cycles go on without the keyring, and its answer completes the start.
    void aKeyringUnansweredAtStartHoldsNoCycle()
    {
        EngineFixture f;
        f.config.keyringWaitMs = 100;
        f.write("[apis]\n" + entry("home", protectWith(f.store, QStringLiteral("k1"))) + "clear=k2\n");
        f.store.hold();
        f.store.reads.clear();
        f.makeEngine();
        QSignalSpy started(f.engine.get(), &Engine::started);
        QSignalSpy keysChanged(f.engine.get(), &Engine::keysChanged);
        f.engine->LoadSettings();
        f.engine->start();
        f.fetcher.finish("198.51.100.1");
        QVERIFY(keysChanged.wait());
        QCOMPARE(f.engine->keyRows(), (QStringList { "home=(cannot be read)", "clear=**" }));

        f.fetcher.paths.clear();
        f.cycle();
        f.cycle();
        QCOMPARE(f.fetcher.paths, (Paths { "/sync/k2", "/addr", "/sync/k2", "/addr" }));
        QCOMPARE(f.engine->status().rowText(QStringLiteral("home")),
            QStringLiteral("Skipped: the keyring cannot be reached"));
        QCOMPARE(f.store.reads.size(), 1);
        QCOMPARE(started.size(), 0);

        f.store.release();
        QVERIFY(started.wait());
        QCOMPARE(f.engine->keyRows(), (QStringList { "home=**", "clear=**" }));
        f.fetcher.paths.clear();
        f.cycle();
        QCOMPARE(f.fetcher.paths, (Paths { "/sync/k1", "/sync/k2", "/addr" }));
    }

    // A keyring that answered but gave no key is asked once per start, not
    // at every cycle: a cancelled unlock prompt, or a master key this
    // keyring never had (another user's or computer's entry).
    void keyringAskedOncePerStart_data()
    {
        QTest::addColumn<bool>("foreign");
        QTest::newRow("unlock cancelled") << false;
        QTest::newRow("saved elsewhere") << true;
    }
    void keyringAskedOncePerStart()
    {
        QFETCH(bool, foreign);
        EngineFixture f;
        MemorySecretStore elsewhere;
        f.write("[apis]\n" + entry("home", protectWith(foreign ? elsewhere : f.store, QStringLiteral("k1"))));
        f.store.refusing = !foreign;
        f.store.reads.clear();
        f.start();
        for (int i = 0; i < 3; ++i)
            f.cycle();
        QCOMPARE(f.store.reads.size(), 1);
        QCOMPARE(f.fetcher.paths, (Paths { "/addr", "/addr", "/addr", "/addr" }));
    }

    // Keys a locked keyring held back at start are told as locked, not as
    // another computer's, and are used as soon as it is unlocked: when it
    // says so, or at the next cycle where it says nothing. While it stays
    // locked the cycles read nothing from it (a read would prompt); once
    // open, it is read once per master key, and a key that is truly
    // another computer's is told then, once, and kept.
    void keysHeldBackByALockedKeyring_data()
    {
        QTest::addColumn<bool>("told");
        QTest::newRow("the keyring says it was unlocked") << true;
        QTest::newRow("found unlocked at the next cycle") << false;
    }
    void keysHeldBackByALockedKeyring()
    {
        QFETCH(bool, told);
        EngineFixture f;
        MemorySecretStore elsewhere;
        f.write("[apis]\n" + entry("home", protectWith(f.store, QStringLiteral("k1")))
            + entry("away", protectWith(elsewhere, QStringLiteral("k2")))
            + entry("office", protectWith(f.store, QStringLiteral("k3"))) + "clear=k4\n");
        f.store.locked = true;
        f.store.reads.clear();
        f.start();
        QCOMPARE(f.engine->keyRows(),
            (QStringList {
                "home=(cannot be read)", "away=(cannot be read)", "office=(cannot be read)", "clear=**" }));
        QCOMPARE(f.engine->takeUnreadableWarning(),
            QStringLiteral("These API Keys cannot be read while the keyring is locked: home, away, office. "
                           "They are kept, and used as soon as the keyring is unlocked."));
        QCOMPARE(f.store.reads.size(), 1);

        f.fetcher.paths.clear();
        f.cycle();
        f.cycle();
        QCOMPARE(f.fetcher.paths, (Paths { "/sync/k4", "/addr", "/sync/k4", "/addr" }));
        QCOMPARE(f.engine->status().rowText(QStringLiteral("home")),
            QStringLiteral("Skipped: the keyring is locked"));
        QCOMPARE(f.store.reads.size(), 1);

        QSignalSpy keysChanged(f.engine.get(), &Engine::keysChanged);
        QSignalSpy unreadableChanged(f.engine.get(), &Engine::unreadableChanged);
        if (told) {
            f.store.unlock();
            QVERIFY(keysChanged.wait());
        } else {
            f.store.locked = false;
            f.cycle();
            QCOMPARE(keysChanged.size(), 1);
        }
        QCOMPARE(f.engine->keyRows(),
            (QStringList { "home=**", "away=(cannot be read)", "office=**", "clear=**" }));
        QCOMPARE(f.store.reads.size(), 3);
        QCOMPARE(unreadableChanged.size(), 1);
        QCOMPARE(f.engine->takeUnreadableWarning(),
            QStringLiteral("These API Keys cannot be read on this computer: away. They were saved by another "
                           "user or computer, or the keyring was reset; they are kept but not used. To use "
                           "them here, delete them and add them again."));
        QVERIFY(f.engine->takeUnreadableWarning().isEmpty());

        f.fetcher.paths.clear();
        f.cycle();
        f.store.unlock();
        f.cycle();
        QCOMPARE(f.fetcher.paths,
            (Paths {
                "/sync/k1", "/sync/k3", "/sync/k4", "/addr", "/sync/k1", "/sync/k3", "/sync/k4", "/addr" }));
        QCOMPARE(f.store.reads.size(), 3);
    }

    // A cycle sends what the list held when it started: a key deleted
    // while a request of the cycle runs is still sent, none is skipped. What
    // became of the deleted key is neither recorded nor told.
    void cycleWorksOnItsSnapshot()
    {
        EngineFixture f;
        f.write("[apis]\na=k1\nb=k2\nc=k3\n");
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
        EngineFixture f;
        f.write("[apis]\nhome=k1\n");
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
        EngineFixture f;
        if (!settings.isEmpty())
            f.write(settings);
        f.start();
        QCOMPARE(f.engine->currentIpText(), label);
        QVERIFY(QFile::exists(f.path));
        QVERIFY(f.timer()->isActive());
    }

    // The service switch stops the timer and drops a tick that waits; work
    // already running ends; switching on keeps a running period.
    void serviceSwitch()
    {
        EngineFixture f;
        f.write("[configuration]\nservice=0\nminimize=1\n[apis]\nhome=k1\n");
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

        QFile file(f.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith("[configuration]\nservice=0\nminimize=1\n"));
    }

    // Adding a key while the keyring takes its time: nothing waits inside
    // the call, and the key is in the list once it answers.
    void addWaitsForTheKeyring()
    {
        EngineFixture f;
        f.start();
        f.store.hold();
        bool added = false;
        f.engine->addKey(
            QStringLiteral("home"), QStringLiteral("k1"), [&](const std::optional<TarnwickError>& error) {
                QVERIFY(!error);
                added = true;
            });
        QVERIFY(f.engine->isChangingKeys());
        QTest::qWait(50);
        QVERIFY(!added);
        f.store.release();
        QVERIFY(waitFor(added));
        QVERIFY(!f.engine->isChangingKeys());
        QCOMPARE(f.engine->keyRows(), QStringList { "home=**" });
    }

    // A tick while the system says there is no network sends nothing; the
    // keys wait for the network (no failure), and go once it is back.
    void offlineTickWaitsForTheNetwork()
    {
        EngineFixture f;
        f.config.syncIntervalMs = 20;
        f.config.networkSettleMs = 3000;
        f.write("[apis]\nhome=k1\n");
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
        EngineFixture f;
        f.write("[apis]\nhome=k1\n");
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
        EngineFixture f;
        f.write("[apis]\nhome=k1\noffice=k2\ncabin=k3\n");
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
        EngineFixture f;
        f.write("[apis]\nhome=k1\noffice=k2\n");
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

    void addFailsWithoutKeyring()
    {
        EngineFixture f;
        f.start();
        f.store.available = false;
        std::optional<TarnwickError> failure;
        bool done = false;
        f.engine->addKey(
            QStringLiteral("home"), QStringLiteral("k1"), [&](const std::optional<TarnwickError>& error) {
                failure = error;
                done = true;
            });
        QVERIFY(waitFor(done));
        QVERIFY(failure);
        QVERIFY(failure->message().startsWith(QStringLiteral("The API Key was not saved")));
        QVERIFY(!f.engine->hasKeys());
    }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
