// On Windows a crash must not leave the API keys in a dump file: a fault
// that reaches the top of a thread ends the process at once, before Windows
// Error Reporting can take a dump of it or offer a debugger, and the system
// shows no error box for it. Where Windows Error Reporting is still reached
// (a fast-fail, which passes the filter by), it is told to collect no heap.
// What this does not cover: a debugger or a dump tool that the user (or an
// administrator) points at the running process, which Windows allows any
// process of the same user; and the pagefile and hibernation file, beyond
// the locked pages of the master keys.

#include "app/processhardening.h"

#include "buildconfig.h"

#include <windows.h>

namespace {

// WER_FAULT_REPORTING_FLAG_NOHEAP of werapi.h, which MinGW's copy cannot
// include on its own.
constexpr DWORD werNoHeap = 1;

LONG WINAPI endAtOnce(EXCEPTION_POINTERS*)
{
    ::TerminateProcess(::GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

QString hardenProcess()
{
    if constexpr (buildconfig::developerDumpable)
        return {};
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(endAtOnce);
    // Asked for by name: not every system (nor Wine) has it.
    using SetFlags = HRESULT(WINAPI*)(DWORD);
    if (const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
        if (const auto setFlags
            = reinterpret_cast<SetFlags>(reinterpret_cast<void*>(::GetProcAddress(kernel, "WerSetFlags"))))
            setFlags(werNoHeap);
    }
    return {};
}
