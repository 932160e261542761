#include "service/originproxyfactory.h"

#include <QMutexLocker>

namespace {

// A URL's question as the system is asked it: its scheme, host and port only.
QNetworkProxyQuery originOf(const QNetworkProxyQuery& query)
{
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

} // namespace

OriginProxyFactory::OriginProxyFactory(Lookup lookup, std::chrono::milliseconds keepFor)
    : m_lookup(std::move(lookup))
    , m_keepFor(keepFor)
{ }

QList<QNetworkProxy> OriginProxyFactory::systemAnswer(const QNetworkProxyQuery& query) const
{
    // As Qt's own factory of the system settings: a direct connection is
    // the last choice, so that proxies the settings name but Qt cannot use
    // leave the request its way out.
    QList<QNetworkProxy> proxies = m_lookup(query);
    if (!proxies.contains(QNetworkProxy(QNetworkProxy::NoProxy)))
        proxies << QNetworkProxy(QNetworkProxy::NoProxy);
    return proxies;
}

QList<QNetworkProxy> OriginProxyFactory::queryProxy(const QNetworkProxyQuery& query)
{
    if (query.queryType() != QNetworkProxyQuery::UrlRequest)
        return systemAnswer(query);
    const QNetworkProxyQuery asked = originOf(query);
    // Qt may ask from its network thread as well as from ours.
    const QMutexLocker lock(&m_mutex);
    if (asked.url() != m_lastOrigin || m_lastAnswerGood.hasExpired()) {
        m_lastAnswer = systemAnswer(asked);
        m_lastOrigin = asked.url();
        m_lastAnswerGood = QDeadlineTimer(m_keepFor);
    }
    return m_lastAnswer;
}
