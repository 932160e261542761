#include "buildconfig.h"
#include "processhardening.h"
#include "serviceconfig.h"

#include "common/appconfig.h"
#include "daemon/controlaccess.h"
#include "daemon/controlclient.h"
#include "daemon/controlserver.h"
#include "daemon/sealingkey.h"
#include "daemon/sealingkeyprotection.h"
#include "daemon/servicecontrol.h"
#include "engine/engine.h"
#include "service/downloader.h"
#include "service/originproxyfactory.h"
#include "service/timeralarm.h"
#include "system/linuxsystemevents.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Errors and changes of state, one line each on standard error, which the
// journal takes; never a key.
void report(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Qt's own warnings and debug output go nowhere; what ends the service says why.
void reportMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg && type != QtCriticalMsg)
        return;
    report(message.simplified());
    if (type == QtFatalMsg)
        std::_Exit(1);
}

// The first folder of a systemd directory variable (it may list several).
QString systemdDirectory(const char* variable)
{
    return qEnvironmentVariable(variable).section(QLatin1Char(':'), 0, 0);
}

// SIGTERM from systemd ends the event loop, so that the service ends as
// after any other request to stop.
int termPipe[2] = { -1, -1 };

void onTerm(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(termPipe[1], &byte, 1);
}

void stopOnSignals(QCoreApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, termPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(qintptr(termPipe[0]), QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action
    { };
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int run(QCoreApplication& app)
{
    const QString stateDirectory = systemdDirectory("STATE_DIRECTORY");
    const QString runtimeDirectory = systemdDirectory("RUNTIME_DIRECTORY");
    if (stateDirectory.isEmpty() || runtimeDirectory.isEmpty()) {
        report(
            QStringLiteral("tarnwick-service run is started by its systemd unit, which sets STATE_DIRECTORY "
                           "and RUNTIME_DIRECTORY to folders of its own; they are not set"));
        return 1;
    }
    AppConfig config = AppConfig::forPublisher(QString::fromUtf8(buildconfig::publisherDomain),
        QString::fromUtf8(buildconfig::serviceUrl), buildconfig::syncIntervalMs,
        QString::fromUtf8(buildconfig::extraCaFile));
    config.networkSettleMs = buildconfig::networkSettleMs;

    sealingkey::Loaded sealing = sealingkey::load(stateDirectory);
    if (!sealing.missingWhy.isEmpty())
        report(sealing.missingWhy);
    SealingKeyProtection protection(std::move(sealing.key), sealing.missingWhy);

    QNetworkProxyFactory::setApplicationProxyFactory(new OriginProxyFactory);
    QNetworkAccessManager network;
    Downloader downloader(network, config.UserAgentText, config.extraCaFile);
    // The unit shows the service only the process folders of /proc: the
    // routing tables are read through its own.
    LinuxSystemEvents events(QStringLiteral("/proc/self/net"));
    TimerAlarm alarm;
    const QString settingsPath = QDir(stateDirectory).filePath(QStringLiteral("tarnwick-service.ini"));
    Engine engine(config, settingsPath, protection, downloader, events, alarm);
    ServiceControl control(engine, report);
    const std::unique_ptr<ControlAccess> access = makeControlAccess(
        QDir(runtimeDirectory).filePath(QStringLiteral("control")), QString::fromUtf8(serviceconfig::group));
    ControlServer server(*access,
        [&control](const auto& request, auto respond) { control.handle(request, std::move(respond)); });

    try {
        engine.LoadSettings();
    } catch (const TarnwickError& error) {
        report(error.message());
        return 1;
    }
    if (const QString why = server.listen(); !why.isEmpty()) {
        report(why);
        return 1;
    }
    QObject::connect(&engine, &Engine::started, &engine, [&engine, &sealing, &protection] {
        report(QStringLiteral("Started: %1 API key(s), updates %2, settings in %3%4")
                   .arg(engine.keyNames().size())
                   .arg(engine.switches().service ? QStringLiteral("on") : QStringLiteral("off"))
                   .arg(engine.settingsPath())
                   .arg(protection.hasKey() ? QStringLiteral(", keys sealed with ") + sealing.source
                                            : QString()));
        if (const QString warning = engine.takeUnreadableWarning(); !warning.isEmpty())
            report(warning.simplified());
    });
    try {
        engine.start();
    } catch (const TarnwickError& error) {
        report(error.message());
    }
    stopOnSignals(app);
    const int status = app.exec();
    report(QStringLiteral("Stopped"));
    return status;
}

void usage()
{
    std::fputs(
        "usage: tarnwick-service run            run the service (its systemd unit does)\n"
        "       tarnwick-service keys add NAME   add or replace a key, read from standard input\n"
        "       tarnwick-service keys list       the names of the keys\n"
        "       tarnwick-service keys delete NAME\n"
        "       tarnwick-service on | off        switch the updates on or off\n"
        "       tarnwick-service update          update every key now\n"
        "       tarnwick-service status          the address, each key's last result, the next update\n",
        stderr);
}

} // namespace

int main(int argc, char* argv[])
{
    if (const QString why = hardenProcess(); !why.isEmpty()) {
        report(why);
        return 1;
    }
    qInstallMessageHandler(reportMessage);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Qt is shown the program's name alone.
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = { argc > 0 ? argv[0] : nullptr, nullptr };
    QCoreApplication app(qtArgc, qtArgv);
    if (arguments == QStringList { QStringLiteral("run") })
        return run(app);
    const std::optional<controlprotocol::Request> request = controlclient::requestFor(arguments);
    if (!request) {
        usage();
        return 2;
    }
    return controlclient::send(*request, QString::fromUtf8(serviceconfig::socketPath));
}
