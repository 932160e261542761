#include "service/downloader.h"
#include "service/updatecycle.h"
#include "support/fakeservice.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Paths = QList<QByteArray>;

namespace {

QJsonObject body(const char* text)
{
    return QJsonObject { { QStringLiteral("body"), QString::fromUtf8(text) } };
}

// Three different addresses, one per address request, so that every
// refresh shows which request it came from.
QJsonArray addresses()
{
    return { body("198.51.100.1\n"), body("198.51.100.2\n"), body("198.51.100.3\n") };
}

} // namespace

class TestUpdateCycle : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_certs;
    std::unique_ptr<FakeService> m_service;
    QNetworkAccessManager m_network;
    std::unique_ptr<Downloader> m_downloader;
    QStringList m_keys;
    std::unique_ptr<UpdateCycle> m_cycle;
    // What the window would see, in order: "addr <answer>" and "announce".
    QStringList m_events;

    void runOneCycle()
    {
        QSignalSpy idle(m_cycle.get(), &UpdateCycle::idle);
        m_cycle->tick();
        QTRY_COMPARE_WITH_TIMEOUT(idle.size(), 1, 20000);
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
        // A key the test does not script has nothing to report.
        m_service->answer(QStringLiteral("/sync/*"), body(""));
        m_downloader = std::make_unique<Downloader>(
            m_network, QStringLiteral("Tarnwick/1.0 (by tarnwick.test)"), m_service->caCertificates());
        m_keys.clear();
        m_events.clear();
        m_cycle = std::make_unique<UpdateCycle>(
            *m_downloader, [this] { return m_keys; }, m_service->baseUrl());
        connect(m_cycle.get(), &UpdateCycle::addressRefreshed, this,
            [this](const QString& answer) { m_events << QStringLiteral("addr ") + answer; });
        connect(m_cycle.get(), &UpdateCycle::announceAddress, this,
            [this] { m_events << QStringLiteral("announce"); });
    }
    void cleanup()
    {
        m_cycle.reset();
        m_downloader.reset();
        m_service.reset();
    }

    void sequence_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<Paths>("paths");
        QTest::addColumn<QStringList>("events");

        QTest::newRow("empty list: nothing") << QStringList() << QJsonObject() << Paths() << QStringList();
        QTest::newRow("one key, empty answer")
            << QStringList { "k1" } << QJsonObject { { "/sync/k1", body("") } }
            << Paths { "/sync/k1", "/addr" } << QStringList { "addr 198.51.100.1" };
        QTest::newRow("blank answer counts as empty")
            << QStringList { "k1" } << QJsonObject { { "/sync/k1", body(" \r\n\t") } }
            << Paths { "/sync/k1", "/addr" } << QStringList { "addr 198.51.100.1" };
        QTest::newRow("two keys, both answer")
            << QStringList { "k1", "k2" }
            << QJsonObject { { "/sync/k1", body("ok\n") }, { "/sync/k2", body("x") } }
            << Paths { "/sync/k1", "/addr", "/sync/k2", "/addr", "/addr" }
            << QStringList { "addr 198.51.100.1", "announce", "addr 198.51.100.2", "announce",
                   "addr 198.51.100.3" };
        QTest::newRow("an error page is no answer")
            << QStringList { "k1" }
            << QJsonObject { { "/sync/k1", QJsonObject { { "status", 500 }, { "body", "<h1>Error</h1>" } } } }
            << Paths { "/sync/k1", "/addr" } << QStringList { "addr 198.51.100.1" };
        QTest::newRow("failed sync, the next key still goes")
            << QStringList { "k1", "k2" }
            << QJsonObject { { "/sync/k1", QJsonObject { { "body", "ok" }, { "send_bytes", 0 } } },
                   { "/sync/k2", body("") } }
            << Paths { "/sync/k1", "/sync/k2", "/addr" } << QStringList { "addr 198.51.100.1" };
        QTest::newRow("empty key and unreadable entry skipped")
            << QStringList { "k1", "", "", "k2" }
            << QJsonObject { { "/sync/k1", body("") }, { "/sync/k2", body("yes") } }
            << Paths { "/sync/k1", "/sync/k2", "/addr", "/addr" }
            << QStringList { "addr 198.51.100.1", "announce", "addr 198.51.100.2" };
        QTest::newRow("only skipped entries: the address still")
            << QStringList { "" } << QJsonObject() << Paths { "/addr" }
            << QStringList { "addr 198.51.100.1" };
        QTest::newRow("address request cut short: no address")
            << QStringList { "k1" }
            << QJsonObject { { "/sync/k1", body("ok") },
                   { "/addr", QJsonObject { { "body", "198.51.100.9" }, { "send_bytes", 3 } } } }
            << Paths { "/sync/k1", "/addr", "/addr" } << QStringList { "addr ", "announce", "addr " };
    }
    void sequence()
    {
        QFETCH(QStringList, keys);
        QFETCH(QJsonObject, script);
        QFETCH(Paths, paths);
        QFETCH(QStringList, events);
        m_service->answer(QStringLiteral("/addr"), addresses());
        for (auto it = script.begin(); it != script.end(); ++it)
            m_service->answer(it.key(), it.value().toObject());
        m_keys = keys;

        runOneCycle();
        QTest::qWait(200);
        QCOMPARE(m_service->paths(), paths);
        QCOMPARE(m_events, events);
        QVERIFY(!m_cycle->isBusy());
    }

    // The path the service receives for a key: the key is one path segment,
    // whatever it holds.
    void syncPath_data()
    {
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
        runOneCycle();
        const Paths expected = path.isEmpty() ? Paths { "/addr" } : Paths { path, "/addr" };
        QCOMPARE(m_service->paths(), expected);
    }

    // Ticks that fall due while a slow cycle runs: one waits, the rest are
    // dropped, and the next cycle starts only after the first has ended.
    void ticksDuringCycle()
    {
        m_service->answer(QStringLiteral("/sync/k1"), QJsonObject { { "body", "" }, { "delay_ms", 800 } });
        m_service->answer(QStringLiteral("/addr"), body("198.51.100.1"));
        m_keys = QStringList { "k1" };
        QSignalSpy idle(m_cycle.get(), &UpdateCycle::idle);

        m_cycle->tick();
        QVERIFY(m_cycle->isBusy());
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(150);
            m_cycle->tick();
        }
        QVERIFY(idle.wait(20000));
        QTest::qWait(1200);
        QCOMPARE(idle.size(), 1);

        const QList<LoggedRequest> requests = m_service->requests();
        QCOMPARE(m_service->paths(), (Paths { "/sync/k1", "/addr", "/sync/k1", "/addr" }));
        for (qsizetype i = 1; i < requests.size(); ++i)
            QVERIFY2(requests.at(i).start >= requests.at(i - 1).end, "requests overlap");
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
        m_service->answer(
            QStringLiteral("/addr"), QJsonObject { { "body", "198.51.100.1" }, { "delay_ms", 500 } });
        m_keys = QStringList { "k1" };
        bool startDone = false;
        m_cycle->refreshAddress([&] {
            startDone = true;
            if (dropped)
                m_cycle->dropWaitingTick();
        });
        QTest::qWait(100);
        m_cycle->tick();
        QTRY_VERIFY(startDone);
        QTRY_VERIFY_WITH_TIMEOUT(!m_cycle->isBusy(), 20000);
        QTest::qWait(300);
        QCOMPARE(m_service->paths(), paths);
    }

    void destroyedDuringCycle()
    {
        m_service->answer(QStringLiteral("/sync/k1"), QJsonObject { { "body", "ok" }, { "delay_ms", 300 } });
        m_keys = QStringList { "k1" };
        m_cycle->tick();
        QTest::qWait(50);
        m_cycle.reset();
        QTest::qWait(700);
        QCOMPARE(m_service->paths(), Paths { "/sync/k1" });
    }
};

QTEST_GUILESS_MAIN(TestUpdateCycle)
#include "tst_updatecycle.moc"
