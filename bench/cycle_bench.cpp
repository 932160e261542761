// One update cycle over a number of keys against a service, for bench/cycle.py.
// Prints the cycle's wall time and CPU time in seconds as one JSON line.
//   bench_cycle SERVICE_URL CA_FILE KEY_COUNT
#include "service/downloader.h"
#include "service/updatecycle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_cycle SERVICE_URL CA_FILE KEY_COUNT\n");
        return 2;
    }
    const QString serviceUrl = QString::fromLocal8Bit(argv[1]);
    const int keyCount = QByteArray(argv[3]).toInt();
    QList<SyncTarget> keys;
    for (int i = 0; i < keyCount; ++i) {
        const QString key = QStringLiteral("key%1").arg(i, 3, 10, QLatin1Char('0'));
        keys << SyncTarget { key, key, {} };
    }

    QNetworkAccessManager network;
    Downloader downloader(network, QStringLiteral("Tarnwick/1.0 (bench)"),
        QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2])));
    UpdateCycle cycle(
        downloader, [keys](const UpdateCycle::Ready& ready) { ready(keys); }, serviceUrl);

    QElapsedTimer wall;
    double cpuAtStart = 0;
    QObject::connect(&cycle, &UpdateCycle::idle, &app, [&] {
        std::printf("{\"wall\": %.6f, \"cpu\": %.6f}\n", double(wall.nsecsElapsed()) / 1e9,
            cpuSeconds() - cpuAtStart);
        app.quit();
    });
    QTimer::singleShot(0, &app, [&] {
        cpuAtStart = cpuSeconds();
        wall.start();
        cycle.tick();
    });
    return app.exec();
}
