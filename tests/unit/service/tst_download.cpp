/*
 * Runs Downloader over real sockets against a local fake service. For each way a request can end,
 * it checks the outcome kind, the cause, the answer text and the sentence shown to a person. The
 * helper download() starts one request and keeps the event loop turning with a heartbeat timer. It
 * insists that the callback fires exactly once and only after DownloadURL has returned. Other
 * tests check memory use for an endless body, stall and total time limits while the loop stays
 * responsive, that requests carry only the HTTP client's own headers, and that https_proxy routes
 * through a proxy's CONNECT tunnel.
 */
#include "service/downloader.h"
#include "service/originproxyfactory.h"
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

#include <sys/resource.h>

namespace {

// The exact User-Agent each request must carry; requestCarriesNothingOfOurOwn compares it byte for
// byte.
const QString userAgent = QStringLiteral("Tarnwick/1.0 (by tarnwick.test)");

// A name longer than any resolver takes (255 characters, in labels of a
// valid length): its lookup fails on this machine, and no question about it
// leaves it.
const QString unknownHost = (QStringLiteral("a").repeated(60) + u'.').repeated(5) + QStringLiteral("test");

// Runs one download while the event loop keeps turning, and counts how
// often a 50 ms timer fired meanwhile: the window's share of the time.
std::optional<DownloadOutcome> download(
    Downloader& downloader, const QUrl& url, int* ticks = nullptr, int waitMs = 30000)
{
    // Set by the callback; waiting on it is how the helper knows the request ended.
    std::optional<DownloadOutcome> result;
    // Counts callback calls, and the helper rejects any total other than 1.
    int calls = 0;
    QTimer heartbeat;
    int beats = 0;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++beats; });
    heartbeat.start(50);
    // Flips to true just after DownloadURL returns. A callback made from inside the call adds 100,
    // which makes the calls check fail.
    bool returned = false;
    downloader.DownloadURL(url, [&](const DownloadOutcome& outcome) {
        ++calls;
        // Called later, never from inside DownloadURL.
        if (!returned)
            calls += 100;
        result = outcome;
    });
    returned = true;
    // Gives up with nullopt if no outcome arrives within waitMs.
    if (!QTest::qWaitFor([&] { return result.has_value(); }, waitMs))
        return std::nullopt;
    // The extra 20 ms give a late second callback time to show up in calls.
    QTest::qWait(20);
    if (calls != 1)
        return std::nullopt;
    if (ticks)
        *ticks = beats;
    return result;
}

// Builds a service script from name/value pairs. QJsonObject::insert replaces, so a repeated name
// keeps its last value.
QJsonObject answer(std::initializer_list<QPair<QString, QJsonValue>> fields)
{
    QJsonObject object;
    for (const auto& [name, value] : fields)
        object.insert(name, value);
    return object;
}

// Listens on a free local port and returns its number. The server is destroyed on return, which
// closes the port, so a connection there is refused.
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
    // Shared downloader with default timeouts. The outcome, memory and stall tests build their
    // own.
    std::unique_ptr<Downloader> m_downloader;

    // Joins by plain string concatenation, so the path must begin with a slash.
    QUrl url(const QString& path) const { return QUrl(m_service.baseUrl() + path); }

private slots:
    void initTestCase()
    {
        // The desktop's proxy settings, asked as the program asks them.
        QNetworkProxyFactory::setApplicationProxyFactory(new OriginProxyFactory);
        FakeService::Options options;
        // plainHttp is needed for plainPort(), which the no-TLS row and the redirect to plain HTTP
        // use.
        options.plainHttp = true;
        QVERIFY2(m_service.start(options), qPrintable(m_service.errorString()));
        m_downloader = std::make_unique<Downloader>(m_network, userAgent, m_service.caFile());
    }
    // Emptying the log means request counts and header checks see only the current test's
    // requests.
    void init() { m_service.clearLog(); }

    // Every way a request can end, against the real service: what the
    // caller is told, and the plain words a person reads.
    void outcomes_data()
    {
        QTest::addColumn<QString>("target"); // "": the service; "closed", "unknown" or a certificate
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<DownloadOutcome::Kind>("kind");
        QTest::addColumn<DownloadOutcome::Cause>("cause");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("description");

        using K = DownloadOutcome::Kind;
        using C = DownloadOutcome::Cause;
        // The limit as a string so it can serve as a repeat count in a script.
        const QString limit = QString::number(Downloader::answerLimitBytes);
        const QString x = QStringLiteral("x");

        QTest::newRow("200 with text") << QString() << answer({ { "body", "good 198.51.100.23\n" } })
                                       << K::Answered << C::None << "good 198.51.100.23"
                                       << "the service answered \"good 198.51.100.23\"";
        QTest::newRow("200 empty") << QString() << answer({ { "body", " \r\n" } }) << K::Empty << C::None
                                   << QString() << "the service's answer was empty";
        // A body of exactly answerLimitBytes is accepted. The description quotes only its first 79
        // characters and then an ellipsis.
        QTest::newRow("200, exactly the limit")
            << QString() << answer({ { "body", x }, { "repeat", limit } }) << K::Answered << C::None
            << x.repeated(Downloader::answerLimitBytes)
            << QStringLiteral("the service answered \"%1\u2026\"").arg(x.repeated(79));
        QTest::newRow("401") << QString() << answer({ { "status", 401 }, { "body", "badauth" } })
                             << K::Refused << C::None << QString()
                             << "the service refused the request with HTTP 401 Unauthorized";
        QTest::newRow("500 with an HTML page")
            << QString()
            << answer({ { "status", 500 },
                   { "body", "<html><body><h1>Internal Server Error</h1></body></html>\n" } })
            << K::Refused << C::None << QString()
            << "the service refused the request with HTTP 500 Internal Server Error";
        // A 3xx that Qt does not follow is no answer, whatever its body says.
        QTest::newRow("300 without Location")
            << QString() << answer({ { "status", 300 }, { "body", "good 198.51.100.23\n" } }) << K::Refused
            << C::None << QString() << "the service refused the request with HTTP 300 Multiple Choices";
        QTest::newRow("302 without Location")
            << QString() << answer({ { "status", 302 }, { "body", "good 198.51.100.23\n" } }) << K::Refused
            << C::None << QString() << "the service refused the request with HTTP 302 Found";
        QTest::newRow("304") << QString() << answer({ { "status", 304 } }) << K::Refused << C::None
                             << QString() << "the service refused the request with HTTP 304 Not Modified";
        QTest::newRow("body cut short")
            << QString() << answer({ { "body", "203.0.113.7" }, { "send_bytes", 5 } }) << K::NotReached
            << C::CutShort << QString() << "the answer was cut short";
        QTest::newRow("chunked body cut short")
            << QString() << answer({ { "body", "203.0.113.7" }, { "send_bytes", 5 }, { "chunked", true } })
            << K::NotReached << C::CutShort << QString() << "the answer was cut short";
        // 16 bytes repeated 3,276,800 times is 52,428,800 bytes, far beyond the limit.
        QTest::newRow("body over the limit, announced")
            << QString() << answer({ { "body", "0123456789abcdef" }, { "repeat", 3276800 } }) << K::NotReached
            << C::TooLarge << QString() << "the answer was larger than 64 KiB";
        // One byte past the limit, sent chunked so no length is known in advance.
        QTest::newRow("body over the limit, chunked")
            << QString() << answer({ { "body", x }, { "repeat", limit.toInt() + 1 }, { "chunked", true } })
            << K::NotReached << C::TooLarge << QString() << "the answer was larger than 64 KiB";
        // The 3000 ms delay outlasts the 1500 ms stall limit set by outcomes().
        QTest::newRow("stall before the answer")
            << QString() << answer({ { "body", "late" }, { "delay_ms", 3000 } }) << K::NotReached
            << C::TimedOut << QString() << "no answer within 1.5 seconds";
        QTest::newRow("closed port") << "closed" << QJsonObject() << K::NotReached << C::ConnectionRefused
                                     << QString() << "127.0.0.1 refused the connection";
        // The %1 is filled in by outcomes() with the shortened host name.
        QTest::newRow("unknown host") << "unknown" << QJsonObject() << K::NotReached << C::HostNotFound
                                      << QString() << QStringLiteral("the host name %1 was not found");
        // These targets start a second service with the named certificate. Each is rejected before
        // any request reaches it.
        QTest::newRow("untrusted certificate")
            << "untrusted" << QJsonObject() << K::NotReached << C::CertificateNotTrusted << QString()
            << "the certificate of 127.0.0.1 is not trusted (The issuer certificate of a locally looked up "
               "certificate could not be found; No certificates could be verified)";
        QTest::newRow("certificate for another host")
            << "otherhost" << QJsonObject() << K::NotReached << C::CertificateNotTrusted << QString()
            << "the certificate of 127.0.0.1 is not trusted (The host name did not match any of the valid "
               "hosts for this certificate)";
        QTest::newRow("expired certificate")
            << "expired" << QJsonObject() << K::NotReached << C::CertificateNotTrusted << QString()
            << "the certificate of 127.0.0.1 is not trusted (The certificate has expired)";
        QTest::newRow("no TLS at the other end")
            << "plain" << QJsonObject() << K::NotReached << C::SecureConnectionFailed << QString()
            << "no secure connection could be made with 127.0.0.1 (SSL handshake failed: Error during SSL "
               "handshake: error:0A00010B:SSL routines::wrong version number)";
        // A redirect that stays on HTTPS is followed, and the text of /target becomes the answer.
        QTest::newRow("redirect https to https followed")
            << QString()
            << answer({ { "status", 302 },
                   { "headers", QJsonObject { { "Location", "https://127.0.0.1:{port}/target" } } },
                   { "body", "moved" } })
            << K::Answered << C::None << "the target"
            << "the service answered \"the target\"";
        // The downgrade is refused; the request-log check in outcomes() confirms the plain port is
        // never reached.
        QTest::newRow("redirect https to http refused")
            << QString()
            << answer({ { "status", 302 },
                   { "headers", QJsonObject { { "Location", "http://127.0.0.1:{plain_port}/target" } } },
                   { "body", "moved" } })
            << K::NotReached << C::InsecureRedirect << QString()
            << "the service sent the request on to plain HTTP, which is refused";
    }
    void outcomes()
    {
        QFETCH(QString, target);
        QFETCH(QJsonObject, script);
        QFETCH(DownloadOutcome::Kind, kind);
        QFETCH(DownloadOutcome::Cause, cause);
        QFETCH(QString, answer);
        QFETCH(QString, description);
        // /target is registered in every row so that the followed redirect finds its answer.
        m_service.answer(QStringLiteral("/target"), "the target\n");
        m_service.answer(QStringLiteral("/answer"), script);

        // Declared here, not inside the branch, so the second service stays alive through the
        // download.
        FakeService other;
        QUrl url = this->url(QStringLiteral("/answer"));
        if (target == QLatin1String("closed")) {
            url = QUrl(QStringLiteral("https://127.0.0.1:%1/addr").arg(closedPort()));
        } else if (target == QLatin1String("unknown")) {
            url = QUrl(QStringLiteral("https://%1/addr").arg(unknownHost));
            // The description shows only the first 79 characters of the long host name and then an
            // ellipsis, matching how quoted text is cut.
            description = description.arg(unknownHost.left(79) + QChar(0x2026));
        } else if (target == QLatin1String("plain")) {
            // An https URL aimed at the plain HTTP port, so the TLS handshake fails.
            url = QUrl(QStringLiteral("https://127.0.0.1:%1/addr").arg(m_service.plainPort()));
        } else if (!target.isEmpty()) {
            FakeService::Options options;
            options.cert = target;
            options.certDir = m_service.certDir();
            QVERIFY2(other.start(options), qPrintable(other.errorString()));
            other.answer(QStringLiteral("/addr"), "203.0.113.7\n");
            url = QUrl(other.baseUrl() + QStringLiteral("/addr"));
        }
        Downloader downloader(m_network, userAgent, m_service.caFile());
        // A 1.5 s stall limit keeps the stalling row short, while the 60 s total limit stays out
        // of its way.
        downloader.setTimeouts(1500, 60000);

        const std::optional<DownloadOutcome> outcome = download(downloader, url);
        QVERIFY(outcome);
        QCOMPARE(outcome->kind(), kind);
        QCOMPARE(outcome->cause(), cause);
        QCOMPARE(outcome->answer(), answer);
        QCOMPARE(outcome->description(), description);
        // Only Refused and NotReached count as failures; Answered and Empty do not.
        QCOMPARE(outcome->isFailure(),
            kind == DownloadOutcome::Kind::Refused || kind == DownloadOutcome::Kind::NotReached);

        if (target.isEmpty()) {
            // One GET per request: nothing retried after a failure, and a
            // refused redirect never reaches the plain port.
            QTRY_VERIFY(!m_service.requests().isEmpty());
            // The first request is the one for /answer, even when a followed redirect adds a
            // request for /target after it.
            QCOMPARE(m_service.requests().first().path, QByteArray("/answer"));
            // Every logged request arrived on the TLS port.
            for (const LoggedRequest& request : m_service.requests())
                QCOMPARE(request.port, m_service.port());
            QCOMPARE(m_service.paths().count("/answer"), 1);
        } else if (target != QLatin1String("closed") && target != QLatin1String("unknown")
            && target != QLatin1String("plain")) {
            // A refused certificate: nothing is asked of that server.
            QTRY_COMPARE(other.tlsFailures(), 1);
            // The TLS failure came before any HTTP request, so the second service logged none.
            QCOMPARE(other.requests().size(), 0);
        }
    }

    // An answer that never ends, sent as fast as the service can: refused as
    // too large, while the program holds little more than the limit. Three
    // times, as how much arrives before the limit is checked is a race.
    void anEndlessAnswerHoldsLittleMemory()
    {
        // An endless body of 64 Ki '1' characters repeated, to push far past the limit.
        m_service.answer(QStringLiteral("/endless"),
            answer({ { "endless", true }, { "body", QString(65536, QLatin1Char('1')) } }));
        Downloader downloader(m_network, userAgent, m_service.caFile());
        rusage before {};
        QCOMPARE(::getrusage(RUSAGE_SELF, &before), 0);
        for (int i = 0; i < 3; ++i) {
            const std::optional<DownloadOutcome> outcome
                = download(downloader, url(QStringLiteral("/endless")));
            QVERIFY(outcome);
            QCOMPARE(outcome->cause(), DownloadOutcome::Cause::TooLarge);
        }
        rusage after {};
        QCOMPARE(::getrusage(RUSAGE_SELF, &after), 0);
        // On Linux ru_maxrss is the peak resident size in kilobytes. The difference is how far the
        // peak rose over the three downloads, and it must stay below 32 MiB.
        const long grewKiB = after.ru_maxrss - before.ru_maxrss;
        QVERIFY2(
            grewKiB < 32 * 1024, qPrintable(QStringLiteral("the peak memory grew by %1 KiB").arg(grewKiB)));
    }

    // A server that stops sending: the request is given up after the time
    // limit, keeps what arrived, and the event loop runs all the while.
    void stalledServer_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<QString>("description");
        QTest::newRow("stops in the body")
            << answer({ { "body", "203.0.113.7 and more" }, { "send_bytes", 11 }, { "then", "stall" } })
            << 1500 << 60000 << "the answer stopped coming for 1.5 seconds";
        QTest::newRow("never answers") << answer({ { "body", "late" }, { "delay_ms", 8000 } }) << 1500
                                       << 60000 << "no answer within 1.5 seconds";
        // Here the stall limit is 60 s, so the 1.5 s total limit ends the request first, and the
        // description names the whole answer.
        QTest::newRow("whole request too long") << answer({ { "body", "late" }, { "delay_ms", 8000 } })
                                                << 60000 << 1500 << "no whole answer within 1.5 seconds";
    }
    void stalledServer()
    {
        QFETCH(QJsonObject, script);
        QFETCH(int, stallMs);
        QFETCH(int, totalMs);
        QFETCH(QString, description);
        m_service.answer(QStringLiteral("/stall"), script);
        Downloader downloader(m_network, userAgent, m_service.caFile());
        downloader.setTimeouts(stallMs, totalMs);

        QElapsedTimer clock;
        clock.start();
        int ticks = 0;
        const std::optional<DownloadOutcome> outcome
            = download(downloader, url(QStringLiteral("/stall")), &ticks);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(outcome);
        QCOMPARE(outcome->cause(), DownloadOutcome::Cause::TimedOut);
        QCOMPARE(outcome->answer(), QString());
        QCOMPARE(outcome->description(), description);
        // The lower bound leaves 100 ms of slack below the 1.5 s limit. The upper bound catches a
        // limit that did not act.
        QVERIFY2(elapsed >= 1400 && elapsed < 6000, qPrintable(QString::number(elapsed)));
        // Requires at least a quarter of the possible heartbeats. For example, 1500 ms elapsed
        // allows 30 beats and needs 7, so the event loop was not blocked.
        QVERIFY2(ticks >= int(elapsed / 50) / 4, qPrintable(QStringLiteral("%1 ticks").arg(ticks)));
    }

    void requestCarriesNothingOfOurOwn()
    {
        // The service sets a cookie on the first answer. The second request must not send it back.
        m_service.answer(QStringLiteral("/cookie"),
            answer({ { "body", "x" }, { "headers", QJsonObject { { "Set-Cookie", "s=1; Path=/" } } } }));
        QVERIFY(download(*m_downloader, url(QStringLiteral("/cookie"))));
        QVERIFY(download(*m_downloader, url(QStringLiteral("/cookie"))));

        const QList<LoggedRequest> requests = m_service.requests();
        QCOMPARE(requests.size(), 2);
        for (const LoggedRequest& request : requests) {
            QCOMPARE(request.method, QStringLiteral("GET"));
            // Exactly one User-Agent header, with the configured value.
            QCOMPARE(request.header("User-Agent"), QList<QByteArray> { userAgent.toUtf8() });
            QCOMPARE(request.header("Cookie"), QList<QByteArray>());
            // No body and no length or transfer-encoding header: a bare GET.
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
            // The request asks for no-cache, so a cache along the way cannot answer instead of the
            // server.
            QCOMPARE(request.header("Cache-Control"), QList<QByteArray> { "no-cache" });
        }
    }

    // The system's proxy settings apply: with https_proxy set, the request
    // goes through the proxy's tunnel. The host name only the proxy knows
    // makes sure it cannot have gone past it.
    void systemProxy()
    {
        // The temporary directory holds the proxy's log of the requests it saw.
        QTemporaryDir dir;
        QProcess proxy;
        QString error;
        const QJsonObject ready = FakeService::startHelper(proxy, QStringLiteral("connectproxy.py"),
            { QStringLiteral("--map"), QStringLiteral("service.test=127.0.0.1"), QStringLiteral("--log"),
                dir.filePath(QStringLiteral("proxy.jsonl")) },
            &error);
        // startHelper gives an empty object on failure, with the reason in error.
        QVERIFY2(!ready.isEmpty(), qPrintable(error));
        const int proxyPort = ready.value(QStringLiteral("port")).toInt();

        // The old values are saved so the environment can be restored after the download.
        const QByteArray oldProxy = qgetenv("https_proxy");
        const QByteArray oldNoProxy = qgetenv("no_proxy");
        qputenv("https_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxyPort).toLatin1());
        // Unsetting no_proxy ensures no exclusion list sends the request past the proxy.
        qunsetenv("no_proxy");
        m_service.answer(QStringLiteral("/addr"), "198.51.100.4\n");
        QNetworkAccessManager network;
        Downloader downloader(network, userAgent, m_service.caFile());
        const std::optional<DownloadOutcome> result = download(
            downloader, QUrl(QStringLiteral("https://service.test:%1/addr").arg(m_service.port())));
        // The environment is restored and the proxy stopped before any check, so a failed check
        // leaves neither behind.
        qputenv("https_proxy", oldProxy);
        qputenv("no_proxy", oldNoProxy);
        proxy.terminate();
        proxy.waitForFinished(3000);

        QVERIFY(result);
        QCOMPARE(result->answer(), QStringLiteral("198.51.100.4"));
        QFile log(dir.filePath(QStringLiteral("proxy.jsonl")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The first line of the proxy's log is the tunnel request for the service's name and port.
        const QJsonObject entry = QJsonDocument::fromJson(log.readLine()).object();
        QCOMPARE(entry.value(QStringLiteral("method")).toString(), QStringLiteral("CONNECT"));
        QCOMPARE(entry.value(QStringLiteral("target")).toString(),
            QStringLiteral("service.test:%1").arg(m_service.port()));
        // Through the tunnel, the Host header still carries the name the proxy mapped, not its
        // address.
        QCOMPARE(m_service.requests().last().header("Host"),
            QList<QByteArray> { QStringLiteral("service.test:%1").arg(m_service.port()).toLatin1() });
    }
};

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
