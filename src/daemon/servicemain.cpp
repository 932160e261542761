#include "app/processhardening.h"
#include "serviceconfig.h"

#include "daemon/controlaccess.h"
#include "daemon/controlclient.h"
#include "daemon/sealingkey.h"
#include "daemon/sealingkeyprotection.h"
#include "daemon/servicehost.h"
#include "system/linuxsystemevents.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Errors, warnings and changes of state, one line each on standard error,
// which the journal takes, whatever their kind; never a key.
void report(Severity, const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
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
        report(Severity::Error,
            QStringLiteral("tarnwick-service run is started by its systemd unit, which sets STATE_DIRECTORY "
                           "and RUNTIME_DIRECTORY to folders of its own; they are not set"));
        return 1;
    }
    sealingkey::Loaded sealing = sealingkey::load(stateDirectory);
    if (!sealing.missingWhy.isEmpty())
        report(Severity::Error, sealing.missingWhy);
    SealingKeyProtection protection(std::move(sealing.key), sealing.missingWhy);
    // The unit shows the service only the process folders of /proc: the
    // routing tables are read through its own.
    LinuxSystemEvents events(QStringLiteral("/proc/self/net"));
    const std::unique_ptr<ControlAccess> access = makeControlAccess(
        QDir(runtimeDirectory).filePath(QStringLiteral("control")), QString::fromUtf8(serviceconfig::group));
    stopOnSignals(app);
    ServiceHost host;
    host.settingsPath = QDir(stateDirectory).filePath(QStringLiteral("tarnwick-service.ini"));
    host.protection = &protection;
    host.protectionText = protection.hasKey() ? QStringLiteral("sealed with ") + sealing.source : QString();
    host.events = &events;
    host.access = access.get();
    host.report = report;
    return host.run(app);
}

void usage()
{
    std::fputs("usage: tarnwick-service run            run the service (its systemd unit does)\n", stderr);
    std::fputs(controlclient::commandsUsage, stderr);
}

} // namespace

int main(int argc, char* argv[])
{
    if (const QString why = hardenProcess(); !why.isEmpty()) {
        report(Severity::Error, why);
        return 1;
    }
    ServiceHost::reportQtMessages(report);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Nothing in the service runs on GLib's main loop (its system bus
    // connection is Qt's own): Qt's event dispatcher without GLib touches
    // fewer of GLib's pages, about 0.15 MiB less resident memory.
    qputenv("QT_NO_GLIB", "1");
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
    return controlclient::send(*request, QString::fromUtf8(serviceconfig::socketPath),
        QStringLiteral("systemctl status tarnwick-service"));
}
