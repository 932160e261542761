#include "daemon/controlaccess.h"
#include "daemon/windowsservicemanager.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <windows.h>

#include <cstdlib>

namespace {

class WindowsControlAccess : public ControlAccess
{
public:
    explicit WindowsControlAccess(const QString& name)
        : m_name(name)
    { }

    QString listen(QLocalServer& server) override
    {
        // Every local user may connect and ask for the status; what each
        // may change is checked per request, as the caller.
        server.setSocketOptions(QLocalServer::WorldAccessOption);
        if (!server.listen(m_name))
            return QStringLiteral("The control pipe %1 cannot be opened: %2")
                .arg(m_name, server.errorString());
        return {};
    }

    Caller caller(const QLocalSocket& socket) const override
    {
        // The caller's own token, seen by taking its identity for a moment
        // on this thread; the request has been read, as that needs.
        const HANDLE pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
        if (!::ImpersonateNamedPipeClient(pipe))
            return {};
        HANDLE token = nullptr;
        const bool opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
        // The service never goes on as its caller.
        if (!::RevertToSelf())
            std::abort();
        if (!opened)
            return {};
        const bool administrator = windowsservice::holdsAdministrators(token);
        ::CloseHandle(token);
        return { administrator };
    }

    QString refusal() const override
    {
        return QStringLiteral("Permission denied: only administrators, from an elevated prompt (Run as "
                              "administrator), may change the service; anyone may ask for its status");
    }

private:
    QString m_name;
};

} // namespace

std::unique_ptr<ControlAccess> makeControlAccess(const QString& path, const QString&)
{
    return std::make_unique<WindowsControlAccess>(path);
}
