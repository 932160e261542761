#include "engine/engine.h"
#include "enginetest.h"
#include "support/memorysecretstore.h"

#include <QSignalSpy>
#include <QTest>

// The engine over the Linux keyring (in memory here): keys it holds back
// while unreachable, locked or unanswered, and asked again.
class TestLinuxEngine : public QObject
{
    Q_OBJECT
private slots:
    // Keys stored before the keyring was up come back with it: the first
    // cycle after it can be reached sends them, with no restart.
    void keysComeBackWithTheKeyring()
    {
        EngineTest f;
        f.writeSettings(
            "[apis]\n" + entry("home", protectWith(f.store, QStringLiteral("k1"))) + "clear=k2\n");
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
        EngineTest f;
        const QString value = protectWith(f.store, QStringLiteral("k"));
        QByteArray file = "[apis]\n";
        for (int i = 0; i < count; ++i)
            file += entry(QByteArray("k" + QByteArray::number(i)).constData(), value);
        f.writeSettings(file);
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
        EngineTest f;
        f.config.keyringWaitMs = 100;
        f.writeSettings(
            "[apis]\n" + entry("home", protectWith(f.store, QStringLiteral("k1"))) + "clear=k2\n");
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
        EngineTest f;
        f.config.keyringWaitMs = 100;
        f.writeSettings(
            "[apis]\n" + entry("home", protectWith(f.store, QStringLiteral("k1"))) + "clear=k2\n");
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
        EngineTest f;
        MemorySecretStore elsewhere;
        f.writeSettings(
            "[apis]\n" + entry("home", protectWith(foreign ? elsewhere : f.store, QStringLiteral("k1"))));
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
        EngineTest f;
        MemorySecretStore elsewhere;
        f.writeSettings("[apis]\n" + entry("home", protectWith(f.store, QStringLiteral("k1")))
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

    // Adding a key while the keyring takes its time: nothing waits inside
    // the call, and the key is in the list once it answers.
    void addWaitsForTheKeyring()
    {
        EngineTest f;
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

    void addFailsWithoutKeyring()
    {
        EngineTest f;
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

QTEST_GUILESS_MAIN(TestLinuxEngine)
#include "tst_linuxengine.moc"
