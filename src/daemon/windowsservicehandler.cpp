/*
 * Reports the service's state to the service manager under the shared mutex. It answers the
 * manager's controls on the manager's thread by queuing their work onto the application's thread.
 */
#include "daemon/windowsservicehandler.h"

#include "system/windowssystemevents.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace windowsservice {

void ServiceState::setStatus(DWORD state, DWORD exitCode)
{
    const std::lock_guard lock(mutex);
    // Before the handler is registered there is no handle, and nothing is reported.
    if (!handle)
        return;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // Only a running service takes stop, shutdown and power controls.
    status.dwControlsAccepted = state == SERVICE_RUNNING
        ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT
        : 0;
    status.dwWin32ExitCode = exitCode ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status.dwServiceSpecificExitCode = exitCode;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    // Each pending report raises the checkpoint, so the manager sees progress within the 30 second
    // hint. Two START_PENDING reports give 1, then 2; any other state resets it to 0.
    status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
    status.dwWaitHint = pending ? 30000 : 0;
    ::SetServiceStatus(handle, &status);
}

DWORD WINAPI control(DWORD code, DWORD type, void*, void* context)
{
    auto& service = *static_cast<ServiceState*>(context);
    switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        service.setStatus(SERVICE_STOP_PENDING);
        // Queued, so quit runs on the application's thread, not on the manager's.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        return NO_ERROR;
    case SERVICE_CONTROL_POWEREVENT:
        if (type == PBT_APMRESUMEAUTOMATIC || type == PBT_APMRESUMESUSPEND) {
            // Null while the engine does not run, and the resume is then dropped.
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

} // namespace windowsservice
