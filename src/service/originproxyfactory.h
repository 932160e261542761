#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QNetworkProxy>
#include <QUrl>

#include <chrono>
#include <functional>

// The desktop's proxy settings, asked for the origin of a request only
// (scheme, host and port) and the answer reused for a moment.
//
// Qt asks the system for every request with its whole URL, and a sync URL
// carries an API key in its path: the desktop's proxy library hands that URL
// to a proxy auto-configuration script, which may come from the network and
// can send whatever it is given anywhere (a DNS lookup will do). Browsers
// give such scripts no more than the origin of an HTTPS URL; neither do we.
// Each question also costs about 0.1 ms of the main thread (a hand-over to
// the proxy library's thread, files read), as much as the rest of a request:
// a cycle's requests, which follow each other within milliseconds, share
// one answer.
class OriginProxyFactory : public QNetworkProxyFactory
{
public:
    using Lookup = std::function<QList<QNetworkProxy>(const QNetworkProxyQuery&)>;

    // A settings change or a new network is seen within this time.
    static constexpr std::chrono::milliseconds defaultKeepFor { 1000 };

    // lookup: where the answers come from (the system's proxy settings).
    explicit OriginProxyFactory(Lookup lookup = &QNetworkProxyFactory::systemProxyForQuery,
        std::chrono::milliseconds keepFor = defaultKeepFor);

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;

private:
    QList<QNetworkProxy> systemAnswer(const QNetworkProxyQuery& query) const;

    Lookup m_lookup;
    std::chrono::milliseconds m_keepFor;
    QMutex m_mutex;
    QUrl m_lastOrigin;
    QList<QNetworkProxy> m_lastAnswer;
    QDeadlineTimer m_lastAnswerGood;
};
