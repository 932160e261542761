#include "service/requestpace.h"

#include <QTest>

namespace {

constexpr qint64 interval = 300000;
const QDateTime start(QDate(2026, 12, 17), QTime(14, 0), Qt::UTC);

// One thing that happens to the pace, at a time counted from start.
struct Step
{
    qint64 atMs = 0;
    QString key; // empty: the address request
    // An HTTP status, 0 for a request that timed out, -1 for the key given anew.
    int status = 200;
    std::optional<QString> retryAfter = std::nullopt;
};
using Steps = QList<Step>;

Step answer(qint64 atMs, const char* key, int status, std::optional<QString> retryAfter = std::nullopt)
{
    return Step { atMs, QString::fromLatin1(key), status, std::move(retryAfter) };
}

DownloadOutcome outcomeOf(const Step& step)
{
    if (step.status == 0)
        return DownloadOutcome::stalled(20000, false);
    if (step.status >= 200 && step.status <= 299)
        return DownloadOutcome::answered(QStringLiteral("good"));
    return DownloadOutcome::refused(step.status, QStringLiteral("Reason"), step.retryAfter);
}

} // namespace

Q_DECLARE_METATYPE(Steps)

// When the service is asked again, from what it answered: the clock is the
// test's, every time given outright.
class TestRequestPace : public QObject
{
    Q_OBJECT
private slots:
    void schedule_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<qint64>("checkAtMs");
        QTest::addColumn<bool>("userAsked");
        // Of the keys a, b and c, those a cycle at checkAtMs sends.
        QTest::addColumn<QString>("due");
        // The end of the hold, counted from start; -1: no hold at checkAtMs.
        QTest::addColumn<qint64>("holdEndMs");

        const qint64 I = interval;
        const QString all = QStringLiteral("abc");
        const QString date = QStringLiteral("Thu, 17 Dec 2026 14:35:00 GMT");
        const qint64 at1435 = 35 * 60 * 1000;

        QTest::newRow("401: not sent at the next cycle")
            << Steps { answer(0, "a", 401) } << I << false << "bc" << qint64(-1);
        QTest::newRow("401: not after two intervals")
            << Steps { answer(0, "a", 401) } << 2 * I << false << "bc" << qint64(-1);
        QTest::newRow("401: again after three")
            << Steps { answer(0, "a", 401) } << 3 * I << false << all << qint64(-1);
        QTest::newRow("403 as 401") << Steps { answer(0, "a", 403) } << I << false << "bc" << qint64(-1);
        QTest::newRow("refused a moment after its tick: sent at the tick three intervals on")
            << Steps { answer(2500, "a", 401) } << 3 * I << false << all << qint64(-1);
        QTest::newRow("refused twice: not after five intervals")
            << Steps { answer(0, "a", 401), answer(3 * I, "a", 401) } << 8 * I << false << "bc" << qint64(-1);
        QTest::newRow("refused twice: after six")
            << Steps { answer(0, "a", 401), answer(3 * I, "a", 401) } << 9 * I << false << all << qint64(-1);
        QTest::newRow("refused three times: not after eleven")
            << Steps { answer(0, "a", 401), answer(3 * I, "a", 401), answer(9 * I, "a", 401) } << 20 * I
            << false << "bc" << qint64(-1);
        QTest::newRow("refused three times: after twelve")
            << Steps { answer(0, "a", 401), answer(3 * I, "a", 401), answer(9 * I, "a", 401) } << 21 * I
            << false << all << qint64(-1);
        QTest::newRow("refused four times: still every twelve") << Steps { answer(0, "a", 401),
            answer(3 * I, "a", 401), answer(9 * I, "a", 401), answer(21 * I, "a", 403) }
                                                                << 33 * I << false << all << qint64(-1);
        QTest::newRow("accepted again: every cycle")
            << Steps { answer(0, "a", 401), answer(3 * I, "a", 200) } << 4 * I << false << all << qint64(-1);
        QTest::newRow("a refused key's try that timed out keeps its pace")
            << Steps { answer(0, "a", 401), answer(3 * I, "a", 0) } << 5 * I << false << "bc" << qint64(-1);
        QTest::newRow("Update now sends a refused key at once")
            << Steps { answer(0, "a", 401) } << I << true << all << qint64(-1);
        QTest::newRow("a key given anew is sent at once")
            << Steps { answer(0, "a", 401), answer(60000, "a", -1) } << I << false << all << qint64(-1);
        QTest::newRow("several keys, several answers in one cycle")
            << Steps { answer(0, "a", 401), answer(1000, "b", 200), answer(2000, "c", 500) } << I << false
            << "bc" << qint64(-1);
        QTest::newRow("500: the rhythm holds")
            << Steps { answer(0, "a", 500) } << I << false << all << qint64(-1);
        QTest::newRow("timeout: the rhythm holds")
            << Steps { answer(0, "a", 0) } << I << false << all << qint64(-1);
        QTest::newRow("503 without Retry-After: no hold")
            << Steps { answer(0, "a", 503) } << qint64(1000) << false << all << qint64(-1);
        QTest::newRow("429 with seconds")
            << Steps { answer(0, "a", 429, "120") } << qint64(1000) << false << all << qint64(120000);
        QTest::newRow("429 with seconds: over when they pass")
            << Steps { answer(0, "a", 429, "120") } << qint64(120000) << false << all << qint64(-1);
        QTest::newRow("503 with seconds")
            << Steps { answer(0, "a", 503, " 90 ") } << qint64(1000) << false << all << qint64(90000);
        QTest::newRow("429 with a date")
            << Steps { answer(0, "a", 429, date) } << qint64(1000) << false << all << at1435;
        QTest::newRow("503 with a date of the obsolete forms")
            << Steps { answer(0, "a", 503, "Thursday, 17-Dec-26 14:35:00 GMT") } << qint64(1000) << false
            << all << at1435;
        QTest::newRow("429 with an asctime date") << Steps { answer(0, "a", 429, "Thu Dec 17 14:35:00 2026") }
                                                  << qint64(1000) << false << all << at1435;
        QTest::newRow("429 without Retry-After: six intervals")
            << Steps { answer(0, "a", 429) } << 5 * I << false << all << 6 * I;
        QTest::newRow("garbage Retry-After: one interval")
            << Steps { answer(0, "a", 429, "soon") } << qint64(1000) << false << all << I;
        QTest::newRow("negative Retry-After: one interval")
            << Steps { answer(0, "a", 429, "-5") } << qint64(1000) << false << all << I;
        QTest::newRow("Retry-After 0: one interval")
            << Steps { answer(0, "a", 503, "0") } << qint64(1000) << false << all << I;
        QTest::newRow("a date in the past: one interval")
            << Steps { answer(0, "a", 429, "Thu, 17 Dec 2026 13:00:00 GMT") } << qint64(1000) << false << all
            << I;
        QTest::newRow("a day and a second: a day") << Steps { answer(0, "a", 429, "86401") } << qint64(1000)
                                                   << false << all << RequestPace::longestHoldMs;
        QTest::newRow("a huge number: a day") << Steps { answer(0, "a", 429, "99999999999999999999999") }
                                              << qint64(1000) << false << all << RequestPace::longestHoldMs;
        QTest::newRow("a date next year: a day")
            << Steps { answer(0, "a", 429, "Fri, 17 Dec 2027 14:00:00 GMT") } << qint64(1000) << false << all
            << RequestPace::longestHoldMs;
        QTest::newRow("Update now during a hold: the hold holds")
            << Steps { answer(0, "a", 429, "600") } << qint64(60000) << true << all << qint64(600000);
        QTest::newRow("the address request asked to wait")
            << Steps { answer(0, "", 429, "60") } << qint64(1000) << false << all << qint64(60000);
        QTest::newRow("401 on the address: no hold, no key slowed")
            << Steps { answer(0, "", 401) } << I << false << all << qint64(-1);
        QTest::newRow("a refused key asked to wait is tried after the hold") << Steps { answer(0, "a", 401),
            answer(3 * I, "a", 429, "10") } << 4 * I << false << all << qint64(-1);
    }
    void schedule()
    {
        QFETCH(Steps, steps);
        QFETCH(qint64, checkAtMs);
        QFETCH(bool, userAsked);
        QFETCH(QString, due);
        QFETCH(qint64, holdEndMs);

        RequestPace pace(interval);
        for (const Step& step : steps) {
            const QDateTime at = start.addMSecs(step.atMs);
            if (step.status == -1)
                pace.forget(step.key);
            else if (step.key.isEmpty())
                pace.recordAddress(outcomeOf(step), at);
            else
                pace.recordSync(step.key.toUpper(), outcomeOf(step), at);
        }
        const QDateTime now = start.addMSecs(checkAtMs);
        QString sent;
        for (const QString key : { "a", "b", "c" }) {
            if (pace.isKeyDue(key, now, userAsked))
                sent += key;
        }
        QCOMPARE(sent, due);
        const std::optional<QDateTime> hold = pace.holdUntil(now);
        QCOMPARE(hold ? start.msecsTo(*hold) : qint64(-1), holdEndMs);
    }
};

QTEST_GUILESS_MAIN(TestRequestPace)
#include "tst_requestpace.moc"
