#include "service/statusbook.h"

#include <QTest>

using Health = StatusBook::Health;
using Healths = QList<StatusBook::KeyHealth>;

namespace {

const QDateTime at1405(QDate(2024, 3, 1), QTime(14, 5, 30));
const QDateTime at1410(QDate(2024, 3, 1), QTime(14, 10, 2));

const DownloadOutcome good = DownloadOutcome::answered(QStringLiteral("good 198.51.100.23"));
const DownloadOutcome unauthorized = DownloadOutcome::refused(401, QStringLiteral("Unauthorized"));
const DownloadOutcome untrusted
    = DownloadOutcome::certificateNotTrusted(QStringLiteral("api.example.org"), {});

// The notices' texts, a notice of keys that fail marked as such.
QStringList told(const QList<StatusBook::Notice>& notices)
{
    QStringList texts;
    for (const StatusBook::Notice& notice : notices)
        texts << (notice.failure ? QStringLiteral("failure: ") : QString()) + notice.text;
    return texts;
}

} // namespace

Q_DECLARE_METATYPE(StatusBook::Mark)

class TestStatusBook : public QObject
{
    Q_OBJECT
private slots:
    void notices_data()
    {
        QTest::addColumn<Healths>("before");
        QTest::addColumn<Healths>("now");
        QTest::addColumn<QStringList>("notices");

        const auto key = [](const char* name, Health health, const char* cause = "") {
            return StatusBook::KeyHealth { QString::fromUtf8(name), health, QString::fromUtf8(cause) };
        };
        QTest::newRow("ok to fail") << Healths { key("home", Health::Working) }
                                    << Healths { key("home", Health::Failing, "the cause") }
                                    << QStringList { "failure: The API key home stopped working: the cause" };
        QTest::newRow("fail to fail, even with another cause")
            << Healths { key("home", Health::Failing, "one cause") }
            << Healths { key("home", Health::Failing, "another cause") } << QStringList();
        QTest::newRow("fail to ok") << Healths { key("home", Health::Failing, "the cause") }
                                    << Healths { key("home", Health::Working) }
                                    << QStringList { "The API key home works again" };
        QTest::newRow("ok to ok") << Healths { key("home", Health::Working) }
                                  << Healths { key("home", Health::Working) } << QStringList();
        QTest::newRow("fail at the first cycle")
            << Healths()
            << Healths { key("home", Health::Failing, "the cause"), key("office", Health::Working) }
            << QStringList { "failure: The API key home does not work: the cause" };
        QTest::newRow("several failing at the first cycle: one notice")
            << Healths()
            << Healths { key("home", Health::Failing, "cause 1"), key("office", Health::Working),
                   key("cabin", Health::Failing, "cause 2") }
            << QStringList { "failure: 2 API keys do not work:\nhome: cause 1\ncabin: cause 2" };
        QTest::newRow("two keys failing together")
            << Healths { key("home", Health::Working), key("office", Health::Working) }
            << Healths { key("home", Health::Failing, "cause 1"), key("office", Health::Failing, "cause 2") }
            << QStringList { "failure: 2 API keys do not work:\nhome: cause 1\noffice: cause 2" };
        QTest::newRow("one fails as two recover")
            << Healths { key("home", Health::Working), key("office", Health::Failing, "x"),
                   key("cabin", Health::Failing, "y") }
            << Healths { key("home", Health::Failing, "cause"), key("office", Health::Working),
                   key("cabin", Health::Working) }
            << QStringList { "failure: The API key home stopped working: cause",
                   "2 API keys work again: office, cabin" };
        QTest::newRow("names match in any letter case")
            << Healths { key("Home", Health::Failing, "x") } << Healths { key("HOME", Health::Failing, "x") }
            << QStringList();
        QTest::newRow("a key not tried yet tells nothing")
            << Healths { key("home", Health::Failing, "x") } << Healths { key("home", Health::Unknown) }
            << QStringList();
    }
    void notices()
    {
        QFETCH(Healths, before);
        QFETCH(Healths, now);
        QFETCH(QStringList, notices);
        QCOMPARE(told(StatusBook::notices(before, now)), notices);
    }

    // What a row's mark, tooltip and accessible description say after each
    // kind of attempt.
    void rowText_data()
    {
        using Mark = StatusBook::Mark;
        // 0 none, 1 sync, 2 skipped, 3 waiting for the network, 4 refused with
        // its next try, 5 waiting for the service
        QTest::addColumn<int>("step");
        QTest::addColumn<DownloadOutcome>("outcome");
        QTest::addColumn<Mark>("mark");
        QTest::addColumn<QString>("text");
        QTest::newRow("not tried") << 0 << good << Mark::NotYet << "Not updated yet";
        QTest::newRow("answered") << 1 << good << Mark::Updated
                                  << "Updated at 14:05: the service answered \"good 198.51.100.23\"";
        QTest::newRow("empty answer") << 1 << DownloadOutcome::answered({}) << Mark::Updated
                                      << "Updated at 14:05: the service's answer was empty";
        QTest::newRow("refused")
            << 1 << unauthorized << Mark::Refused
            << "Refused by the service at 14:05: the service refused the request with HTTP 401 Unauthorized";
        QTest::newRow("refused, with its next try")
            << 4 << DownloadOutcome::refused(403, QStringLiteral("Forbidden")) << Mark::Refused
            << "Refused by the service at 14:05: the service refused the request with HTTP 403 Forbidden. "
               "Tried again at 14:10, or at once with Update now";
        QTest::newRow("another refusal is a failure")
            << 1 << DownloadOutcome::refused(500, QStringLiteral("Internal Server Error")) << Mark::Failed
            << "Failed at 14:05: the service refused the request with HTTP 500 Internal Server Error";
        QTest::newRow("not reached") << 1 << untrusted << Mark::Failed
                                     << "Failed at 14:05: the certificate of api.example.org is not trusted";
        QTest::newRow("skipped") << 2 << good << Mark::Failed << "Skipped: the keyring was not unlocked";
        QTest::newRow("waiting") << 3 << good << Mark::Waiting << "Waiting for the network";
        QTest::newRow("the service asked to wait")
            << 5 << good << Mark::Waiting << "The service asked to wait until 14:10";
    }
    void rowText()
    {
        QFETCH(int, step);
        QFETCH(DownloadOutcome, outcome);
        QFETCH(StatusBook::Mark, mark);
        QFETCH(QString, text);
        StatusBook book;
        const QString name = QStringLiteral("Home");
        if (step == 1)
            book.recordSync(name, outcome, at1405);
        if (step == 2)
            book.recordSkipped(name, QStringLiteral("the keyring was not unlocked"), at1405);
        if (step == 3)
            book.recordWaitingForNetwork(name, at1405);
        if (step == 4)
            book.recordSync(name, outcome, at1405, at1410);
        if (step == 5)
            book.recordWaitingForService(name, at1410, at1405);
        QCOMPARE(book.rowText(QStringLiteral("home")), text);
        QCOMPARE(book.mark(QStringLiteral("home")), mark);
    }

    // While the service asks to wait, the tray and the address label say
    // until when; after "Update now", the tray says when its request goes.
    void hold()
    {
        StatusBook book;
        book.recordAddress(good, at1405);
        book.setHold(at1410, false);
        QCOMPARE(book.trayLine(true, 2), QStringLiteral("The service asked to wait until 14:10"));
        QCOMPARE(
            book.addressText(), QStringLiteral("Fetched at 14:05\nThe service asked to wait until 14:10"));
        book.setHold(at1410, true);
        QCOMPARE(book.trayLine(true, 2),
            QStringLiteral(
                "The service asked to wait until 14:10\nUpdate now: the next request goes out at 14:10"));
        QCOMPARE(book.trayLine(false, 2), QStringLiteral("The service is stopped"));
        book.setHold(std::nullopt, true);
        QCOMPARE(book.trayLine(true, 2), QStringLiteral("No update yet"));
        QCOMPARE(book.addressText(), QStringLiteral("Fetched at 14:05"));
    }

    // A key's status keeps what its row tells, not the whole answer: a
    // service that answers every key with a page of tens of KiB (its home
    // page behind a redirect) would otherwise hold that page once per key,
    // hundreds of MiB with thousands of keys.
    void keepsNoWholeAnswers()
    {
        StatusBook book;
        constexpr int keys = 1000;
        const QString page(60 * 1024, u'x');
        qsizetype kept = 0;
        for (int i = 0; i < keys; ++i) {
            const QString name = QStringLiteral("k%1").arg(i);
            book.recordSync(name, DownloadOutcome::answered(page + QString::number(i)), at1405);
            kept += book.attempt(name).outcome->answer().size();
        }
        QVERIFY2(kept <= keys * 100, qPrintable(QStringLiteral("%1 characters kept").arg(kept)));
        QVERIFY(book.rowText(QStringLiteral("k7"))
                    .startsWith(QStringLiteral("Updated at 14:05: the service answered \"xxx")));
        QCOMPARE(book.attempt(QStringLiteral("k7")).outcome->kind(), DownloadOutcome::Kind::Answered);
    }

    // Three cycles as the window lives them: what the tray says, whether it
    // warns, and the notices, one per change of state and not one per cycle.
    void cycles()
    {
        StatusBook book;
        const QStringList names { QStringLiteral("home"), QStringLiteral("office") };
        QCOMPARE(book.trayLine(false, 2), QStringLiteral("The service is stopped"));
        QCOMPARE(book.trayLine(true, 0), QStringLiteral("No API keys yet"));
        QCOMPARE(book.trayLine(true, 2), QStringLiteral("No update yet"));
        QCOMPARE(book.addressText(), QString());
        QVERIFY(!book.lastCycleFailed());

        QStringList notices;
        for (int cycle = 0; cycle < 2; ++cycle) {
            book.startCycle();
            book.recordSync(names[0], unauthorized, at1405);
            book.recordSync(names[1], good, at1405);
            book.recordAddress(DownloadOutcome::answered(QStringLiteral("198.51.100.23")), at1405);
            notices += told(book.finishCycle(names, at1405));
            QVERIFY(book.lastCycleFailed());
            QCOMPARE(book.trayLine(true, 2), QStringLiteral("Last update 14:05: 1 of 2 keys failed"));
        }
        QCOMPARE(notices,
            QStringList {
                "failure: The API key home does not work: the service refused the request with HTTP 401 "
                "Unauthorized" });
        QCOMPARE(book.addressText(), QStringLiteral("Fetched at 14:05"));

        book.startCycle();
        book.recordSync(names[0], good, at1410);
        book.recordSync(names[1], good, at1410);
        book.recordAddress(DownloadOutcome::stalled(20000, false), at1410);
        QCOMPARE(told(book.finishCycle(names, at1410)), QStringList { "The API key home works again" });
        QCOMPARE(book.trayLine(true, 2),
            QStringLiteral("Last update 14:10: 2 keys updated, the address could not be fetched"));
        QCOMPARE(book.addressText(),
            QStringLiteral("The address could not be fetched at 14:10: no answer within 20 seconds"));
        QVERIFY(book.lastCycleFailed());

        // A clean cycle brings the all-clear back; a key deleted meanwhile is forgotten.
        book.startCycle();
        book.recordSync(names[1], good, at1410);
        book.recordAddress(DownloadOutcome::answered(QStringLiteral("198.51.100.23")), at1410);
        QCOMPARE(told(book.finishCycle({ names[1] }, at1410)), QStringList());
        QVERIFY(!book.lastCycleFailed());
        QCOMPARE(book.trayLine(true, 1), QStringLiteral("Last update 14:10: 1 key updated"));
        QCOMPARE(book.rowText(names[0]), QStringLiteral("Not updated yet"));

        // A skipped entry is a key that was not updated.
        book.startCycle();
        book.recordSkipped(names[0], QStringLiteral("the key is empty"), at1410);
        book.recordSync(names[1], good, at1410);
        QCOMPARE(told(book.finishCycle(names, at1410)),
            QStringList { QStringLiteral("failure: The API key home does not work: the key is empty") });
        QCOMPARE(book.trayLine(true, 2), QStringLiteral("Last update 14:10: 1 of 2 keys failed"));
        // The warning goes with the tray line: none once the service is
        // stopped or the last key deleted.
        QVERIFY(book.showsWarning(true, 2));
        QVERIFY(!book.showsWarning(false, 2));
        QVERIFY(!book.showsWarning(true, 0));
    }
};

QTEST_GUILESS_MAIN(TestStatusBook)
#include "tst_statusbook.moc"
