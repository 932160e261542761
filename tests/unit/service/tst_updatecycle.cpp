/*
 * Drives UpdateCycle against a FakeFetcher in which each request stays pending until the test
 * finishes it, so the order of requests can be checked step by step. init builds a fresh cycle for
 * each test, and its prepare callback counts its calls and answers at once with targets made from
 * m_keys, marking those listed in m_deferred. The address and announce signals are logged into
 * m_events in the order they are emitted. A test sets the keys, ticks, answers the pending
 * requests one at a time, often through answerAll, and then compares the recorded request paths,
 * the logged events and the idle signals. Some tests build their own cycle on the same fetcher to
 * control when the targets arrive.
 */
#include "service/updatecycle.h"
#include "support/fakefetcher.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using Paths = QList<QByteArray>;
using Answers = QList<QByteArray>;

namespace {

// Each key becomes a target named "name-" plus the key, and only an empty key gets "empty" as its
// third field. The sequence rows show that such empty-key targets send no sync request, yet they
// still appear in the cycle's list of names.
QList<SyncTarget> targetsFor(const QStringList& keys)
{
    QList<SyncTarget> targets;
    for (const QString& key : keys)
        targets << SyncTarget { QStringLiteral("name-") + key, key,
            key.isEmpty() ? QStringLiteral("empty") : QString() };
    return targets;
}

} // namespace

// The rules of the cycle, with the network in the test's hand: every request
// waits until the test ends it, so no test sleeps or looks at a clock.
class TestUpdateCycle : public QObject
{
    Q_OBJECT
private:
    FakeFetcher m_fetcher;
    QStringList m_keys;
    // Keys the service refused lately: the cycle passes over them.
    QStringList m_deferred;
    // Counts calls of the prepare callback, that is, cycles that asked for targets;
    // ticksDuringCycle expects one per cycle actually run.
    int m_prepared = 0;
    // Held by pointer so init can build a new cycle for each test and destroyedDuringCycle can
    // delete it while a request is still pending.
    std::unique_ptr<UpdateCycle> m_cycle;
    // What the window would see, in order: "addr <answer>" and "announce".
    QStringList m_events;

    // Answers every request in turn: a sync request with the next of
    // syncAnswers, an address request with "198.51.100.<n>".
    void answerAll(const Answers& syncAnswers)
    {
        // Separate counters: sync answers are taken from the list in request order, and address
        // answers are numbered from one. An index past the end of syncAnswers yields an empty
        // QByteArray from value(), so answerAll({}) answers every sync request with empty text.
        qsizetype nextSync = 0;
        int nextAddress = 1;
        // Finishing one request can make the cycle issue the next, so the loop runs until nothing
        // is pending rather than over a fixed count.
        while (m_fetcher.waiting()) {
            if (m_fetcher.waitingPath() == "/addr")
                m_fetcher.finish(QByteArray("198.51.100.") + QByteArray::number(nextAddress++) + "\n");
            else
                m_fetcher.finish(syncAnswers.value(nextSync++));
        }
    }

private slots:
    void init()
    {
        // A new fetcher also clears the paths recorded by the previous test.
        m_fetcher = FakeFetcher();
        m_keys.clear();
        m_deferred.clear();
        m_events.clear();
        m_prepared = 0;
        // The prepare callback calls ready before returning, so the targets arrive within tick();
        // keysPreparedLater covers a callback that answers later.
        m_cycle = std::make_unique<UpdateCycle>(
            m_fetcher,
            [this](const UpdateCycle::Ready& ready) {
                ++m_prepared;
                QList<SyncTarget> targets = targetsFor(m_keys);
                for (SyncTarget& target : targets)
                    target.deferred = m_deferred.contains(target.key);
                ready(targets);
            },
            QStringLiteral("https://127.0.0.1:1"));
        connect(m_cycle.get(), &UpdateCycle::addressRefreshed, this,
            [this](const QString& answer) { m_events << QStringLiteral("addr ") + answer; });
        connect(m_cycle.get(), &UpdateCycle::announceAddress, this,
            [this] { m_events << QStringLiteral("announce"); });
    }
    // The cycle is destroyed after each test, while m_fetcher, a member, lives on until the next
    // init replaces it.
    void cleanup() { m_cycle.reset(); }

    void sequence_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<Paths>("paths");
        QTest::addColumn<QStringList>("events");

        // With no keys there are no requests and no events, yet sequence still expects exactly one
        // idle signal.
        QTest::newRow("empty list: nothing") << QStringList() << Answers() << Paths() << QStringList();
        // An empty answer is not announced: the only address request is the one that closes the
        // cycle.
        QTest::newRow("one key, empty answer")
            << QStringList { "k1" } << Answers { "" } << Paths { "/sync/k1", "/addr" }
            << QStringList { "addr 198.51.100.1" };
        QTest::newRow("blank answer counts as empty")
            << QStringList { "k1" } << Answers { " \r\n\t" } << Paths { "/sync/k1", "/addr" }
            << QStringList { "addr 198.51.100.1" };
        // Each non-empty answer is followed by an address request and then an announce, and the
        // cycle ends with one more address request. Here two answers plus the closing request give
        // three addresses, numbered one to three.
        QTest::newRow("two keys, both answer") << QStringList { "k1", "k2" } << Answers { "ok\n", "x" }
                                               << Paths { "/sync/k1", "/addr", "/sync/k2", "/addr", "/addr" }
                                               << QStringList { "addr 198.51.100.1", "announce",
                                                      "addr 198.51.100.2", "announce", "addr 198.51.100.3" };
        // The two empty keys send nothing. k1's empty answer adds no address request, while k2's
        // answer "yes" adds one together with its announce, and then the closing request follows.
        QTest::newRow("empty key and unreadable entry skipped")
            << QStringList { "k1", "", "", "k2" } << Answers { "", "yes" }
            << Paths { "/sync/k1", "/sync/k2", "/addr", "/addr" }
            << QStringList { "addr 198.51.100.1", "announce", "addr 198.51.100.2" };
        // Even with every target skipped, the closing address request is still made.
        QTest::newRow("only skipped entries: the address still")
            << QStringList { "" } << Answers() << Paths { "/addr" } << QStringList { "addr 198.51.100.1" };
    }
    void sequence()
    {
        QFETCH(QStringList, keys);
        QFETCH(Answers, answers);
        QFETCH(Paths, paths);
        QFETCH(QStringList, events);
        m_keys = keys;
        // The spy is created before tick so that an idle emitted within tick is counted too.
        QSignalSpy idle(m_cycle.get(), &UpdateCycle::idle);

        m_cycle->tick();
        answerAll(answers);
        QCOMPARE(m_fetcher.paths, paths);
        QCOMPARE(m_events, events);
        // A whole cycle, with every request answered, emits idle exactly once and leaves the cycle
        // not busy.
        QCOMPARE(idle.size(), 1);
        QVERIFY(!m_cycle->isBusy());
    }

    // The path the service receives for a key: the key is one path segment,
    // whatever it holds.
    void syncPath_data()
    {
        // Letters, digits and the marks - . _ ~ pass unchanged, and every other byte of the key's
        // UTF-8 form is percent-encoded. The percent sign is encoded too, so "%41" reaches the
        // service literally. A key of exactly "." or ".." sends no sync request at all, while
        // longer dot runs and dots inside a key are sent as they are.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("letters and digits") << "AbC123xyz0" << QByteArray("/sync/AbC123xyz0");
        QTest::newRow("unreserved marks") << "a-b.c_d~e" << QByteArray("/sync/a-b.c_d~e");
        QTest::newRow("equals sign") << "a=b" << QByteArray("/sync/a%3Db");
        QTest::newRow("slash") << "a/b" << QByteArray("/sync/a%2Fb");
        QTest::newRow("question mark") << "a?b=1" << QByteArray("/sync/a%3Fb%3D1");
        QTest::newRow("hash") << "a#b" << QByteArray("/sync/a%23b");
        QTest::newRow("percent") << "a%41b%" << QByteArray("/sync/a%2541b%25");
        QTest::newRow("space") << "a b " << QByteArray("/sync/a%20b%20");
        QTest::newRow("plus, ampersand, semicolon") << "+&;" << QByteArray("/sync/%2B%26%3B");
        QTest::newRow("two dots: not sent") << ".." << QByteArray();
        QTest::newRow("one dot: not sent") << "." << QByteArray();
        QTest::newRow("three dots") << "..." << QByteArray("/sync/...");
        QTest::newRow("dots inside") << "a..b" << QByteArray("/sync/a..b");
        // The slash is encoded, so "../addr" stays one segment under /sync.
        QTest::newRow("dot-dot-slash") << "../addr" << QByteArray("/sync/..%2Faddr");
        QTest::newRow("backslash and quote") << "a\\\"b" << QByteArray("/sync/a%5C%22b");
        QTest::newRow("non-ASCII letters") << "cléЖ" << QByteArray("/sync/cl%C3%A9%D0%96");
        QTest::newRow("control character") << "a\tb" << QByteArray("/sync/a%09b");
    }
    void syncPath()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, path);
        m_keys = QStringList { key };
        m_cycle->tick();
        answerAll({});
        // An empty path in the data means the key sent nothing, which leaves only the closing
        // address request.
        const Paths expected = path.isEmpty() ? Paths { "/addr" } : Paths { path, "/addr" };
        QCOMPARE(m_fetcher.paths, expected);
    }

    // Ticks that fall due while a cycle runs: one waits, the rest are
    // dropped, and the next cycle starts only when the first has ended, on a
    // snapshot of its own.
    void ticksDuringCycle()
    {
        m_keys = QStringList { "k1" };
        QSignalSpy idle(m_cycle.get(), &UpdateCycle::idle);
        m_cycle->tick();
        // These ticks arrive while /sync/k1 is still pending, and no request goes out for them.
        for (int i = 0; i < 3; ++i)
            m_cycle->tick();
        QCOMPARE(m_fetcher.paths, Paths { "/sync/k1" });
        // Changing the keys now shows that the waiting cycle takes its targets when it starts, not
        // when its tick arrived.
        m_keys = QStringList { "k2" };

        // Ending the first cycle's sync request leads next to an address request, and the second
        // cycle waits until that one ends too.
        m_fetcher.finish();
        QCOMPARE(m_fetcher.waitingPath(), QByteArray("/addr"));
        m_fetcher.finish("198.51.100.1");
        // The waiting tick starts the second cycle as soon as the first ends, and no idle is
        // emitted between the two.
        QCOMPARE(m_fetcher.waitingPath(), QByteArray("/sync/k2"));
        QCOMPARE(idle.size(), 0);
        answerAll({});
        QCOMPARE(m_fetcher.paths, (Paths { "/sync/k1", "/addr", "/sync/k2", "/addr" }));
        QCOMPARE(idle.size(), 1);
        // Four ticks give two prepare calls: the first tick ran, one tick waited, and the other
        // two were dropped.
        QCOMPARE(m_prepared, 2);
    }

    // The start-up address request holds a tick back the same way; a tick
    // dropped with the stopped timer does not start a cycle afterwards.
    void tickDuringAddressRequest_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<Paths>("paths");
        QTest::newRow("waits") << false << Paths { "/addr", "/sync/k1", "/addr" };
        QTest::newRow("timer stopped meanwhile") << true << Paths { "/addr" };
    }
    void tickDuringAddressRequest()
    {
        QFETCH(bool, dropped);
        QFETCH(Paths, paths);
        m_keys = QStringList { "k1" };
        bool startDone = false;
        // refreshAddress sends an address request on its own, and its callback runs once that
        // request ends.
        m_cycle->refreshAddress([&] { startDone = true; });
        // This tick arrives while the address request is pending, so it waits for it.
        m_cycle->tick();
        // dropWaitingTick discards the waiting tick, so no cycle follows the address request.
        if (dropped)
            m_cycle->dropWaitingTick();
        answerAll({});
        // The start-up callback runs whether or not the tick was dropped.
        QVERIFY(startDone);
        QCOMPARE(m_fetcher.paths, paths);
        QVERIFY(!m_cycle->isBusy());
    }

    // A cycle whose keys come later (the keyring asked again) counts as
    // running from its tick: a second tick meanwhile waits.
    void keysPreparedLater()
    {
        UpdateCycle::Ready later;
        // A cycle of its own whose prepare callback only stores ready, so the targets come when
        // the test calls it.
        UpdateCycle cycle(
            m_fetcher, [&](const UpdateCycle::Ready& ready) { later = ready; },
            QStringLiteral("https://127.0.0.1:1"));
        cycle.tick();
        // The cycle is busy from the tick on, though no target exists yet.
        QVERIFY(cycle.isBusy());
        cycle.tick();
        // The second tick sends nothing, because it waits for the first cycle.
        QVERIFY(m_fetcher.paths.isEmpty());
        // std::exchange empties later, so the check below shows that the second cycle called
        // prepare anew.
        auto first = std::exchange(later, {});
        first(targetsFor({ "k1" }));
        answerAll({});
        // The second cycle asks for its targets only after every request of the first cycle has
        // been answered.
        QVERIFY(later);
        later(targetsFor({ "k2" }));
        answerAll({});
        QCOMPARE(m_fetcher.paths, (Paths { "/sync/k1", "/addr", "/sync/k2", "/addr" }));
    }

    // A request that failed is no answer: nothing is announced, the next key
    // goes on, and every key's outcome is reported by its name.
    void failuresAreReportedNotAnnounced()
    {
        m_keys = QStringList { "k1", "", "k2" };
        QStringList synced;
        QStringList finished;
        connect(m_cycle.get(), &UpdateCycle::keySynced, this,
            [&](const QString& name, const DownloadOutcome& outcome) {
                synced << name + QLatin1Char(' ') + QString::number(int(outcome.kind()));
            });
        connect(m_cycle.get(), &UpdateCycle::cycleFinished, this,
            [&](const QStringList& names) { finished = names; });
        m_cycle->tick();
        // k1's sync request is refused with a status, k2's is cut short, and the closing address
        // request stalls; the empty key between them sends nothing.
        m_fetcher.finish(DownloadOutcome::refused(500, QStringLiteral("Internal Server Error")));
        m_fetcher.finish(DownloadOutcome::cutShort());
        m_fetcher.finish(DownloadOutcome::stalled(20000, false));
        QCOMPARE(m_fetcher.paths, (Paths { "/sync/k1", "/sync/k2", "/addr" }));
        // The failed address request still emits addressRefreshed, with empty text, and no
        // announce follows.
        QCOMPARE(m_events, QStringList { "addr " });
        // keySynced reports each key that sent a request, by its name and the outcome's kind as an
        // integer; the empty-key target gets no report.
        QCOMPARE(synced, (QStringList { "name-k1 2", "name-k2 3" }));
        // cycleFinished lists every target name in order, the skipped empty key included.
        QCOMPARE(finished, (QStringList { "name-k1", "name-", "name-k2" }));
    }

    // A key refused lately is passed over without a word; an answer that
    // asks to wait holds the rest of the cycle, the address included, and
    // names each key it holds.
    void passedOverAndHeld_data()
    {
        QTest::addColumn<QStringList>("deferred");
        QTest::addColumn<int>("holdAfter"); // requests answered before the hold, -1 none
        QTest::addColumn<Paths>("paths");
        QTest::addColumn<QStringList>("held");
        // k2 is deferred, so it sends nothing, and keySkipped is not emitted for it.
        QTest::newRow("a deferred key")
            << QStringList { "k2" } << -1 << Paths { "/sync/k1", "/sync/k3", "/addr" } << QStringList();
        QTest::newRow("held after the first key")
            << QStringList() << 1 << Paths { "/sync/k1" } << QStringList { "name-k2", "name-k3" };
        // With k2 deferred, k1 and k3 are answered and answered then reaches 2. The hold therefore
        // falls on the closing address only, and no key is named.
        QTest::newRow("held after the last key: no address")
            << QStringList { "k2" } << 2 << Paths { "/sync/k1", "/sync/k3" } << QStringList();
        // holdAfter 0 holds at once, so nothing is requested and all three keys are named.
        QTest::newRow("held from the start")
            << QStringList() << 0 << Paths() << QStringList { "name-k1", "name-k2", "name-k3" };
    }
    void passedOverAndHeld()
    {
        QFETCH(QStringList, deferred);
        QFETCH(int, holdAfter);
        QFETCH(Paths, paths);
        QFETCH(QStringList, held);
        m_keys = QStringList { "k1", "k2", "k3" };
        m_deferred = deferred;
        int answered = 0;
        // The hold is checked before each key and before the closing address. answered is raised
        // before each finish, so with holdAfter 1 the check after k1's answer sees 1 and holds k2
        // and k3.
        m_cycle->setHeld([&] { return holdAfter >= 0 && answered >= holdAfter; });
        QStringList heldNames;
        QStringList finished;
        connect(m_cycle.get(), &UpdateCycle::keyHeld, this, [&](const QString& name) { heldNames << name; });
        // A deferred key must be passed over silently, so a keySkipped signal fails the test in
        // any row.
        connect(m_cycle.get(), &UpdateCycle::keySkipped, this,
            [](const QString& name) { QFAIL(qPrintable(name + QStringLiteral(" skipped"))); });
        connect(m_cycle.get(), &UpdateCycle::cycleFinished, this,
            [&](const QStringList& names) { finished = names; });
        QSignalSpy idle(m_cycle.get(), &UpdateCycle::idle);
        m_cycle->tick();
        while (m_fetcher.waiting()) {
            ++answered;
            m_fetcher.finish(QByteArray());
        }
        QCOMPARE(m_fetcher.paths, paths);
        QCOMPARE(heldNames, held);
        // cycleFinished names all three targets even when some were deferred or held.
        QCOMPARE(finished, (QStringList { "name-k1", "name-k2", "name-k3" }));
        // A held cycle still ends with exactly one idle.
        QCOMPARE(idle.size(), 1);
    }

    void destroyedDuringCycle()
    {
        m_keys = QStringList { "k1" };
        m_cycle->tick();
        // The cycle is destroyed while /sync/k1 is still pending.
        m_cycle.reset();
        // Ending the request afterwards issues nothing further, and no address request follows.
        m_fetcher.finish("ok");
        QCOMPARE(m_fetcher.paths, Paths { "/sync/k1" });
        QVERIFY(!m_fetcher.waiting());
    }
};

QTEST_GUILESS_MAIN(TestUpdateCycle)
#include "tst_updatecycle.moc"
