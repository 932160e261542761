#include "daemon/serverpeer.h"

#include "daemon/windowsservicemanager.h"

#include <QLocalSocket>

#include <windows.h>

// Windows: any program may make an instance of a pipe of that name, before
// the service or beside it; the instance reached must be served by the
// process the service manager started as the service.
QString unexpectedServer(const QLocalSocket& socket)
{
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(socket.socketDescriptor()), &server))
        return QStringLiteral("the program answering at the control pipe cannot be told; nothing was sent");
    DWORD running = 0;
    if (SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)) {
        if (SC_HANDLE service = ::OpenServiceW(manager, windowsservice::name, SERVICE_QUERY_STATUS)) {
            SERVICE_STATUS_PROCESS status {};
            DWORD needed = 0;
            if (::QueryServiceStatusEx(
                    service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed)
                && status.dwCurrentState == SERVICE_RUNNING)
                running = status.dwProcessId;
            ::CloseServiceHandle(service);
        }
        ::CloseServiceHandle(manager);
    }
    if (running != 0 && running == server)
        return {};
    return QStringLiteral("the program answering at the control pipe is not the running service "
                          "tarnwick-service (process %1); nothing was sent")
        .arg(server);
}
