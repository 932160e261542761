#include "service/originproxyfactory.h"

#include <QMutexLocker>

OriginProxyFactory::OriginProxyFactory(Lookup lookup, std::chrono::milliseconds keepFor)
    : m_lookup(std::move(lookup))
    , m_keepFor(keepFor)
{ }

QNetworkProxyQuery OriginProxyFactory::originOf(const QNetworkProxyQuery& query)
{
    if (query.queryType() != QNetworkProxyQuery::UrlRequest)
        return query;
    const QUrl url = query.url();
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(url.port());
    origin.setPath(QStringLiteral("/"));
    QNetworkProxyQuery asked(query);
    asked.setUrl(origin);
    return asked;
}

QList<QNetworkProxy> OriginProxyFactory::queryProxy(const QNetworkProxyQuery& query)
{
    const QNetworkProxyQuery asked = originOf(query);
    if (asked.queryType() != QNetworkProxyQuery::UrlRequest)
        return m_lookup(asked);
    // Qt may ask from its network thread as well as from ours.
    const QMutexLocker lock(&m_mutex);
    if (asked.url() != m_lastOrigin || m_lastAnswerGood.hasExpired()) {
        m_lastAnswer = m_lookup(asked);
        m_lastOrigin = asked.url();
        m_lastAnswerGood = QDeadlineTimer(m_keepFor);
    }
    return m_lastAnswer;
}
