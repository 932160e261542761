// The second baseline of the start-up benchmark: the minimal tray program
// that, once its window is shown, does the least work Tarnwick must do at
// start: one keyring read (QtKeychain) and one HTTPS request. It is a
// program of its own, not an option of the minimal one, so that the minimal
// one does not load the network and keyring libraries.
//   bench_https_tray URL CA_FILE KEYRING_SERVICE KEYRING_KEY
#include "minimaltraywindow.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_https_tray URL CA_FILE KEYRING_SERVICE KEYRING_KEY\n");
        return 2;
    }
    MinimalTrayWindow shown;

    QNetworkAccessManager network;
    QKeychain::ReadPasswordJob job(QString::fromLocal8Bit(argv[3]));
    job.setAutoDelete(false);
    job.setKey(QString::fromLocal8Bit(argv[4]));
    QTimer::singleShot(0, &app, [&] {
        job.start();
        QNetworkRequest request(QUrl(QString::fromLocal8Bit(argv[1])));
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.addCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2])));
        request.setSslConfiguration(ssl);
        QNetworkReply* reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, &shown] {
            shown.window.setText(QString::fromUtf8(reply->readAll()).trimmed());
            reply->deleteLater();
        });
    });
    return app.exec();
}
