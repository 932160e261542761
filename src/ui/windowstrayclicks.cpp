// Qt's window for the tray icon receives the notification area's messages of
// the icon's clicks and shows or hides nothing for a double-click of the
// right or middle button, and opens the menu at the right button's first
// release, where the second click of a double-click would land on the menu.
// The program takes those messages before Qt's window procedure does: the
// double-clicks are the program's, and the menu's message reaches Qt once
// the double-click time has passed without a second click.

#include "ui/trayclicks.h"

#include <QApplication>
#include <QTimer>

#include <cwchar>

#include <windows.h>

namespace {

// What Qt's window for an icon is called, and the property by which its
// window procedure finds the catcher.
const wchar_t qtWindowTitle[] = L"QTrayIconMessageWindow";
const wchar_t qtWindowClassEnd[] = L"TrayIconMessageWindowClass";
const wchar_t catcherProperty[] = L"TarnwickTrayClicks";

bool isQtTrayWindow(HWND window)
{
    wchar_t title[64] = L"";
    wchar_t className[256] = L"";
    if (!::GetWindowTextW(window, title, 64) || std::wcscmp(title, qtWindowTitle) != 0)
        return false;
    const int length = ::GetClassNameW(window, className, 256);
    const int endLength = int(std::wcslen(qtWindowClassEnd));
    return length >= endLength && std::wcscmp(className + length - endLength, qtWindowClassEnd) == 0;
}

class NotificationAreaClicks : public TrayClicks
{
public:
    explicit NotificationAreaClicks(HWND window)
        : m_window(window)
    {
        m_menuDelay = new QTimer(this);
        m_menuDelay->setSingleShot(true);
        connect(m_menuDelay, &QTimer::timeout, this, [this] {
            ::CallWindowProcW(
                m_qtProcedure, m_window, m_menuMessage.message, m_menuMessage.wParam, m_menuMessage.lParam);
        });
        ::SetPropW(window, catcherProperty, this);
        m_qtProcedure = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&procedure)));
    }

    ~NotificationAreaClicks() override
    {
        if (!::IsWindow(m_window))
            return;
        ::SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_qtProcedure));
        ::RemovePropW(m_window, catcherProperty);
    }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = static_cast<NotificationAreaClicks*>(::GetPropW(window, catcherProperty));
        if (!self)
            return ::DefWindowProcW(window, message, wParam, lParam);
        if (self->caught(message, wParam, lParam))
            return 0;
        return ::CallWindowProcW(self->m_qtProcedure, window, message, wParam, lParam);
    }

    // The icon's messages come as a message of the application's range
    // that Qt chose, with what happened in the low word of lParam (the
    // notification area's version 4, which Qt asks for).
    bool caught(UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message < WM_APP || message > 0xBFFF)
            return false;
        switch (LOWORD(lParam)) {
        case WM_MBUTTONDBLCLK:
            emit doubleClicked();
            return true;
        case WM_RBUTTONDBLCLK:
            m_menuDelay->stop();
            m_rightDoubleClicked = true;
            emit doubleClicked();
            return true;
        case WM_CONTEXTMENU:
            // The release that ends a double-click opens no menu.
            if (m_rightDoubleClicked) {
                m_rightDoubleClicked = false;
                return true;
            }
            m_menuMessage = MSG { m_window, message, wParam, lParam, 0, {} };
            m_menuDelay->start(QApplication::doubleClickInterval());
            return true;
        default:
            return false;
        }
    }

    HWND m_window;
    WNDPROC m_qtProcedure = nullptr;
    QTimer* m_menuDelay = nullptr;
    MSG m_menuMessage {};
    bool m_rightDoubleClicked = false;
};

} // namespace

// Qt makes its window for the icon on this thread when the icon is shown.
std::unique_ptr<TrayClicks> TrayClicks::create(QSystemTrayIcon*, TrayHostKind, QMenu*)
{
    HWND found = nullptr;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM result) -> BOOL {
            if (!isQtTrayWindow(window) || ::GetPropW(window, catcherProperty))
                return TRUE;
            *reinterpret_cast<HWND*>(result) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (!found)
        return std::make_unique<TrayClicks>();
    return std::make_unique<NotificationAreaClicks>(found);
}
