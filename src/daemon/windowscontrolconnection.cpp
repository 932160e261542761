#include "daemon/controlconnection.h"

#include "daemon/windowsservicemanager.h"

#include <QDeadlineTimer>
#include <QLocalSocket>

#include <windows.h>

namespace {

// The process that the service manager runs as the service, whether it is
// starting, running or stopping; 0 when it does not run or cannot be told.
DWORD serviceProcess()
{
    DWORD process = 0;
    if (SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)) {
        if (SC_HANDLE service = ::OpenServiceW(manager, windowsservice::name, SERVICE_QUERY_STATUS)) {
            SERVICE_STATUS_PROCESS status {};
            DWORD needed = 0;
            if (::QueryServiceStatusEx(
                    service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed)
                && status.dwCurrentState != SERVICE_STOPPED)
                process = status.dwProcessId;
            ::CloseServiceHandle(service);
        }
        ::CloseServiceHandle(manager);
    }
    return process;
}

} // namespace

// Windows: anyone may make a pipe of the service's name while the service
// does not run, and so receive what the front end sends. The instance reached
// must be served by the process that the service manager runs as the service.
QString connectToService(QLocalSocket& socket, const QString& path, int timeoutMs)
{
    const std::wstring name = windowsservice::pipePath(path).toStdWString();
    const QDeadlineTimer deadline(timeoutMs);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        // Read and write the data, and nothing else: not the right to make
        // another instance of the pipe (which GENERIC_WRITE holds). The
        // server may tell who calls, but not act as the caller.
        pipe = ::CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        error = ::GetLastError();
        // Every instance busy with another caller: wait for a free one.
        if (error != ERROR_PIPE_BUSY || deadline.hasExpired()
            || !::WaitNamedPipeW(name.c_str(), DWORD(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
    if (pipe == INVALID_HANDLE_VALUE)
        return QStringLiteral("the service does not answer at %1 (%2); is it running?")
            .arg(windowsservice::pipePath(path), qt_error_string(int(error)));
    ULONG server = 0;
    const bool told = ::GetNamedPipeServerProcessId(pipe, &server);
    const DWORD service = serviceProcess();
    if (!told || service == 0 || server != service) {
        ::CloseHandle(pipe);
        return QStringLiteral("the program answering at %1 is not the running service %2 (process %3); "
                              "nothing was sent")
            .arg(windowsservice::pipePath(path), QString::fromWCharArray(windowsservice::name))
            .arg(server);
    }
    socket.setSocketDescriptor(qintptr(pipe), QLocalSocket::ConnectedState, QIODevice::ReadWrite);
    return {};
}
