/*
 * Installs, removes, starts and stops the service through the service manager, and makes its
 * settings folder. Each command first goes through open(), which checks for Administrators and
 * opens the manager and service into ServiceHandle objects that close them on return. Commands
 * print one line and return 0, or print the reason to standard error and return 1. install()
 * creates the service to run this program with "run", configures it, registers the event source
 * and makes the settings folder. Changes of state are polled every 250 ms for up to waitMs.
 */
#include "daemon/windowsservicemanager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QtEndian>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>

namespace windowsservice {

namespace {

const wchar_t displayName[] = L"Tarnwick service";
const wchar_t description[] = L"Keeps this computer's address up to date with the dynamic DNS service, "
                              L"before anyone logs on. Its keys are changed with tarnwick-service.exe "
                              L"from an elevated prompt.";
// The service's own virtual account, whose SID serviceSid() computes for the settings folder.
const wchar_t account[] = L"NT SERVICE\\tarnwick-service";
const wchar_t eventSourceKey[]
    = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tarnwick-service";
// At 250 ms a poll, 120 polls within the limit, then one last look.
constexpr int waitMs = 30000;

// Returns 0 so that a command can end with return say(...).
int say(const QString& text)
{
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
    return 0;
}

int fail(const QString& why)
{
    std::fprintf(stderr, "tarnwick-service: %s\n", why.toLocal8Bit().constData());
    return 1;
}

// The system's text for an error code, with its trailing line break trimmed, or "error N" when the
// system has none.
QString systemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString message = length ? QString::fromWCharArray(text, qsizetype(length)).trimmed()
                                   : QStringLiteral("error %1").arg(error);
    ::LocalFree(text);
    return message;
}

struct ServiceHandle
{
    SC_HANDLE handle = nullptr;
    ~ServiceHandle()
    {
        if (handle)
            ::CloseServiceHandle(handle);
    }
};

QString elevationNeeded(const char* command)
{
    return QStringLiteral("%1 needs an elevated prompt: open the Command Prompt or PowerShell with "
                          "\"Run as administrator\" and run it again")
        .arg(QLatin1String(command));
}

// The manager and the service, opened with access; on failure the exit
// status, having said why.
int open(const char* command, DWORD managerAccess, DWORD serviceAccess, ServiceHandle& manager,
    ServiceHandle& service)
{
    // A null token means the caller's own token. A prompt that is not elevated fails here, before
    // any handle is opened, and is told to elevate.
    if (!holdsAdministrators(nullptr))
        return fail(elevationNeeded(command));
    manager.handle = ::OpenSCManagerW(nullptr, nullptr, managerAccess);
    if (!manager.handle)
        return fail(::GetLastError() == ERROR_ACCESS_DENIED
                ? elevationNeeded(command)
                : QStringLiteral("the service manager cannot be opened: %1")
                      .arg(systemMessage(::GetLastError())));
    // Zero service access means only the manager is wanted, as install() needs, since the service
    // does not exist yet.
    if (serviceAccess == 0)
        return 0;
    service.handle = ::OpenServiceW(manager.handle, name, serviceAccess);
    if (!service.handle) {
        const DWORD error = ::GetLastError();
        return fail(error == ERROR_SERVICE_DOES_NOT_EXIST
                ? QStringLiteral("the service is not installed (tarnwick-service install)")
                : QStringLiteral("the service cannot be opened: %1").arg(systemMessage(error)));
    }
    return 0;
}

DWORD currentState(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS status {};
    DWORD needed = 0;
    // On failure 0 is returned, which is no service state, so waitFor() keeps waiting.
    if (!::QueryServiceStatusEx(
            service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
        return 0;
    return status.dwCurrentState;
}

bool waitFor(SC_HANDLE service, DWORD state)
{
    for (int waited = 0; waited < waitMs; waited += 250) {
        if (currentState(service) == state)
            return true;
        ::Sleep(250);
    }
    // One last look after the final sleep, so a change in the last 250 ms still counts.
    return currentState(service) == state;
}

// Stops the service when it runs; whether it is stopped.
bool stopService(SC_HANDLE service)
{
    if (currentState(service) == SERVICE_STOPPED)
        return true;
    // The result of the stop control is not checked; the wait for STOPPED decides.
    SERVICE_STATUS status {};
    ::ControlService(service, SERVICE_CONTROL_STOP, &status);
    return waitFor(service, SERVICE_STOPPED);
}

QString programPath()
{
    wchar_t path[MAX_PATH * 4] = {};
    // The full path of this executable, used as the service's command and as the event message
    // file.
    const DWORD length = ::GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    return QString::fromWCharArray(path, qsizetype(length));
}

// The event source of the service's messages: the program holds their
// single text.
QString registerEventSource()
{
    HKEY key = nullptr;
    // Creates the key or opens the one already there, so installing again rewrites its values.
    LSTATUS status = ::RegCreateKeyExW(
        HKEY_LOCAL_MACHINE, eventSourceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return systemMessage(DWORD(status));
    const std::wstring file = programPath().toStdWString();
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // The size in bytes includes the terminating null.
    status = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
        reinterpret_cast<const BYTE*>(file.c_str()), DWORD((file.size() + 1) * sizeof(wchar_t)));
    if (status == ERROR_SUCCESS)
        status = ::RegSetValueExW(
            key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
    ::RegCloseKey(key);
    return status == ERROR_SUCCESS ? QString() : systemMessage(DWORD(status));
}

} // namespace

bool holdsAdministrators(void* token)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    // Builds the SID of the built-in Administrators group, to test the token against it.
    if (!::AllocateAndInitializeSid(
            &nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators))
        return false;
    BOOL member = FALSE;
    const bool checked = ::CheckTokenMembership(static_cast<HANDLE>(token), administrators, &member);
    ::FreeSid(administrators);
    return checked && member;
}

QString settingsFolder()
{
    wchar_t* path = nullptr;
    QString folder;
    // ProgramData comes from the known folder, with the environment variable as a fallback, and
    // Tarnwick is appended to it.
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)))
        folder = QString::fromWCharArray(path);
    ::CoTaskMemFree(path);
    if (folder.isEmpty())
        folder = qEnvironmentVariable("ProgramData");
    return QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("Tarnwick")));
}

QString serviceSid()
{
    // The service's SID is S-1-5-80 followed by the SHA-1 of its name in
    // capitals (UTF-16), read as five little-endian numbers.
    const QString upper = QString::fromWCharArray(name).toUpper();
    // Two bytes per UTF-16 code unit; utf16() is little-endian on Windows, as the hash needs.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char*>(upper.utf16()), upper.size() * 2), QCryptographicHash::Sha1);
    QString sid = QStringLiteral("S-1-5-80");
    for (int i = 0; i < 5; ++i)
        sid += QStringLiteral("-%1").arg(qFromLittleEndian<quint32>(digest.constData() + 4 * i));
    return sid;
}

QString makeSettingsFolder(bool replace)
{
    // Full control for SYSTEM, Administrators and the service, inherited by
    // what the folder holds, and nothing from ProgramData (which lets users
    // read and add).
    const std::wstring sddl = QStringLiteral("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;%1)")
                                  .arg(serviceSid())
                                  .toStdWString();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return systemMessage(::GetLastError());
    const std::wstring folder = settingsFolder().toStdWString();
    SECURITY_ATTRIBUTES attributes { sizeof attributes, descriptor, FALSE };
    QString why;
    // The descriptor applies only when the folder is made here; a folder that exists keeps its
    // DACL unless replace is set.
    if (!::CreateDirectoryW(folder.c_str(), &attributes)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            why = systemMessage(error);
        } else if (replace) {
            BOOL present = FALSE;
            BOOL defaulted = FALSE;
            PACL acl = nullptr;
            ::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
            // PROTECTED cuts off what the folder would inherit from ProgramData; only the DACL is
            // set, and the owner stays.
            const DWORD set = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                nullptr);
            if (set != ERROR_SUCCESS)
                why = systemMessage(set);
        }
    }
    ::LocalFree(descriptor);
    return why.isEmpty()
        ? QString()
        : QStringLiteral("The settings folder %1 cannot be made: %2").arg(settingsFolder(), why);
}

int install()
{
    ServiceHandle manager;
    ServiceHandle service;
    if (const int status = open("install", SC_MANAGER_CREATE_SERVICE, 0, manager, service))
        return status;
    // Quoted, so a path with spaces stays one word; "run" makes main() call runService().
    const std::wstring command
        = QStringLiteral("\"%1\" run").arg(QDir::toNativeSeparators(programPath())).toStdWString();
    // A virtual account takes no password, hence the null last argument.
    service.handle = ::CreateServiceW(manager.handle, name, displayName, SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr,
        nullptr, nullptr, account, nullptr);
    if (!service.handle) {
        const DWORD error = ::GetLastError();
        return fail(error == ERROR_SERVICE_EXISTS
                ? QStringLiteral("the service is installed already (tarnwick-service uninstall removes it)")
                : QStringLiteral("the service cannot be installed: %1").arg(systemMessage(error)));
    }
    // The results of these settings are not checked; install goes on either way.
    SERVICE_DESCRIPTIONW text { const_cast<wchar_t*>(description) };
    ::ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_DESCRIPTION, &text);
    SERVICE_DELAYED_AUTO_START_INFO delayed { TRUE };
    ::ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed);
    // An unrestricted SID type puts the service's own SID into its token, which the folder's entry
    // for serviceSid() relies on.
    SERVICE_SID_INFO sidType { SERVICE_SID_TYPE_UNRESTRICTED };
    ::ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_SERVICE_SID_INFO, &sidType);
    // Started again a minute after a failure, twice; then left stopped.
    SC_ACTION actions[]
        = { { SC_ACTION_RESTART, 60000 }, { SC_ACTION_RESTART, 60000 }, { SC_ACTION_NONE, 0 } };
    // The failure count resets after 86400 seconds, a day, without a failure.
    SERVICE_FAILURE_ACTIONSW failure { 86400, nullptr, nullptr, DWORD(std::size(actions)), actions };
    ::ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
    // Reported, yet install goes on: the return value of fail() is dropped here.
    if (const QString why = registerEventSource(); !why.isEmpty())
        fail(QStringLiteral("the event source cannot be registered, its messages will lack their text: %1")
                 .arg(why));
    // Replace is set, so installing again resets the DACL of an existing folder.
    if (const QString why = makeSettingsFolder(true); !why.isEmpty())
        return fail(why);
    return say(QStringLiteral("The service tarnwick-service is installed: it starts with Windows, before "
                              "anyone logs on. Start it now with: tarnwick-service start"));
}

int uninstall()
{
    ServiceHandle manager;
    ServiceHandle service;
    if (const int status = open(
            "uninstall", SC_MANAGER_CONNECT, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS, manager, service))
        return status;
    // The service is stopped before deletion; when it does not stop, nothing is removed.
    if (!stopService(service.handle))
        return fail(QStringLiteral("the service does not stop; it is left installed"));
    if (!::DeleteService(service.handle))
        return fail(QStringLiteral("the service cannot be removed: %1").arg(systemMessage(::GetLastError())));
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, eventSourceKey);
    return say(QStringLiteral("The service tarnwick-service is removed. Its settings and keys stay in %1; "
                              "delete that folder to remove them too.")
                   .arg(settingsFolder()));
}

namespace {

// Starts or stops the service, and waits until it runs or has stopped.
int setRunning(bool running)
{
    ServiceHandle manager;
    ServiceHandle service;
    // Only the access the command needs, plus query status for the wait.
    const DWORD access = (running ? SERVICE_START : SERVICE_STOP) | SERVICE_QUERY_STATUS;
    if (const int status = open(running ? "start" : "stop", SC_MANAGER_CONNECT, access, manager, service))
        return status;
    if (!running)
        return stopService(service.handle) ? say(QStringLiteral("The service tarnwick-service is stopped"))
                                           : fail(QStringLiteral("the service does not stop"));
    // A service that runs already counts as started, and the wait below then confirms it.
    if (!::StartServiceW(service.handle, 0, nullptr) && ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        return fail(QStringLiteral("the service does not start: %1").arg(systemMessage(::GetLastError())));
    if (!waitFor(service.handle, SERVICE_RUNNING))
        return fail(QStringLiteral("the service did not start; the Event Log (Application, source "
                                   "tarnwick-service) says why"));
    return say(QStringLiteral("The service tarnwick-service runs"));
}

} // namespace

int start()
{
    return setRunning(true);
}

int stop()
{
    return setRunning(false);
}

} // namespace windowsservice
