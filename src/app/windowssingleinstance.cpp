// The guard on Windows: a named mutex named after the title, without a
// namespace prefix, so that it is local to the user's log-on session. The
// handle is kept for the life of the process; the system lets go of it when
// the process ends, however it ends.
//
// The restore channel is a hidden top-level window whose class name is the
// title: another program finds it with FindWindowW(title, nullptr) and posts
// or sends it the private message 0x1400.

#include "app/singleinstance.h"

#include "common/windowserror.h"

#include <QMetaObject>

#include <string>

#include <windows.h>

namespace {

class WindowsSingleInstance : public SingleInstance
{
public:
    explicit WindowsSingleInstance(const QString& name)
        : m_name(name.toStdWString())
    { }

    ~WindowsSingleInstance() override
    {
        if (m_window) {
            ::DestroyWindow(m_window);
            ::UnregisterClassW(m_name.c_str(), ::GetModuleHandleW(nullptr));
        }
        if (m_mutex)
            ::CloseHandle(m_mutex);
    }

    Outcome tryAcquire() override
    {
        ::SetLastError(0);
        m_mutex = ::CreateMutexW(nullptr, FALSE, m_name.c_str());
        const DWORD error = ::GetLastError();
        if (m_mutex && error == ERROR_ALREADY_EXISTS)
            return Outcome::AnotherCopyRuns;
        if (m_mutex)
            return Outcome::Acquired;
        // Made in this session with rights that do not let this process
        // open it: another copy holds it all the same.
        if (error == ERROR_ACCESS_DENIED)
            return Outcome::AnotherCopyRuns;
        setErrorString(QStringLiteral("Unable to create the single-instance mutex %1: %2")
                           .arg(QString::fromStdWString(m_name), windowsErrorText(error)));
        return Outcome::Failed;
    }

    bool listenForRestore() override
    {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSW windowClass {};
        windowClass.lpfnWndProc = windowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = m_name.c_str();
        if (!::RegisterClassW(&windowClass))
            return failed(::GetLastError());
        // Top-level and never shown: FindWindowW finds no message-only window.
        m_window = ::CreateWindowExW(WS_EX_TOOLWINDOW, m_name.c_str(), m_name.c_str(), WS_POPUP, 0, 0, 0, 0,
            nullptr, nullptr, instance, nullptr);
        if (!m_window) {
            const DWORD error = ::GetLastError();
            ::UnregisterClassW(m_name.c_str(), instance);
            return failed(error);
        }
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        return true;
    }

private:
    bool failed(DWORD error)
    {
        setErrorString(QStringLiteral("Unable to open the restore channel %1: %2")
                           .arg(QString::fromStdWString(m_name), windowsErrorText(error)));
        return false;
    }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message != UINT(RestoreRequestMessage))
            return ::DefWindowProcW(window, message, wParam, lParam);
        // The message carries nothing and its result is not used. The window
        // comes forward once the sender's call has returned.
        auto* self = reinterpret_cast<WindowsSingleInstance*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self)
            QMetaObject::invokeMethod(
                self, [self] { emit self->restoreRequested(); }, Qt::QueuedConnection);
        return 0;
    }

    std::wstring m_name;
    HANDLE m_mutex = nullptr;
    HWND m_window = nullptr;
};

} // namespace

std::unique_ptr<SingleInstance> SingleInstance::create(const QString& name)
{
    return std::make_unique<WindowsSingleInstance>(name);
}
