#include "service/downloader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <memory>

Downloader::Downloader(QNetworkAccessManager& network, QString userAgent,
                       QList<QSslCertificate> extraCaCertificates, QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_userAgent(std::move(userAgent))
    , m_extraCaCertificates(std::move(extraCaCertificates))
{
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
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(stallTimeoutMs);
    if (!m_extraCaCertificates.isEmpty()) {
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.addCaCertificates(m_extraCaCertificates);
        request.setSslConfiguration(ssl);
    }

    QNetworkReply* reply = m_network.get(request);
    auto body = std::make_shared<QByteArray>();
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body] { body->append(reply->readAll()); });
    connect(reply, &QNetworkReply::finished, this, [reply, body, done = std::move(done)] {
        body->append(reply->readAll());
        const bool broken = reply->error() != QNetworkReply::NoError
            && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull();
        reply->deleteLater();
        done(!broken, *body);
    });
}
