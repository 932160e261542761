#include "service/downloader.h"
#include "support/fakeservice.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

namespace {

const QString userAgent = QStringLiteral("Tarnwick/1.0 (by tarnwick.test)");

struct Result
{
    bool complete = false;
    QByteArray body;
};

// Runs one download while the event loop keeps turning, and counts how
// often a 50 ms timer fired meanwhile: the window's share of the time.
std::optional<Result> download(
    Downloader& downloader, const QUrl& url, int* ticks = nullptr, int waitMs = 30000)
{
    std::optional<Result> result;
    int calls = 0;
    QTimer heartbeat;
    int beats = 0;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++beats; });
    heartbeat.start(50);
    bool returned = false;
    downloader.DownloadURL(url, [&](bool complete, const QByteArray& body) {
        ++calls;
        // Called later, never from inside DownloadURL.
        if (!returned)
            calls += 100;
        result = Result { complete, body };
    });
    returned = true;
    if (!QTest::qWaitFor([&] { return result.has_value(); }, waitMs))
        return std::nullopt;
    QTest::qWait(20);
    if (calls != 1)
        return std::nullopt;
    if (ticks)
        *ticks = beats;
    return result;
}

QJsonObject answer(std::initializer_list<QPair<QString, QJsonValue>> fields)
{
    QJsonObject object;
    for (const auto& [name, value] : fields)
        object.insert(name, value);
    return object;
}

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

class TestDownload : public QObject
{
    Q_OBJECT
private:
    FakeService m_service;
    QNetworkAccessManager m_network;
    std::unique_ptr<Downloader> m_downloader;

    QUrl url(const QString& path) const { return QUrl(m_service.baseUrl() + path); }

private slots:
    void initTestCase()
    {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        FakeService::Options options;
        options.plainHttp = true;
        QVERIFY2(m_service.start(options), qPrintable(m_service.errorString()));
        m_downloader = std::make_unique<Downloader>(m_network, userAgent, m_service.caCertificates());
    }
    void init() { m_service.clearLog(); }

    // What the service answers and what the caller gets, for every kind of
    // answer that reaches its end or breaks off.
    void answers_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QByteArray>("body");

        const QByteArray mebibyte = QByteArray("0123456789abcdef").repeated(65536);
        const QByteArray page = "<html><body><h1>404 Not Found</h1></body></html>\n";
        const QByteArray odd("\x00\x01"
                             "abc\xff\xfe\xc0\x80"
                             "d\x00"
                             "\xe2\x82",
            13);

        QTest::newRow("address with line feed")
            << answer({ { "body", "203.0.113.7\n" } }) << true << QByteArray("203.0.113.7\n");
        QTest::newRow("empty body") << answer({}) << true << QByteArray();
        QTest::newRow("404 page") << answer({ { "status", 404 }, { "body", QString::fromLatin1(page) } })
                                  << true << page;
        QTest::newRow("500 page") << answer({ { "status", 500 }, { "body", "oops" } }) << true
                                  << QByteArray("oops");
        QTest::newRow("1 MiB body") << answer({ { "body", "0123456789abcdef" }, { "repeat", 65536 } }) << true
                                    << mebibyte;
        QTest::newRow("1 MiB chunked")
            << answer({ { "body", "0123456789abcdef" }, { "repeat", 65536 }, { "chunked", true } }) << true
            << mebibyte;
        QTest::newRow("NUL bytes and invalid UTF-8")
            << answer({ { "body_hex", QString::fromLatin1(odd.toHex()) } }) << true << odd;
        QTest::newRow("closed halfway through the body")
            << answer({ { "body", "0123456789abcdef" }, { "repeat", 4096 }, { "send_bytes", 30000 } })
            << false << QByteArray("0123456789abcdef").repeated(4096).left(30000);
        QTest::newRow("chunked, closed before its end") << answer(
            { { "body", "0123456789abcdef" }, { "repeat", 4096 }, { "send_bytes", 30000 },
                { "chunked", true } }) << false << QByteArray("0123456789abcdef").repeated(4096).left(30000);
        QTest::newRow("redirect https to https followed") << answer({ { "status", 302 },
            { "headers", QJsonObject { { "Location", "https://127.0.0.1:{port}/target" } } },
            { "body", "moved" } }) << true << QByteArray("the target\n");
        QTest::newRow("redirect https to http refused") << answer({ { "status", 302 },
            { "headers", QJsonObject { { "Location", "http://127.0.0.1:{plain_port}/target" } } },
            { "body", "moved" } }) << false << QByteArray();
    }
    void answers()
    {
        QFETCH(QJsonObject, script);
        QFETCH(bool, complete);
        QFETCH(QByteArray, body);
        m_service.answer(QStringLiteral("/target"), "the target\n");
        m_service.answer(QStringLiteral("/answer"), script);

        const std::optional<Result> result = download(*m_downloader, url(QStringLiteral("/answer")));
        QVERIFY(result);
        QCOMPARE(result->complete, complete);
        QCOMPARE(result->body.size(), body.size());
        QCOMPARE(result->body, body);
        // One GET per request: nothing retried after a failure, and a refused
        // redirect never reaches the plain port.
        QTRY_VERIFY(!m_service.requests().isEmpty());
        QCOMPARE(m_service.requests().first().path, QByteArray("/answer"));
        for (const LoggedRequest& request : m_service.requests())
            QCOMPARE(request.port, m_service.port());
        QCOMPARE(m_service.paths().count("/answer"), 1);
    }

    // Every certificate the client must refuse: nothing is read, nothing is
    // asked of the service.
    void refusedServers_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::newRow("connection refused") << QString();
        QTest::newRow("untrusted certificate") << "untrusted";
        QTest::newRow("certificate for another host") << "otherhost";
        QTest::newRow("expired certificate") << "expired";
    }
    void refusedServers()
    {
        QFETCH(QString, cert);
        FakeService other;
        QUrl target = QUrl(QStringLiteral("https://127.0.0.1:%1/addr").arg(closedPort()));
        if (!cert.isEmpty()) {
            FakeService::Options options;
            options.cert = cert;
            options.certDir = m_service.certDir();
            QVERIFY2(other.start(options), qPrintable(other.errorString()));
            other.answer(QStringLiteral("/addr"), "203.0.113.7\n");
            target = QUrl(other.baseUrl() + QStringLiteral("/addr"));
        }
        const std::optional<Result> result = download(*m_downloader, target);
        QVERIFY(result);
        QCOMPARE(result->complete, false);
        QCOMPARE(result->body, QByteArray());
        if (!cert.isEmpty()) {
            QTRY_COMPARE(other.tlsFailures(), 1);
            QCOMPARE(other.requests().size(), 0);
        }
    }

    // A server that stops sending: the request is given up after the time
    // limit, keeps what arrived, and the event loop runs all the while.
    void stalledServer_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("stops in the body")
            << answer({ { "body", "203.0.113.7 and more" }, { "send_bytes", 11 }, { "then", "stall" } })
            << 1500 << 60000 << QByteArray("203.0.113.7");
        QTest::newRow("never answers")
            << answer({ { "body", "late" }, { "delay_ms", 8000 } }) << 1500 << 60000 << QByteArray();
        QTest::newRow("whole request too long")
            << answer({ { "body", "late" }, { "delay_ms", 8000 } }) << 60000 << 1500 << QByteArray();
    }
    void stalledServer()
    {
        QFETCH(QJsonObject, script);
        QFETCH(int, stallMs);
        QFETCH(int, totalMs);
        QFETCH(QByteArray, body);
        m_service.answer(QStringLiteral("/stall"), script);
        Downloader downloader(m_network, userAgent, m_service.caCertificates());
        downloader.setTimeouts(stallMs, totalMs);

        QElapsedTimer clock;
        clock.start();
        int ticks = 0;
        const std::optional<Result> result = download(downloader, url(QStringLiteral("/stall")), &ticks);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(result);
        QCOMPARE(result->complete, false);
        QCOMPARE(result->body, body);
        QVERIFY2(elapsed >= 1400 && elapsed < 6000, qPrintable(QString::number(elapsed)));
        QVERIFY2(ticks >= int(elapsed / 50) / 4, qPrintable(QStringLiteral("%1 ticks").arg(ticks)));
    }

    void requestCarriesNothingOfOurOwn()
    {
        m_service.answer(QStringLiteral("/cookie"),
            answer({ { "body", "x" }, { "headers", QJsonObject { { "Set-Cookie", "s=1; Path=/" } } } }));
        QVERIFY(download(*m_downloader, url(QStringLiteral("/cookie"))));
        QVERIFY(download(*m_downloader, url(QStringLiteral("/cookie"))));

        const QList<LoggedRequest> requests = m_service.requests();
        QCOMPARE(requests.size(), 2);
        for (const LoggedRequest& request : requests) {
            QCOMPARE(request.method, QStringLiteral("GET"));
            QCOMPARE(request.header("User-Agent"), QList<QByteArray> { userAgent.toUtf8() });
            QCOMPARE(request.header("Cookie"), QList<QByteArray>());
            QCOMPARE(request.header("Content-Length"), QList<QByteArray>());
            QCOMPARE(request.header("Transfer-Encoding"), QList<QByteArray>());
            QCOMPARE(request.bodyLength, 0);
        }
        // Only what the HTTP client itself sends besides the User-Agent: the
        // host, its connection and encoding preferences, and the no-cache
        // pair that asks the answer of the server itself.
        const QList<QByteArray> clientHeaders { "host", "user-agent", "cache-control", "pragma", "connection",
            "accept-encoding", "accept-language" };
        for (const LoggedRequest& request : requests) {
            for (const auto& header : request.headers)
                QVERIFY2(clientHeaders.contains(header.first.toLower()), header.first.constData());
            QCOMPARE(request.header("Cache-Control"), QList<QByteArray> { "no-cache" });
        }
    }

    // The system's proxy settings apply: with https_proxy set, the request
    // goes through the proxy's tunnel. The host name only the proxy knows
    // makes sure it cannot have gone past it.
    void systemProxy()
    {
        QTemporaryDir dir;
        QProcess proxy;
        QString error;
        const QJsonObject ready = FakeService::startHelper(proxy, QStringLiteral("connectproxy.py"),
            { QStringLiteral("--map"), QStringLiteral("service.test=127.0.0.1"), QStringLiteral("--log"),
                dir.filePath(QStringLiteral("proxy.jsonl")) },
            &error);
        QVERIFY2(!ready.isEmpty(), qPrintable(error));
        const int proxyPort = ready.value(QStringLiteral("port")).toInt();

        const QByteArray oldProxy = qgetenv("https_proxy");
        const QByteArray oldNoProxy = qgetenv("no_proxy");
        qputenv("https_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxyPort).toLatin1());
        qunsetenv("no_proxy");
        m_service.answer(QStringLiteral("/addr"), "198.51.100.4\n");
        QNetworkAccessManager network;
        Downloader downloader(network, userAgent, m_service.caCertificates());
        const std::optional<Result> result = download(
            downloader, QUrl(QStringLiteral("https://service.test:%1/addr").arg(m_service.port())));
        qputenv("https_proxy", oldProxy);
        qputenv("no_proxy", oldNoProxy);
        proxy.terminate();
        proxy.waitForFinished(3000);

        QVERIFY(result);
        QCOMPARE(result->complete, true);
        QCOMPARE(result->body, QByteArray("198.51.100.4\n"));
        QFile log(dir.filePath(QStringLiteral("proxy.jsonl")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QJsonObject entry = QJsonDocument::fromJson(log.readLine()).object();
        QCOMPARE(entry.value(QStringLiteral("method")).toString(), QStringLiteral("CONNECT"));
        QCOMPARE(entry.value(QStringLiteral("target")).toString(),
            QStringLiteral("service.test:%1").arg(m_service.port()));
        QCOMPARE(m_service.requests().last().header("Host"),
            QList<QByteArray> { QStringLiteral("service.test:%1").arg(m_service.port()).toLatin1() });
    }
};

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
