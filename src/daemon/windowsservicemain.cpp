#include "app/processhardening.h"
#include "serviceconfig.h"

#include "daemon/controlaccess.h"
#include "daemon/controlclient.h"
#include "daemon/servicehost.h"
#include "daemon/windowsservicehandler.h"
#include "daemon/windowsservicemanager.h"
#include "settings/windowskeyprotection.h"
#include "system/windowssystemevents.h"

#include <QCoreApplication>
#include <QDir>

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// The one message of the program's message table (messages.mc): the text
// given, as it is.
constexpr DWORD messageId = 1;

HANDLE eventSource = nullptr;

// Errors, warnings and changes of state, one event each in the Application
// log under the service's source, as an entry of their kind; never a key.
// Outside the service, standard error.
void report(Severity severity, const QString& line)
{
    if (!eventSource) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        return;
    }
    const WORD type = severity == Severity::Error ? EVENTLOG_ERROR_TYPE
        : severity == Severity::Warning           ? EVENTLOG_WARNING_TYPE
                                                  : EVENTLOG_INFORMATION_TYPE;
    const std::wstring text = line.toStdWString();
    const wchar_t* strings[] = { text.c_str() };
    ::ReportEventW(eventSource, type, 0, messageId, nullptr, 1, 0, strings, nullptr);
}

// What the service manager's threads share with the program's, and the
// program's own signs: the handler is registered, the service has stopped.
struct Service : windowsservice::ServiceState
{
    HANDLE registered = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

Service service;

void WINAPI serviceMain(DWORD, wchar_t**)
{
    {
        const std::lock_guard lock(service.mutex);
        service.handle
            = ::RegisterServiceCtrlHandlerExW(windowsservice::name, windowsservice::control, &service);
    }
    service.setStatus(SERVICE_START_PENDING);
    ::SetEvent(service.registered);
    // The service runs on the program's thread until it has stopped.
    ::WaitForSingleObject(service.finished, INFINITE);
}

int runService(QCoreApplication& app)
{
    // The service manager's dispatcher keeps a thread of its own; the
    // engine runs on this one.
    std::thread dispatcher([] {
        SERVICE_TABLE_ENTRYW table[]
            = { { const_cast<wchar_t*>(windowsservice::name), serviceMain }, { nullptr, nullptr } };
        ::StartServiceCtrlDispatcherW(table);
        ::SetEvent(service.registered);
    });
    ::WaitForSingleObject(service.registered, INFINITE);
    if (!service.handle) {
        dispatcher.join();
        report(Severity::Error,
            QStringLiteral("tarnwick-service run is started by the service manager: install the service "
                           "with tarnwick-service install, then start it with tarnwick-service start"));
        return 1;
    }
    eventSource = ::RegisterEventSourceW(nullptr, windowsservice::name);
    int status = 1;
    if (const QString why = windowsservice::makeSettingsFolder(false); !why.isEmpty()) {
        report(Severity::Error, why);
    } else {
        WindowsKeyProtection protection;
        WindowsSystemEvents events;
        service.events = &events;
        const std::unique_ptr<ControlAccess> access
            = makeControlAccess(QString::fromUtf8(serviceconfig::socketPath), QString());
        ServiceHost host;
        host.settingsPath
            = QDir(windowsservice::settingsFolder()).filePath(QStringLiteral("tarnwick-service.ini"));
        host.protection = &protection;
        host.protectionText = QStringLiteral("protected with the service account's data protection (DPAPI)");
        host.events = &events;
        host.access = access.get();
        host.report = report;
        host.running = [] {
            service.setStatus(SERVICE_RUNNING);
        };
        status = host.run(app);
        service.events = nullptr;
    }
    service.setStatus(SERVICE_STOPPED, DWORD(status));
    ::SetEvent(service.finished);
    dispatcher.join();
    ::DeregisterEventSource(std::exchange(eventSource, nullptr));
    return status;
}

void usage()
{
    std::fputs("usage: tarnwick-service install        register the service (elevated prompt)\n"
               "       tarnwick-service uninstall      stop and remove it (elevated prompt)\n"
               "       tarnwick-service start | stop   start or stop it (elevated prompt)\n",
        stderr);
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
    QCoreApplication app(argc, argv);
    // The words as typed, from the wide command line.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const std::pair<const char*, int (*)()> administration[] = {
        { "install", windowsservice::install },
        { "uninstall", windowsservice::uninstall },
        { "start", windowsservice::start },
        { "stop", windowsservice::stop },
    };
    for (const auto& [word, command] : administration) {
        if (arguments == QStringList { QLatin1String(word) })
            return command();
    }
    if (arguments == QStringList { QStringLiteral("run") })
        return runService(app);
    const std::optional<controlprotocol::Request> request = controlclient::requestFor(arguments);
    if (!request) {
        usage();
        return 2;
    }
    return controlclient::send(
        *request, QString::fromUtf8(serviceconfig::socketPath), QStringLiteral("sc query tarnwick-service"));
}
