#include "daemon/controlaccess.h"
#include "daemon/windowsservicemanager.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QWinEventNotifier>

#include <windows.h>

#include <sddl.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace {

// The service's end of the pipe, made with a security descriptor of its own
// (QLocalServer's gives Everyone full access, which includes making another
// instance of the pipe): SYSTEM, Administrators and the account that runs
// the service may do anything, every other signed-in user may read and write
// a connection and nothing more. The first instance is made as the first of
// its name: the service does not serve beside a pipe that another program
// made. One instance at a time waits for a caller; each caller's instance
// becomes a QLocalSocket, as QLocalServer's do.
class PipeServer : public QLocalServer
{
public:
    using QLocalServer::QLocalServer;
    ~PipeServer() override;

    QString listen(const QString& name);

    bool hasPendingConnections() const override { return !m_pending.isEmpty(); }
    QLocalSocket* nextPendingConnection() override
    {
        return m_pending.isEmpty() ? nullptr : m_pending.takeFirst();
    }

private:
    // Makes an instance and has it wait for a caller; whether it does.
    bool waitForCaller(DWORD flags);
    void callerArrived();

    std::wstring m_name;
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    HANDLE m_instance = INVALID_HANDLE_VALUE;
    OVERLAPPED m_overlapped {};
    QWinEventNotifier* m_notifier = nullptr;
    QList<QLocalSocket*> m_pending;
};

PipeServer::~PipeServer()
{
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_instance != INVALID_HANDLE_VALUE)
        ::CloseHandle(m_instance);
    if (m_overlapped.hEvent)
        ::CloseHandle(m_overlapped.hEvent);
    ::LocalFree(m_descriptor);
}

// The SID of the account this process runs as, as its string.
QString processAccount()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    QString account;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(qsizetype(size), Qt::Uninitialized);
    wchar_t* text = nullptr;
    if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)
        && ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        account = QString::fromWCharArray(text);
    ::LocalFree(text);
    ::CloseHandle(token);
    return account;
}

QString PipeServer::listen(const QString& name)
{
    m_name = windowsservice::pipePath(name).toStdWString();
    const QString taken
        = QStringLiteral("The control pipe %1 exists already: another program made it, or the "
                         "service runs already; the service does not start beside it")
              .arg(windowsservice::pipePath(name));
    // A pipe of that name is there already: FILE_FLAG_FIRST_PIPE_INSTANCE
    // refuses one made between this look and the making.
    if (::WaitNamedPipeW(m_name.c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return taken;
    const QString account = processAccount();
    if (account.isEmpty())
        return QStringLiteral("The control pipe %1 cannot be made: %2")
            .arg(windowsservice::pipePath(name), qt_error_string(int(::GetLastError())));
    // Signed-in users: FILE_GENERIC_READ | FILE_WRITE_DATA, without
    // FILE_CREATE_PIPE_INSTANCE (which GENERIC_WRITE would give).
    const std::wstring sddl = QStringLiteral("D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;%1)(A;;0x%2;;;AU)")
                                  .arg(account)
                                  .arg(FILE_GENERIC_READ | FILE_WRITE_DATA, 0, 16)
                                  .toStdWString();
    m_overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_overlapped.hEvent
        || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.c_str(), SDDL_REVISION_1, &m_descriptor, nullptr)
        || !waitForCaller(FILE_FLAG_FIRST_PIPE_INSTANCE)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY
            ? taken
            : QStringLiteral("The control pipe %1 cannot be made: %2")
                  .arg(windowsservice::pipePath(name), qt_error_string(int(error)));
    }
    m_notifier = new QWinEventNotifier(m_overlapped.hEvent, this);
    connect(m_notifier, &QWinEventNotifier::activated, this, &PipeServer::callerArrived);
    return {};
}

bool PipeServer::waitForCaller(DWORD flags)
{
    SECURITY_ATTRIBUTES attributes { sizeof attributes, m_descriptor, FALSE };
    // No buffer of the pipe's own: what a caller wrote before it went is
    // not lost (QLocalSocket buffers its writes itself).
    m_instance = ::CreateNamedPipeW(m_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | flags,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 0, 0, 0, &attributes);
    if (m_instance == INVALID_HANDLE_VALUE)
        return false;
    if (!::ConnectNamedPipe(m_instance, &m_overlapped)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_PIPE_CONNECTED)
            ::SetEvent(m_overlapped.hEvent);
        else if (error != ERROR_IO_PENDING) {
            ::CloseHandle(std::exchange(m_instance, INVALID_HANDLE_VALUE));
            ::SetLastError(error);
            return false;
        }
    }
    return true;
}

void PipeServer::callerArrived()
{
    DWORD ignored = 0;
    if (!::GetOverlappedResult(m_instance, &m_overlapped, &ignored, FALSE)) {
        if (::GetLastError() == ERROR_IO_INCOMPLETE)
            return;
        // A caller that went before it was taken: the instance is made anew.
        ::CloseHandle(m_instance);
    } else {
        auto* socket = new QLocalSocket(this);
        socket->setSocketDescriptor(qintptr(m_instance), QLocalSocket::ConnectedState, QIODevice::ReadWrite);
        m_pending << socket;
    }
    m_instance = INVALID_HANDLE_VALUE;
    if (!waitForCaller(0)) {
        ::ResetEvent(m_overlapped.hEvent);
        m_notifier->setEnabled(false);
        qCritical("The control pipe %ls takes no more callers: %ls", m_name.c_str(),
            qUtf16Printable(qt_error_string(int(::GetLastError()))));
    }
    if (!m_pending.isEmpty())
        emit newConnection();
}

class WindowsControlAccess : public ControlAccess
{
public:
    explicit WindowsControlAccess(const QString& name)
        : m_name(name)
    { }

    QLocalServer* makeServer(QObject* parent) override { return new PipeServer(parent); }

    QString listen(QLocalServer& server) override
    {
        // Every signed-in user may connect and ask for the status; what
        // each may change is checked per request, as the caller.
        return static_cast<PipeServer&>(server).listen(m_name);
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
