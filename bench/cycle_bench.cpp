// Update cycles over a number of keys against a service, for bench/cycle.py.
// After each cycle it prints one JSON line: the cycle's wall time and CPU
// time in seconds and the resident memory in KiB once the cycle is over.
//   bench_cycle SERVICE_URL CA_FILE KEY_COUNT [CYCLES [PROXIES]]
// PROXIES: how the desktop's proxy settings are asked: "program" (default),
// as the program asks them, or "every-request", as Qt does by itself (the
// whole URL of every request). Qt asks nothing for a loopback service, which
// the bench's is: either way the question is put to the manager's own
// factory, which Qt asks whatever the host.
#include "service/downloader.h"
#include "service/originproxyfactory.h"
#include "service/updatecycle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

// The program's cycles are minutes apart; a short pause lets whatever it
// does once a cycle is over happen before the next one starts.
constexpr int pauseBetweenCyclesMs = 100;

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}
// Qt's own way with the desktop's settings: the system asked for the whole
// URL of every request.
class AskedForEveryRequest : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        return systemProxyForQuery(query);
    }
};
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: bench_cycle SERVICE_URL CA_FILE KEY_COUNT [CYCLES [PROXIES]]\n");
        return 2;
    }
    const QString serviceUrl = QString::fromLocal8Bit(argv[1]);
    const int keyCount = QByteArray(argv[3]).toInt();
    const int cycles = argc >= 5 ? QByteArray(argv[4]).toInt() : 1;
    const bool everyRequest = argc == 6 && QByteArray(argv[5]) == "every-request";
    QList<SyncTarget> keys;
    for (int i = 0; i < keyCount; ++i) {
        const QString key = QStringLiteral("key%1").arg(i, 3, 10, QLatin1Char('0'));
        keys << SyncTarget { key, key, {} };
    }

    QNetworkAccessManager network;
    if (everyRequest)
        network.setProxyFactory(new AskedForEveryRequest);
    else
        network.setProxyFactory(new OriginProxyFactory);
    Downloader downloader(network, QStringLiteral("Tarnwick/1.0 (bench)"), QString::fromLocal8Bit(argv[2]));
    UpdateCycle cycle(
        downloader, [keys](const UpdateCycle::Ready& ready) { ready(keys); }, serviceUrl);

    QElapsedTimer wall;
    double cpuAtStart = 0;
    int done = 0;
    const auto start = [&] {
        cpuAtStart = cpuSeconds();
        wall.start();
        cycle.tick();
    };
    QObject::connect(&cycle, &UpdateCycle::idle, &app, [&] {
        std::printf("{\"wall\": %.6f, \"cpu\": %.6f, \"rss_kib\": %lld}\n", double(wall.nsecsElapsed()) / 1e9,
            cpuSeconds() - cpuAtStart, static_cast<long long>(residentKiB()));
        std::fflush(stdout);
        if (++done == cycles)
            app.quit();
        else
            QTimer::singleShot(pauseBetweenCyclesMs, &app, start);
    });
    QTimer::singleShot(0, &app, start);
    return app.exec();
}
