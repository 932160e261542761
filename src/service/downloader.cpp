#include "service/downloader.h"

#include "service/answertext.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

struct Transfer
{
    QByteArray body;
    QStringList tlsErrors;
    bool tooLarge = false;
    bool deadlinePassed = false;
};

// Takes what has arrived, unless it would make the body larger than the
// limit: then the request is abandoned. Only what is there is read, as a
// larger read makes Qt reserve room for all it was asked for.
void takeArrived(QNetworkReply* reply, Transfer& transfer)
{
    if (transfer.tooLarge || !reply->isOpen())
        return;
    const qint64 available = reply->bytesAvailable();
    if (transfer.body.size() + available > Downloader::answerLimitBytes) {
        transfer.tooLarge = true;
        reply->abort();
        return;
    }
    if (available > 0)
        transfer.body.append(reply->read(available));
}

// Only a 2xx status answers. Qt ends a 3xx it does not follow (a 300, a 304)
// without an error, so a reply that did not fail is judged by it too.
std::optional<DownloadOutcome> refusalOf(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || (status.toInt() >= 200 && status.toInt() <= 299))
        return std::nullopt;
    std::optional<QString> retryAfter;
    if (reply->hasRawHeader("Retry-After"))
        retryAfter = QString::fromLatin1(reply->rawHeader("Retry-After"));
    return DownloadOutcome::refused(
        status.toInt(), reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), retryAfter);
}

DownloadOutcome failureOf(QNetworkReply* reply, const Transfer& transfer, int stallTimeoutMs)
{
    const QString host = reply->url().host();
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::InsecureRedirectError)
        return DownloadOutcome::insecureRedirect();
    if (!transfer.tlsErrors.isEmpty())
        return DownloadOutcome::certificateNotTrusted(host, transfer.tlsErrors.join(QStringLiteral("; ")));
    // A certificate that is refused is told through sslErrors first.
    if (error == QNetworkReply::SslHandshakeFailedError)
        return DownloadOutcome::secureConnectionFailed(host, reply->errorString());
    if (const std::optional<DownloadOutcome> refusal = refusalOf(reply))
        return *refusal;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return DownloadOutcome::hostNotFound(host);
    case QNetworkReply::ConnectionRefusedError:
        return DownloadOutcome::connectionRefused(host);
    // The transfer timeout aborts the reply as a cancel.
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return DownloadOutcome::stalled(stallTimeoutMs, status.isValid());
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        return DownloadOutcome::noNetwork();
    default:
        break;
    }
    // The answer had begun: whatever broke it off, it did not come whole.
    if (status.isValid())
        return DownloadOutcome::cutShort();
    return DownloadOutcome::failed(reply->errorString());
}

} // namespace

Downloader::Downloader(
    QNetworkAccessManager& network, QString userAgent, QString extraCaFile, QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_userAgent(std::move(userAgent))
    , m_extraCaFile(std::move(extraCaFile))
{ }

void Downloader::setTimeouts(int stallMs, int totalMs)
{
    m_stallTimeoutMs = stallMs;
    m_totalTimeoutMs = totalMs;
}

// Built once, on the first request: reading certificates starts the TLS
// library, which the window's first showing need not wait for. Every request
// is a copy of it with its own URL.
const QNetworkRequest& Downloader::requestTemplate()
{
    if (m_template)
        return *m_template;
    QNetworkRequest request;
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    // Every answer comes from the server itself, and nothing is kept.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Plain HTTP/1.1: one request, one answer, nothing multiplexed.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!m_extraCaFile.isEmpty()) {
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.addCaCertificates(QSslCertificate::fromPath(m_extraCaFile, QSsl::Pem));
        request.setSslConfiguration(ssl);
    }
    m_template = request;
    return *m_template;
}

void Downloader::DownloadURL(const QUrl& url, Done done)
{
    QNetworkRequest request = requestTemplate();
    request.setUrl(url);
    request.setTransferTimeout(m_stallTimeoutMs);
    QNetworkReply* reply = m_network.get(request);
    // Qt's network thread reads as fast as the service sends, into a buffer
    // without bound, and tells of new bytes only once the event loop has
    // taken the earlier ones: a service that floods would fill the memory
    // before the limit is checked. A bounded buffer makes it wait for us.
    reply->setReadBufferSize(answerLimitBytes + 1);
    ++m_inFlight;
    auto transfer = std::make_shared<Transfer>();

    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, transfer] {
        transfer->deadlinePassed = true;
        reply->abort();
    });
    deadline->start(m_totalTimeoutMs);

    connect(reply, &QNetworkReply::sslErrors, reply, [transfer](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            transfer->tlsErrors.append(error.errorString());
    });
    // An announced length over the limit is refused before any of it is read.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, transfer] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > answerLimitBytes && !transfer->tooLarge) {
            transfer->tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, transfer] { takeArrived(reply, *transfer); });
    connect(reply, &QNetworkReply::finished, this,
        [this, reply, transfer, stallMs = m_stallTimeoutMs, totalMs = m_totalTimeoutMs,
            done = std::move(done)] {
            takeArrived(reply, *transfer);
            const DownloadOutcome outcome = [&] {
                if (transfer->tooLarge)
                    return DownloadOutcome::tooLarge(answerLimitBytes);
                if (transfer->deadlinePassed)
                    return DownloadOutcome::tooSlow(totalMs);
                if (reply->error() != QNetworkReply::NoError)
                    return failureOf(reply, *transfer, stallMs);
                if (const std::optional<DownloadOutcome> refusal = refusalOf(reply))
                    return *refusal;
                return DownloadOutcome::answered(answerText(transfer->body));
            }();
            reply->deleteLater();
            --m_inFlight;
            done(outcome);
            // Qt 6.4 keeps about 8 KiB for every TLS connection a cached HTTP
            // connection has made, until the cache lets go of it: with a server
            // that closes every connection, memory grew without end. Once no
            // request follows (the end of a cycle), the cache is emptied; the
            // next cycle, minutes later, would have to connect anew anyway.
            if (m_inFlight == 0) {
                QTimer::singleShot(0, this, [this] {
                    if (m_inFlight == 0)
                        m_network.clearConnectionCache();
                });
            }
        });
}
