/*
 * Builds the network access, the engine, the control and its server as locals of run, then loads
 * the settings, opens the channel and starts the engine. It then runs the event loop until the
 * application quits. A failure to load the settings or to listen ends run with 1 before the loop
 * starts. A failure of engine.start is reported, but the loop still runs. A Report held in a
 * global lets Qt's message handler, a plain function, pass on critical and fatal messages.
 */
#include "daemon/servicehost.h"

#include "buildconfig.h"

#include "common/appconfig.h"
#include "daemon/controlaccess.h"
#include "daemon/controlserver.h"
#include "daemon/servicecontrol.h"
#include "engine/engine.h"
#include "service/downloader.h"
#include "service/originproxyfactory.h"
#include "service/timeralarm.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>

#include <cstdlib>

namespace {

// Held in a global because qInstallMessageHandler takes a plain function pointer, which cannot
// capture the report.
ServiceHost::Report qtReport;

void reportMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Only critical and fatal messages go on. A fatal one ends the process at once with status 1
    // through _Exit, which runs no destructors or atexit handlers.
    if (type != QtFatalMsg && type != QtCriticalMsg)
        return;
    qtReport(Severity::Error, message.simplified());
    if (type == QtFatalMsg)
        std::_Exit(1);
}

} // namespace

void ServiceHost::reportQtMessages(Report report)
{
    qtReport = std::move(report);
    qInstallMessageHandler(reportMessage);
}

int ServiceHost::run(QCoreApplication& app) const
{
    AppConfig config = AppConfig::forPublisher(QString::fromUtf8(buildconfig::publisherDomain),
        QString::fromUtf8(buildconfig::serviceUrl), buildconfig::syncIntervalMs,
        QString::fromUtf8(buildconfig::extraCaFile));
    config.networkSettleMs = buildconfig::networkSettleMs;

    QNetworkProxyFactory::setApplicationProxyFactory(new OriginProxyFactory);
    QNetworkAccessManager network;
    Downloader downloader(network, config.UserAgentText, config.extraCaFile);
    TimerAlarm alarm;
    Engine engine(config, settingsPath, *protection, downloader, *events, alarm);
    ServiceControl control(engine, report);
    // The handler captures control by reference; this holds because control and the server both
    // live until run returns.
    ControlServer server(*access,
        [&control](const auto& request, auto respond) { control.handle(request, std::move(respond)); });

    try {
        engine.LoadSettings();
    } catch (const TarnwickError& error) {
        report(Severity::Error, error.message());
        return 1;
    }
    if (const QString why = server.listen(); !why.isEmpty()) {
        report(Severity::Error, why);
        return 1;
    }
    // The start message is connected before start is called, so a started signal sent from within
    // start is still caught.
    QObject::connect(&engine, &Engine::started, &engine, [this, &engine] {
        report(Severity::Information,
            QStringLiteral("Started: %1 API key(s), updates %2, settings in %3%4")
                .arg(engine.keyNames().size())
                .arg(engine.switches().service ? QStringLiteral("on") : QStringLiteral("off"))
                .arg(QDir::toNativeSeparators(engine.settingsPath()))
                .arg(protectionText.isEmpty() ? QString() : QStringLiteral(", keys ") + protectionText));
        if (const QString warning = engine.takeUnreadableWarning(); !warning.isEmpty())
            report(Severity::Warning, warning.simplified());
    });
    try {
        engine.start();
    } catch (const TarnwickError& error) {
        report(Severity::Error, error.message());
    }
    // running is called once the channel listens and start has been tried, even when start threw.
    if (running)
        running();
    const int status = app.exec();
    // Stopped is reported once the loop ends, before run returns the loop's status.
    report(Severity::Information, QStringLiteral("Stopped"));
    return status;
}
