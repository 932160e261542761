#pragma once

#include "service/urlfetcher.h"

#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// The program's only network code: one HTTPS GET of a URL whose whole body
// is wanted. Asynchronous: the caller's event loop keeps running meanwhile.
class Downloader : public QObject, public UrlFetcher
{
    Q_OBJECT
public:
    // A request that makes no progress for this long is abandoned.
    static constexpr int stallTimeoutMs = 20000;
    // However it trickles in, no request lasts longer than this.
    static constexpr int totalTimeoutMs = 120000;
    // The service's answers are an address or a short status: a body beyond
    // this is no answer of the service, and is abandoned as soon as it shows.
    static constexpr qsizetype answerLimitBytes = 64 * 1024;

    // extraCaFile: PEM certificates added to those the requests trust (a
    // test service's own CA), read when the first request is made.
    Downloader(QNetworkAccessManager& network, QString userAgent, QString extraCaFile = {},
        QObject* parent = nullptr);

    // A body that broke off is passed on with whatever part of it arrived.
    void DownloadURL(const QUrl& url, Done done) override;

    // Shorter limits, so that tests of a stalled server need not wait long.
    void setTimeouts(int stallMs, int totalMs);

private:
    const QNetworkRequest& requestTemplate();

    QNetworkAccessManager& m_network;
    QString m_userAgent;
    QString m_extraCaFile;
    std::optional<QNetworkRequest> m_template;
    int m_stallTimeoutMs = stallTimeoutMs;
    int m_totalTimeoutMs = totalTimeoutMs;
    int m_inFlight = 0;
};
