#pragma once

#include "system/systemevents.h"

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
class LinuxSystemEvents : public SystemEvents
{
    Q_OBJECT
public:
    explicit LinuxSystemEvents(QObject* parent = nullptr);
    LinuxSystemEvents(QDBusConnection bus, QObject* parent = nullptr);

    Network network() const override { return m_network; }

    // NetworkManager's State and Connectivity (NMState, NMConnectivityState)
    // as a network state. Only a state that says there is no connection is
    // Disconnected: a missing connectivity check or a missing default route
    // never is.
    static Network fromManager(uint state, uint connectivity);
    // Whether going from one state to the other makes the network reachable,
    // or reachable further out.
    static bool becomesReachable(Network before, Network after);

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

    QDBusConnection m_bus;
    uint m_state = 0;
    uint m_connectivity = 0;
    QString m_primaryConnection;
    Network m_network = Network::Unknown;
};
