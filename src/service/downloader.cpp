#include "service/downloader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <memory>

namespace {

// Qt reports an HTTP error status (404, 500 …) as a reply error too. Such a
// reply still carries its whole body, which is the answer like any other;
// only a failure of the transfer itself makes the body incomplete.
bool isStatusError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

struct Transfer
{
    QByteArray body;
    bool cutOff = false;
};

} // namespace

Downloader::Downloader(QNetworkAccessManager& network, QString userAgent,
    QList<QSslCertificate> extraCaCertificates, QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_userAgent(std::move(userAgent))
    , m_extraCaCertificates(std::move(extraCaCertificates))
{ }

void Downloader::setTimeouts(int stallMs, int totalMs)
{
    m_stallTimeoutMs = stallMs;
    m_totalTimeoutMs = totalMs;
}

void Downloader::DownloadURL(const QUrl& url, Done done)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    // Every answer comes from the server itself, and nothing is kept.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Plain HTTP/1.1: one request, one answer, nothing multiplexed.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_stallTimeoutMs);
    if (!m_extraCaCertificates.isEmpty()) {
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.addCaCertificates(m_extraCaCertificates);
        request.setSslConfiguration(ssl);
    }

    QNetworkReply* reply = m_network.get(request);
    ++m_inFlight;
    auto transfer = std::make_shared<Transfer>();

    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(m_totalTimeoutMs);

    connect(reply, &QNetworkReply::readyRead, reply, [reply, transfer] {
        transfer->body.append(reply->read(maxBodyBytes - transfer->body.size()));
        if (transfer->body.size() >= maxBodyBytes && reply->bytesAvailable() > 0) {
            transfer->cutOff = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, transfer, done = std::move(done)] {
        // An aborted reply is closed and has nothing more to give.
        if (!transfer->cutOff && reply->isOpen())
            transfer->body.append(reply->read(maxBodyBytes - transfer->body.size()));
        const QNetworkReply::NetworkError error = reply->error();
        const bool hasStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        const bool complete = !transfer->cutOff && (!reply->isOpen() || reply->bytesAvailable() == 0)
            && (error == QNetworkReply::NoError || (hasStatus && isStatusError(error)));
        reply->deleteLater();
        --m_inFlight;
        done(complete, transfer->body);
        // Qt 6.4 keeps about 8 KiB for every TLS connection a cached HTTP
        // connection has made, until the cache lets go of it: with a server
        // that closes every connection, memory grew without end. Once no
        // request follows (the end of a cycle), the cache is emptied; the
        // next cycle, minutes later, would have to connect anew anyway.
        QTimer::singleShot(0, this, [this] {
            if (m_inFlight == 0)
                m_network.clearConnectionCache();
        });
    });
}
