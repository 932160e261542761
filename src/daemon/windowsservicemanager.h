#pragma once

#include <QString>

// The Windows service as the service control manager knows it: registered
// and removed by the program itself, run under its own virtual account
// (NT SERVICE\tarnwick-service), its settings in a folder of ProgramData
// that only SYSTEM, Administrators and the service may open.
namespace windowsservice {

inline constexpr wchar_t name[] = L"tarnwick-service";

// Whether token (a HANDLE; nullptr for this thread's or process's own) holds
// the Administrators group enabled: an administrator without elevation holds
// it for denying only.
bool holdsAdministrators(void* token);

// %ProgramData%\Tarnwick.
QString settingsFolder();
// Makes the settings folder when it is missing, with its access list; with
// replace, sets that list on a folder that exists too. Why it cannot, or empty.
QString makeSettingsFolder(bool replace);

// The full path of the named pipe name (\\.\pipe\name), name itself when
// it is one already.
inline QString pipePath(const QString& name)
{
    const QString prefix = QStringLiteral("\\\\.\\pipe\\");
    return name.startsWith(prefix) ? name : prefix + name;
}

// The service's security identifier, as its string (S-1-5-80-...).
QString serviceSid();

// The commands of an administrator; each says what it did or why not, and
// returns the exit status.
int install();
int uninstall();
int start();
int stop();

} // namespace windowsservice
