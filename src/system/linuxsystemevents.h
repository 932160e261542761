#pragma once

#include "system/systemevents.h"

#include <QByteArrayList>
#include <QDBusConnection>
#include <QVariantMap>

class QDBusPendingCallWatcher;

// Network state from NetworkManager and resume from systemd-logind, both
// heard on the system bus as they happen. NetworkManager is asked directly
// over D-Bus rather than through QNetworkInformation: where its
// NetworkManager backend is missing, that falls back to judging by the
// kernel's routes and would call a machine without a default route offline.
// Without a system bus, NetworkManager or logind nothing is heard, the
// network stays Unknown and nothing is reported.
//
// NetworkManager says "disconnected" (or "asleep") also where the interfaces
// that carry the traffic are set up by something else (ifupdown,
// systemd-networkd) and left unmanaged by it. So its "disconnected" stands
// only while the kernel has no default route either; with one, the network
// is Unknown.
//
// The kernel's own notices of route changes are heard as well, with or
// without NetworkManager: a default route that appears, or that goes through
// another interface or gateway, makes the network reachable. A missing
// default route alone never makes it Disconnected: traffic may go out by
// other routes.
class LinuxSystemEvents : public SystemEvents
{
    Q_OBJECT
public:
    // routeTables: the folder of the kernel's routing tables ("route",
    // "ipv6_route", as in /proc/net).
    explicit LinuxSystemEvents(const QString& routeTables, QObject* parent = nullptr);
    LinuxSystemEvents(QDBusConnection bus, const QString& routeTables, QObject* parent = nullptr);

    Network network() const override;

    // Whether the routing tables in the folder hold a default route that is
    // up, through an interface other than loopback. Tables that cannot be
    // read hold none.
    static bool hasDefaultRoute(const QString& routeTables);
    // The default routes of those tables, each as its interface, gateway and
    // metric ("eth0 010200C0 100"), sorted.
    static QByteArrayList defaultRoutes(const QString& routeTables);

    // NetworkManager's State and Connectivity (NMState, NMConnectivityState)
    // as a network state. Only a state that says there is no connection is
    // Disconnected: a missing connectivity check or a missing default route
    // never is.
    static Network fromManager(uint state, uint connectivity);

private slots:
    void managerPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&);
    void managerLegacyPropertiesChanged(const QVariantMap& changed);
    void managerStateChanged(uint state);
    void prepareForSleep(bool goingToSleep);

private:
    void listen();
    void readManager();
    void managerRead(QDBusPendingCallWatcher* call);
    void managerGone();
    void apply(const QVariantMap& properties, bool initial);
    void routesChanged();

    QDBusConnection m_bus;
    QString m_routeTables;
    QByteArrayList m_defaultRoutes;
    uint m_state = 0;
    uint m_connectivity = 0;
    QString m_primaryConnection;
    Network m_network = Network::Unknown;
};
