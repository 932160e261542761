#include "support/fakeservice.h"
#include "support/windowfixture.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <memory>

using Paths = QList<QByteArray>;

namespace {

QJsonObject body(const char* text)
{
    return QJsonObject { { QStringLiteral("body"), QString::fromUtf8(text) } };
}

QJsonArray addresses(int count)
{
    QJsonArray list;
    for (int i = 1; i <= count; ++i)
        list.append(body(QStringLiteral("198.51.100.%1\n").arg(i).toUtf8().constData()));
    return list;
}

QString closedServiceUrl()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort());
}

// The window against the fake service, with a settings file written by the
// test (keys in clear under [apis] are read as the keys themselves).
struct Window : WindowFixture
{
    // The text of lbCurrentIP each time the address was announced.
    QStringList announced;
    bool startFinished = false;
    QString labelAtStartFinished;

    Window(const QString& serviceUrl, const QString& caFile, int intervalMs, const QByteArray& settings)
        : WindowFixture(serviceUrl, intervalMs, caFile)
    {
        writeSettings(settings);
        create();
        QObject::connect(engine.get(), &Engine::announce, form.get(), [this] { announced << label(); });
        QObject::connect(form.get(), &TFormTarnwick::startSequenceFinished, form.get(), [this] {
            startFinished = true;
            labelAtStartFinished = label();
        });
    }
    QLabel* currentIp() const { return child<QLabel>("lbCurrentIP"); }
    QString label() const { return currentIp()->text(); }
};

const QByteArray switchedOn = "[configuration]\nservice=1\nminimize=1\n";
const QByteArray switchedOff = "[configuration]\nservice=0\nminimize=1\n";

} // namespace

class TestCycle : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_certs;
    std::unique_ptr<FakeService> m_service;

    std::unique_ptr<Window> window(int intervalMs, const QByteArray& settings)
    {
        return std::make_unique<Window>(m_service->baseUrl(), m_service->caFile(), intervalMs, settings);
    }

    static void verifyNoOverlap(const QList<LoggedRequest>& requests)
    {
        for (qsizetype i = 1; i < requests.size(); ++i)
            QVERIFY2(requests.at(i).start >= requests.at(i - 1).end, "requests overlap");
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(FakeService::makeCertificates(m_certs.path(), &error), qPrintable(error));
    }
    void init()
    {
        m_service = std::make_unique<FakeService>();
        FakeService::Options options;
        options.certDir = m_certs.path();
        QVERIFY2(m_service->start(options), qPrintable(m_service->errorString()));
    }
    void cleanup() { m_service.reset(); }

    // What the label shows once the start sequence is done; the window was
    // on screen before.
    void addressAtStart_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("label");
        QTest::newRow("address with line feed") << body("203.0.113.7\n") << "Current IP: 203.0.113.7";
        QTest::newRow("IPv6 address") << body(" 2001:db8::7\r\n") << "Current IP: 2001:db8::7";
        QTest::newRow("empty answer") << body("") << "Current IP: ";
        QTest::newRow("request breaks off")
            << QJsonObject { { "body", "203.0.113.7" }, { "send_bytes", 0 } } << "Current IP: ";
        QTest::newRow("an error page is no address")
            << QJsonObject { { "status", 404 }, { "body", "<html>\n<h1>Not Found</h1>\n</html>\n" } }
            << "Current IP: ";
        QTest::newRow("answer over the limit")
            << QJsonObject { { "body", "0123456789" }, { "repeat", 7000 } } << "Current IP: ";
        QTest::newRow("NUL bytes and invalid UTF-8")
            << QJsonObject { { "body_hex", "00203230332e00ff2e370a00" } }
            << QStringLiteral("Current IP: 203.") + QChar(0) + QChar(0xfffd) + QStringLiteral(".7");
        QTest::newRow("long answer") << QJsonObject { { "body", "0123456789" }, { "repeat", 6000 } }
                                     << QStringLiteral("Current IP: ")
                + QStringLiteral("0123456789").repeated(6000);
    }
    void addressAtStart()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, label);
        m_service->answer(QStringLiteral("/addr"), answer);
        auto w = window(300000, switchedOn + "[apis]\nhome=k1\n");

        QVERIFY(w->start());
        QCOMPARE(w->labelAtStartFinished, label);
        QVERIFY(w->form->isVisible());
        // The service logs a request once it is done with it, which for an
        // answer the client gave up on can come after the client's end.
        QTRY_COMPARE(m_service->paths(), Paths { "/addr" });
        // The label grows with its text: every line of it is shown whole.
        const QFontMetrics metrics(w->currentIp()->font());
        const QRect needed
            = metrics.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, label);
        QVERIFY(w->currentIp()->width() >= needed.width());
        QVERIFY(w->currentIp()->height() >= needed.height());
    }

    void unreachableServiceStillOpens()
    {
        Window w(closedServiceUrl(), {}, 300000, switchedOn + "[apis]\nhome=k1\n");
        QVERIFY(w.start());
        QCOMPARE(w.labelAtStartFinished, QStringLiteral("Current IP: "));
    }

    // The window is on screen at once, whatever the service does; the
    // address follows when it comes, and the event loop runs meanwhile.
    void slowAddressAtStart()
    {
        m_service->answer(
            QStringLiteral("/addr"), QJsonObject { { "body", "203.0.113.7" }, { "delay_ms", 1200 } });
        auto w = window(300000, switchedOn + "[apis]\nhome=k1\n");
        int beats = 0;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, [&] { ++beats; });
        heartbeat.start(50);
        w->form->FormCreate();
        QVERIFY(w->form->isVisible());
        QCOMPARE(w->label(), QStringLiteral("Current IP: plase wait to start service..."));
        QTest::qWait(800);
        QVERIFY(!w->startFinished);
        QVERIFY2(beats >= 4, qPrintable(QString::number(beats)));
        QTRY_VERIFY_WITH_TIMEOUT(w->startFinished, 20000);
        QCOMPARE(w->labelAtStartFinished, QStringLiteral("Current IP: 203.0.113.7"));
    }

    // The engine starts once the window is drawn; a window that is not drawn
    // (hidden here before its first frame; started minimised or covered on a
    // desktop) holds the start back for a moment only.
    void startWithoutAFrame()
    {
        m_service->answer(QStringLiteral("/addr"), body("203.0.113.7"));
        auto w = window(300000, switchedOn + "[apis]\nhome=k1\n");
        w->form->FormCreate();
        w->form->hide();
        QTRY_VERIFY_WITH_TIMEOUT(w->startFinished, 20000);
        QCOMPARE(w->labelAtStartFinished, QStringLiteral("Current IP: 203.0.113.7"));
    }

    // The warning about keys that cannot be read holds nothing back: while
    // it is open, ticks run their cycles.
    void cyclesRunWhileTheWarningIsOpen()
    {
        m_service->answer(QStringLiteral("/addr"), body("198.51.100.1"));
        m_service->answer(QStringLiteral("/sync/k1"), body(""));
        auto w = window(300,
            switchedOn
                + "[apis]\nhome=k1\nlocked=tw1:0123456789abcdef:"
                  "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n");
        w->store.available = false;
        int syncsWhileOpen = 0;
        w->dialogs.whileOpen = [&](const QString&) {
            QTRY_VERIFY_WITH_TIMEOUT(m_service->paths().count("/sync/k1") >= 3, 20000);
            syncsWhileOpen = int(m_service->paths().count("/sync/k1"));
        };
        QVERIFY(w->start());
        QCOMPARE(w->dialogs.log.size(), 1);
        QVERIFY(
            w->dialogs.log.first().startsWith(QStringLiteral("Warning: These API Keys cannot be read now")));
        QVERIFY(syncsWhileOpen >= 3);
    }

    // One full cycle through the window: every answer refreshes the address
    // at once and announces what the label then shows; the cycle ends with
    // one more refresh. An empty final answer clears the address.
    void cycleThroughWindow()
    {
        QJsonArray answers = addresses(3);
        answers.append(body(""));
        m_service->answer(QStringLiteral("/addr"), answers);
        m_service->answer(QStringLiteral("/sync/k1"), body("updated\n"));
        m_service->answer(QStringLiteral("/sync/k2"), body("updated\n"));
        auto w = window(1000, switchedOn + "[apis]\nhome=k1\noffice=k2\n");
        QVERIFY(w->start());

        QTRY_COMPARE_WITH_TIMEOUT(m_service->paths().size(), 6, 20000);
        const Paths paths = m_service->paths();
        QCOMPARE(paths, (Paths { "/addr", "/sync/k1", "/addr", "/sync/k2", "/addr", "/addr" }));
        QCOMPARE(w->announced, (QStringList { "Current IP: 198.51.100.2", "Current IP: 198.51.100.3" }));
        QTRY_COMPARE(w->label(), QStringLiteral("Current IP: "));
        verifyNoOverlap(m_service->requests());
    }

    // Each row tells its key's last attempt, as a tooltip and to a screen
    // reader, and follows the cycles.
    void rowsTellTheLastAttempt()
    {
        m_service->answer(QStringLiteral("/addr"), body("198.51.100.1"));
        m_service->answer(QStringLiteral("/sync/k1"), body(""));
        m_service->answer(QStringLiteral("/sync/k2"), QJsonObject { { "status", 401 }, { "body", "" } });
        auto w = window(1000, switchedOn + "[apis]\nhome=k1\noffice=k2\n");
        QVERIFY(w->start());
        auto* rows = w->child<QListWidget>("ListAPIs");
        QCOMPARE(rows->item(0)->toolTip(), QStringLiteral("Not updated yet"));

        QTRY_COMPARE_WITH_TIMEOUT(m_service->paths().size(), 4, 20000);
        QTRY_VERIFY(rows->item(1)->toolTip().startsWith(QStringLiteral("Refused by the service at ")));
        QVERIFY(rows->item(0)->toolTip().startsWith(QStringLiteral("Updated at ")));
        QVERIFY(rows->item(1)->toolTip().contains(
            QStringLiteral(": the service refused the request with HTTP 401 Unauthorized. Tried again at ")));
        for (int row = 0; row < rows->count(); ++row)
            QCOMPARE(
                rows->item(row)->data(Qt::AccessibleDescriptionRole).toString(), rows->item(row)->toolTip());
    }

    // A key given anew under a name already listed is another key: its row
    // does not tell what became of the one it replaced, also when that one's
    // answer comes after the change, and when the new one fails too that is
    // told as for any key that does not work.
    void replacedKeyStartsAfresh_data()
    {
        QTest::addColumn<bool>("whileSent");
        QTest::newRow("after the old key's cycle") << false;
        QTest::newRow("while the old key is sent") << true;
    }
    void replacedKeyStartsAfresh()
    {
        QFETCH(bool, whileSent);
        const QJsonObject refused { { "status", 401 }, { "body", "" } };
        QJsonObject slowlyRefused = refused;
        slowlyRefused.insert("delay_ms", 1000);
        m_service->answer(QStringLiteral("/addr"), body("198.51.100.1"));
        m_service->answer(QStringLiteral("/sync/k1"), whileSent ? slowlyRefused : refused);
        m_service->answer(QStringLiteral("/sync/k2"), refused);
        auto w = window(WindowFixture::defaultIntervalMs, switchedOn + "[apis]\nhome=k1\n");
        QVERIFY(w->start());
        auto* rows = w->child<QListWidget>("ListAPIs");
        auto* updateNow = w->child<QAction>("UpdateNow1");
        QSignalSpy notices(w->engine.get(), &Engine::notice);

        updateNow->trigger();
        if (!whileSent) {
            QTRY_COMPARE_WITH_TIMEOUT(notices.count(), 1, 20000);
            QVERIFY(rows->item(0)->toolTip().startsWith(QStringLiteral("Refused by the service at ")));
            notices.clear();
        }
        QCOMPARE(w->engine->isCycleBusy(), whileSent);
        w->dialogs.inputAnswers.append({ QStringLiteral("home"), QStringLiteral("k2") });
        w->child<QPushButton>("btnAddKey")->click();
        w->settle();
        QCOMPARE(w->dialogs.log.last(), QStringLiteral("Information: Saved API Key correctly"));
        QTRY_VERIFY_WITH_TIMEOUT(!w->engine->isCycleBusy(), 20000);
        QCOMPARE(rows->count(), 1);
        QCOMPARE(rows->item(0)->toolTip(), QStringLiteral("Not updated yet"));
        QCOMPARE(notices.count(), 0);

        updateNow->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(notices.count(), 1, 20000);
        QVERIFY2(
            notices.last().first().toString().startsWith(QStringLiteral("The API key home does not work")),
            qPrintable(notices.last().first().toString()));
        QVERIFY(rows->item(0)->toolTip().startsWith(QStringLiteral("Refused by the service at ")));
    }

    // What the service sends is shown in a row's tooltip as it came, also
    // where it looks like markup.
    void answerInTooltipAsSent()
    {
        m_service->answer(QStringLiteral("/addr"), body("198.51.100.1"));
        m_service->answer(QStringLiteral("/sync/k1"), body("<b>good</b> <i>198.51.100.1</i>"));
        auto w = window(1000, switchedOn + "[apis]\nhome=k1\n");
        QVERIFY(w->start());
        auto* rows = w->child<QListWidget>("ListAPIs");
        QTRY_VERIFY_WITH_TIMEOUT(rows->item(0)->toolTip().contains(QStringLiteral("good")), 20000);
        // What Qt shows of the tooltip: its plain text, read as rich text
        // where it looks like it.
        const QString tip = rows->item(0)->toolTip();
        QTextDocument shown;
        if (Qt::mightBeRichText(tip))
            shown.setHtml(tip);
        else
            shown.setPlainText(tip);
        QVERIFY2(shown.toPlainText().endsWith(
                     QStringLiteral(": the service answered \"<b>good</b> <i>198.51.100.1</i>\"")),
            qPrintable(shown.toPlainText()));
    }

    // "Update now" takes the timer's path: a cycle at once, a second one
    // asked for meanwhile waits for it; with the service off it is disabled.
    void updateNow()
    {
        m_service->answer(QStringLiteral("/addr"), body("198.51.100.1"));
        m_service->answer(QStringLiteral("/sync/k1"), QJsonObject { { "body", "" }, { "delay_ms", 800 } });
        auto w = window(WindowFixture::defaultIntervalMs, switchedOn + "[apis]\nhome=k1\n");
        QVERIFY(w->start());
        auto* updateNow = w->form->findChild<QAction*>(QStringLiteral("UpdateNow1"));
        QVERIFY(updateNow);
        QVERIFY(updateNow->isEnabled());

        updateNow->trigger();
        QTRY_COMPARE(m_service->paths().size(), 1);
        updateNow->trigger();
        updateNow->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(m_service->paths().size(), 5, 20000);
        QTest::qWait(300);
        QCOMPARE(m_service->paths(), (Paths { "/addr", "/sync/k1", "/addr", "/sync/k1", "/addr" }));
        verifyNoOverlap(m_service->requests());

        w->form->findChild<QCheckBox*>(QStringLiteral("chService"))->setChecked(false);
        w->form->findChild<QPushButton*>(QStringLiteral("btnSaveConfig"))->click();
        QVERIFY(!updateNow->isEnabled());
    }
};

QTEST_MAIN(TestCycle)
#include "tst_cycle.moc"
