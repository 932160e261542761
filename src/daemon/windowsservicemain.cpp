#include "app/processhardening.h"
#include "serviceconfig.h"

#include "daemon/controlaccess.h"
#include "daemon/controlclient.h"
#include "daemon/servicehost.h"
#include "daemon/windowsservicemanager.h"
#include "settings/windowskeyprotection.h"
#include "system/windowssystemevents.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>

#include <windows.h>

#include <atomic>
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

// What the service manager's threads share with the program's.
struct Service
{
    std::mutex mutex;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status {};
    HANDLE registered = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<WindowsSystemEvents*> events = nullptr;
};

Service service;

void setStatus(DWORD state, DWORD exitCode = 0)
{
    const std::lock_guard lock(service.mutex);
    if (!service.handle)
        return;
    SERVICE_STATUS& status = service.status;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING
        ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT
        : 0;
    status.dwWin32ExitCode = exitCode ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status.dwServiceSpecificExitCode = exitCode;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
    status.dwWaitHint = pending ? 30000 : 0;
    ::SetServiceStatus(service.handle, &status);
}

// The service manager's controls, on its thread: the work is handed to the
// program's.
DWORD WINAPI control(DWORD code, DWORD type, void*, void*)
{
    switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        setStatus(SERVICE_STOP_PENDING);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        return NO_ERROR;
    case SERVICE_CONTROL_POWEREVENT:
        if (type == PBT_APMRESUMEAUTOMATIC || type == PBT_APMRESUMESUSPEND) {
            if (WindowsSystemEvents* events = service.events)
                QMetaObject::invokeMethod(events, &WindowsSystemEvents::powerResumed, Qt::QueuedConnection);
        }
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, wchar_t**)
{
    {
        const std::lock_guard lock(service.mutex);
        service.handle = ::RegisterServiceCtrlHandlerExW(windowsservice::name, control, nullptr);
    }
    setStatus(SERVICE_START_PENDING);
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
            setStatus(SERVICE_RUNNING);
        };
        status = host.run(app);
        service.events = nullptr;
    }
    setStatus(SERVICE_STOPPED, DWORD(status));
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
