#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

// The program's only network code: one HTTPS GET of a URL whose whole body
// is wanted. Asynchronous: the caller's event loop keeps running meanwhile.
class Downloader : public QObject
{
    Q_OBJECT
public:
    // A request that makes no progress for this long is abandoned.
    static constexpr int stallTimeoutMs = 20000;
    // However it trickles in, no request lasts longer than this.
    static constexpr int totalTimeoutMs = 120000;
    // Answers are an address or nothing; a body beyond this is cut off, so a
    // misbehaving server cannot exhaust the memory.
    static constexpr qsizetype maxBodyBytes = 16 * 1024 * 1024;

    // done(complete, body): complete is true when the body was read to its
    // end; false when the request could not be made or broke off, and body
    // then holds whatever part of it arrived. Called exactly once, never
    // from inside DownloadURL itself.
    using Done = std::function<void(bool complete, const QByteArray& body)>;

    Downloader(QNetworkAccessManager& network, QString userAgent,
        QList<QSslCertificate> extraCaCertificates = {}, QObject* parent = nullptr);

    void DownloadURL(const QUrl& url, Done done);

    // Shorter limits, so that tests of a stalled server need not wait long.
    void setTimeouts(int stallMs, int totalMs);

private:
    QNetworkAccessManager& m_network;
    QString m_userAgent;
    QList<QSslCertificate> m_extraCaCertificates;
    int m_stallTimeoutMs = stallTimeoutMs;
    int m_totalTimeoutMs = totalTimeoutMs;
    int m_inFlight = 0;
};
