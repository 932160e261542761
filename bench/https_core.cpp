// The floor of the service benchmark: the smallest Qt Core program that
// does what tarnwick-service must do between its idle stretches, one HTTPS
// request every interval to the same service, trusting the same CA. No
// widgets, no D-Bus, no keyring, no proxy question: what is left is Qt Core,
// Qt Network and the TLS library.
//   bench_https_core URL CA_FILE INTERVAL_MS
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_https_core URL CA_FILE INTERVAL_MS\n");
        return 2;
    }
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QString::fromLocal8Bit(argv[1])));
    QSslConfiguration ssl = request.sslConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2])));
    request.setSslConfiguration(ssl);
    const auto fetch = [&] {
        QNetworkReply* reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
            if (reply->error() != QNetworkReply::NoError)
                std::fprintf(stderr, "bench_https_core: %s\n", qPrintable(reply->errorString()));
            reply->deleteLater();
        });
    };
    QTimer timer;
    timer.setInterval(QString::fromLocal8Bit(argv[3]).toInt());
    QObject::connect(&timer, &QTimer::timeout, &app, fetch);
    timer.start();
    QTimer::singleShot(0, &app, fetch);
    return app.exec();
}
