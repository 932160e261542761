#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>

class WindowsSystemEvents;

// The service's side of the service manager: the status it reports, and the
// handler of the manager's controls, which runs on the manager's thread and
// hands the work to the program's.
namespace windowsservice {

// What the service manager's threads share with the program's.
struct ServiceState
{
    std::mutex mutex;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status {};
    // Where the manager's power notices go, while the engine runs.
    std::atomic<WindowsSystemEvents*> events = nullptr;

    // Reports the state (and, when stopped, the exit code) to the manager.
    void setStatus(DWORD state, DWORD exitCode = 0);
};

// The handler given to RegisterServiceCtrlHandlerExW, with the ServiceState
// as its context: stop and shutdown quit the application, a resume reaches
// the engine as the desktop program's does.
DWORD WINAPI control(DWORD code, DWORD type, void* data, void* context);

} // namespace windowsservice
