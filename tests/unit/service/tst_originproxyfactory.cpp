#include "service/originproxyfactory.h"
#include "service/updatecycle.h"

#include <QTest>

namespace {

// Stands for the system's proxy settings: records what it is asked.
struct RecordingLookup
{
    QList<QNetworkProxyQuery> asked;
    QNetworkProxy answer { QNetworkProxy::HttpProxy, QStringLiteral("proxy.test"), 3128 };

    OriginProxyFactory::Lookup lookup()
    {
        return [this](const QNetworkProxyQuery& query) {
            asked << query;
            return QList<QNetworkProxy> { answer };
        };
    }
};

} // namespace

class TestOriginProxyFactory : public QObject
{
    Q_OBJECT
private slots:
    // The system hears of the scheme, host and port, never of what follows
    // them: an API key in the path, or anything in a query or user part.
    void asksForTheOriginOnly_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("secret");

        const QString key = QStringLiteral("Secret-Key_42");
        QTest::newRow("sync URL") << UpdateCycle::syncUrl(QStringLiteral("https://api.service.test"), key)
                                  << "https://api.service.test/" << key;
        QTest::newRow("key that needs encoding") << UpdateCycle::syncUrl(
            QStringLiteral("https://api.service.test"), QStringLiteral("sëcret/key?x"))
                                                 << "https://api.service.test/"
                                                 << "cret";
        QTest::newRow("port, user, query and fragment kept out")
            << QUrl(QStringLiteral("https://user:Secret-Key_42@api.service.test:8443/sync/a?k=b#c"))
            << "https://api.service.test:8443/" << key;
    }
    void asksForTheOriginOnly()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, origin);
        QFETCH(QString, secret);
        RecordingLookup system;
        OriginProxyFactory factory(system.lookup());

        const QList<QNetworkProxy> answer = factory.queryProxy(QNetworkProxyQuery(url));

        // A direct connection stays the last way out, as with Qt's own factory.
        QCOMPARE(answer, (QList<QNetworkProxy> { system.answer, QNetworkProxy(QNetworkProxy::NoProxy) }));
        QCOMPARE(system.asked.size(), 1);
        const QNetworkProxyQuery& asked = system.asked.first();
        QCOMPARE(asked.queryType(), QNetworkProxyQuery::UrlRequest);
        QCOMPARE(asked.url().toString(QUrl::FullyEncoded), origin);
        QVERIFY(!asked.url().toString(QUrl::FullyDecoded).contains(secret));
        QVERIFY(!asked.url().toString(QUrl::FullyEncoded).contains(secret));
    }

    // A cycle's requests share one answer; another origin, or a moment
    // later, the system is asked again, so that a change of its settings or
    // of network is seen.
    void oneQuestionForACycle()
    {
        RecordingLookup system;
        OriginProxyFactory factory(system.lookup(), std::chrono::minutes(1));
        const QString service = QStringLiteral("https://api.service.test");
        for (int i = 0; i < 500; ++i)
            factory.queryProxy(QNetworkProxyQuery(UpdateCycle::syncUrl(service, QString::number(i))));
        QCOMPARE(system.asked.size(), 1);

        system.answer = QNetworkProxy(QNetworkProxy::NoProxy);
        factory.queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("https://other.service.test/addr"))));
        QCOMPARE(system.asked.size(), 2);
        QCOMPARE(factory.queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("https://other.service.test/x")))),
            QList<QNetworkProxy> { QNetworkProxy(QNetworkProxy::NoProxy) });
        QCOMPARE(system.asked.size(), 2);

        OriginProxyFactory forgetful(system.lookup(), std::chrono::milliseconds(0));
        forgetful.queryProxy(QNetworkProxyQuery(UpdateCycle::syncUrl(service, QStringLiteral("a"))));
        forgetful.queryProxy(QNetworkProxyQuery(UpdateCycle::syncUrl(service, QStringLiteral("b"))));
        QCOMPARE(system.asked.size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestOriginProxyFactory)
#include "tst_originproxyfactory.moc"
