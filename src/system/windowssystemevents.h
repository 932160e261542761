#pragma once

#include "system/systemevents.h"

#include <QByteArrayList>

#include <functional>

// Network changes and resume on Windows, from the system's own notices: a
// change of the routing table (NotifyRouteChange2) or of an interface's
// addresses and state (NotifyIpInterfaceChange) that gives the machine
// another default route makes the network reachable, as the kernel's route
// notices do on Linux; the power-resume message (WM_POWERBROADCAST) that a
// hidden top-level window of its own receives is the end of sleep. The
// system's connectivity verdict (the network list manager) is not asked, so
// the network stays Unknown. A notice that cannot be set up is not heard;
// nothing else changes.
class WindowsSystemEvents : public SystemEvents
{
    Q_OBJECT
public:
    using RouteReader = std::function<QByteArrayList()>;

    explicit WindowsSystemEvents(QObject* parent = nullptr);
    // The same, with the default routes read by readDefaultRoutes instead of
    // from the system's table: a test changes the routes it answers without
    // changing the machine's network.
    explicit WindowsSystemEvents(RouteReader readDefaultRoutes, QObject* parent = nullptr);
    ~WindowsSystemEvents() override;

    Network network() const override { return Network::Unknown; }

    // The default routes of the system's routing table, each as its family,
    // interface index, next hop and metric, sorted.
    static QByteArrayList defaultRoutes();

    // For the system's callbacks, which come on threads of their own: the
    // routes are read again on this object's thread.
    void routesMayHaveChanged();
    // For the window's procedure: the machine woke up.
    void powerResumed();

private:
    void readRoutes();

    RouteReader m_readDefaultRoutes;
    void* m_routeNotice = nullptr;
    void* m_interfaceNotice = nullptr;
    void* m_window = nullptr;
    QByteArrayList m_defaultRoutes;
};
