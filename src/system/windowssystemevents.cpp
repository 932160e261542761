/*
 * Implements the sleep and network notices on Windows. The constructor records the current default
 * routes and registers two change callbacks and a hidden window. The callbacks, which run on
 * system threads, only queue readRoutes() on this object's thread. readRoutes() rereads the routes
 * and emits networkReachable() when a non-empty set differs from the last one, and the window
 * procedure turns the resume broadcast into resumed(). The destructor cancels whatever was set up.
 */
#include "system/windowssystemevents.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

// The network headers need winsock2.h first, and it needs to come before
// windows.h.
#include <winsock2.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>

#include <netioapi.h>

namespace {

const wchar_t windowClass[] = L"TarnwickSystemEvents";

// The object pointer is stored in the window's user data after the window is created, so a resume
// message arriving before that finds null and is ignored.
LRESULT CALLBACK powerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_POWERBROADCAST && wParam == PBT_APMRESUMEAUTOMATIC) {
        auto* events = reinterpret_cast<WindowsSystemEvents*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (events)
            events->powerResumed();
        return TRUE;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void CALLBACK routeChanged(PVOID context, PMIB_IPFORWARD_ROW2, MIB_NOTIFICATION_TYPE)
{
    static_cast<WindowsSystemEvents*>(context)->routesMayHaveChanged();
}

void CALLBACK interfaceChanged(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE)
{
    static_cast<WindowsSystemEvents*>(context)->routesMayHaveChanged();
}

QByteArray addressText(const SOCKADDR_INET& address)
{
    if (address.si_family == AF_INET)
        return QByteArray(reinterpret_cast<const char*>(&address.Ipv4.sin_addr), 4).toHex();
    if (address.si_family == AF_INET6)
        return QByteArray(reinterpret_cast<const char*>(&address.Ipv6.sin6_addr), 16).toHex();
    return {};
}

} // namespace

WindowsSystemEvents::WindowsSystemEvents(QObject* parent)
    : WindowsSystemEvents(&WindowsSystemEvents::defaultRoutes, parent)
{ }

WindowsSystemEvents::WindowsSystemEvents(RouteReader readDefaultRoutes, QObject* parent)
    : SystemEvents(parent)
    , m_readDefaultRoutes(std::move(readDefaultRoutes))
{
    // The routes are read before the notices are registered, so the first change is compared with
    // the state at start.
    m_defaultRoutes = m_readDefaultRoutes();
    HANDLE notice = nullptr;
    // FALSE asks for no initial callback. A handle is kept only on success, so the destructor
    // cancels only registrations that exist.
    if (::NotifyRouteChange2(AF_UNSPEC, routeChanged, this, FALSE, &notice) == NO_ERROR)
        m_routeNotice = notice;
    notice = nullptr;
    if (::NotifyIpInterfaceChange(AF_UNSPEC, interfaceChanged, this, FALSE, &notice) == NO_ERROR)
        m_interfaceNotice = notice;

    // Resume is broadcast to top-level windows only: a message-only window
    // would not hear it.
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClassInfo {};
    windowClassInfo.lpfnWndProc = powerWindowProc;
    windowClassInfo.hInstance = instance;
    windowClassInfo.lpszClassName = windowClass;
    ::RegisterClassW(&windowClassInfo);
    HWND window = ::CreateWindowExW(
        0, windowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (window) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        m_window = window;
    }
}

WindowsSystemEvents::~WindowsSystemEvents()
{
    // Cancelling waits for a callback that runs now to return.
    if (m_routeNotice)
        ::CancelMibChangeNotify2(m_routeNotice);
    if (m_interfaceNotice)
        ::CancelMibChangeNotify2(m_interfaceNotice);
    if (m_window)
        ::DestroyWindow(static_cast<HWND>(m_window));
}

void WindowsSystemEvents::routesMayHaveChanged()
{
    // The call is queued, so readRoutes() runs on this object's thread and m_defaultRoutes is
    // touched only there. Several callbacks in a row each queue a read, and the later reads find
    // nothing new.
    QMetaObject::invokeMethod(this, &WindowsSystemEvents::readRoutes, Qt::QueuedConnection);
}

void WindowsSystemEvents::powerResumed()
{
    emit resumed();
}

void WindowsSystemEvents::readRoutes()
{
    QByteArrayList routes = m_readDefaultRoutes();
    if (routes == m_defaultRoutes)
        return;
    m_defaultRoutes = routes;
    // A default route that appears, or goes another way: traffic may leave
    // by another address. Its loss alone says nothing.
    if (!routes.isEmpty())
        emit networkReachable();
}

QByteArrayList WindowsSystemEvents::defaultRoutes()
{
    QByteArrayList routes;
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    // A failed read gives an empty list, which readRoutes() treats as the loss of all routes and
    // does not announce.
    if (::GetIpForwardTable2(AF_UNSPEC, &table) != NO_ERROR)
        return routes;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& row = table->Table[i];
        // A prefix length of 0 marks a default route; loopback routes are skipped.
        if (row.DestinationPrefix.PrefixLength != 0 || row.Loopback)
            continue;
        routes << QByteArray::number(row.DestinationPrefix.Prefix.si_family) + ' '
                + QByteArray::number(quint64(row.InterfaceIndex)) + ' ' + addressText(row.NextHop) + ' '
                + QByteArray::number(quint64(row.Metric));
    }
    ::FreeMibTable(table);
    // Sorted so that the order of the system's table never counts as a change when readRoutes()
    // compares the lists.
    std::sort(routes.begin(), routes.end());
    return routes;
}
