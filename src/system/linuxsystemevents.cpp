#include "system/linuxsystemevents.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

const QString managerService = QStringLiteral("org.freedesktop.NetworkManager");
const QString managerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString managerInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString loginService = QStringLiteral("org.freedesktop.login1");
const QString loginPath = QStringLiteral("/org/freedesktop/login1");
const QString loginInterface = QStringLiteral("org.freedesktop.login1.Manager");

// NMState
constexpr uint stateAsleep = 10;
constexpr uint stateDisconnected = 20;
constexpr uint stateDisconnecting = 30;
constexpr uint stateConnectedLocal = 50;
constexpr uint stateConnectedSite = 60;
constexpr uint stateConnectedGlobal = 70;
// NMConnectivityState
constexpr uint connectivityPortal = 2;
constexpr uint connectivityLimited = 3;

bool connected(SystemEvents::Network network)
{
    return network == SystemEvents::Network::LocalOnly || network == SystemEvents::Network::Limited
        || network == SystemEvents::Network::Online;
}

// NetworkManager names "no connection" "/".
bool isConnection(const QString& path)
{
    return !path.isEmpty() && path != QLatin1String("/");
}

// Route flags of the kernel's tables.
constexpr uint routeUp = 0x0001;
constexpr uint routeReject = 0x0200;

// Whether a line of a routing table is a default route that is up, through
// an interface other than loopback. The columns (and the table's header line,
// which never matches) are the kernel's:
//   route:      Iface Destination Gateway Flags RefCnt Use Metric Mask ...
//   ipv6_route: Destination PrefixLength Source SourceLength NextHop Metric
//               RefCnt Use Flags Iface
bool isDefaultRoute(const QList<QByteArray>& columns, bool ipv6)
{
    const qsizetype size = columns.size();
    if (size < (ipv6 ? 10 : 8))
        return false;
    const QByteArray& iface = ipv6 ? columns.at(9) : columns.at(0);
    const bool anyDestination = ipv6 ? columns.at(0) == QByteArray(32, '0') && columns.at(1) == "00"
                                     : columns.at(1) == "00000000" && columns.at(7) == "00000000";
    bool ok = false;
    const uint flags = columns.at(ipv6 ? 8 : 3).toUInt(&ok, 16);
    return ok && anyDestination && iface != "lo" && (flags & routeUp) && !(flags & routeReject);
}

bool tableHasDefaultRoute(const QString& path, bool ipv6)
{
    QFile table(path);
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The kernel's tables have no size: read to the end, not up to it.
    const QList<QByteArray> lines = table.readAll().split('\n');
    return std::any_of(lines.cbegin(), lines.cend(),
        [ipv6](const QByteArray& line) { return isDefaultRoute(line.simplified().split(' '), ipv6); });
}

} // namespace

LinuxSystemEvents::LinuxSystemEvents(const QString& routeTables, QObject* parent)
    : LinuxSystemEvents(QDBusConnection::systemBus(), routeTables, parent)
{ }

LinuxSystemEvents::LinuxSystemEvents(QDBusConnection bus, const QString& routeTables, QObject* parent)
    : SystemEvents(parent)
    , m_bus(std::move(bus))
    , m_routeTables(routeTables)
{
    if (m_bus.isConnected())
        listen();
}

SystemEvents::Network LinuxSystemEvents::network() const
{
    if (m_network == Network::Disconnected && hasDefaultRoute(m_routeTables))
        return Network::Unknown;
    return m_network;
}

bool LinuxSystemEvents::hasDefaultRoute(const QString& routeTables)
{
    const QDir folder(routeTables);
    return tableHasDefaultRoute(folder.filePath(QStringLiteral("route")), false)
        || tableHasDefaultRoute(folder.filePath(QStringLiteral("ipv6_route")), true);
}

SystemEvents::Network LinuxSystemEvents::fromManager(uint state, uint connectivity)
{
    switch (state) {
    case stateAsleep:
    case stateDisconnected:
    case stateDisconnecting:
        return Network::Disconnected;
    case stateConnectedLocal:
        return Network::LocalOnly;
    case stateConnectedSite:
        return Network::Limited;
    case stateConnectedGlobal:
        return connectivity == connectivityPortal || connectivity == connectivityLimited ? Network::Limited
                                                                                         : Network::Online;
    default:
        // Unknown, or connecting: the manager cannot tell yet.
        return Network::Unknown;
    }
}

bool LinuxSystemEvents::becomesReachable(Network before, Network after)
{
    if (!connected(after))
        return false;
    return !connected(before) || (after == Network::Online && before != Network::Online);
}

void LinuxSystemEvents::listen()
{
    auto* watcher = new QDBusServiceWatcher(managerService, m_bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &LinuxSystemEvents::readManager);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &LinuxSystemEvents::managerGone);

    m_bus.connect(managerService, managerPath, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
        SLOT(managerPropertiesChanged(QString, QVariantMap, QStringList)));
    // Older NetworkManager releases announce changes on their own interface.
    m_bus.connect(managerService, managerPath, managerInterface, QStringLiteral("PropertiesChanged"), this,
        SLOT(managerLegacyPropertiesChanged(QVariantMap)));
    m_bus.connect(managerService, managerPath, managerInterface, QStringLiteral("StateChanged"), this,
        SLOT(managerStateChanged(uint)));
    m_bus.connect(loginService, loginPath, loginInterface, QStringLiteral("PrepareForSleep"), this,
        SLOT(prepareForSleep(bool)));

    readManager();
}

void LinuxSystemEvents::readManager()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        managerService, managerPath, propertiesInterface, QStringLiteral("GetAll"));
    call << managerInterface;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &LinuxSystemEvents::managerRead);
}

void LinuxSystemEvents::managerRead(QDBusPendingCallWatcher* call)
{
    call->deleteLater();
    const QDBusPendingReply<QVariantMap> reply = *call;
    // No NetworkManager on the bus: nothing to tell, and nothing to say.
    if (reply.isError())
        return;
    apply(reply.value(), true);
}

void LinuxSystemEvents::managerGone()
{
    m_state = 0;
    m_connectivity = 0;
    m_primaryConnection.clear();
    apply({}, true);
}

void LinuxSystemEvents::managerPropertiesChanged(
    const QString& interface, const QVariantMap& changed, const QStringList&)
{
    if (interface == managerInterface)
        apply(changed, false);
}

void LinuxSystemEvents::managerLegacyPropertiesChanged(const QVariantMap& changed)
{
    apply(changed, false);
}

void LinuxSystemEvents::managerStateChanged(uint state)
{
    apply({ { QStringLiteral("State"), state } }, false);
}

void LinuxSystemEvents::prepareForSleep(bool goingToSleep)
{
    if (!goingToSleep)
        emit resumed();
}

// initial: the state as first read, not a change the system went through.
void LinuxSystemEvents::apply(const QVariantMap& properties, bool initial)
{
    const auto state = properties.constFind(QStringLiteral("State"));
    if (state != properties.cend())
        m_state = state->toUInt();
    const auto connectivity = properties.constFind(QStringLiteral("Connectivity"));
    if (connectivity != properties.cend())
        m_connectivity = connectivity->toUInt();
    bool primaryChanged = false;
    const auto primary = properties.constFind(QStringLiteral("PrimaryConnection"));
    if (primary != properties.cend()) {
        const QString path = primary->value<QDBusObjectPath>().path();
        // Only a move from one connection to another: a connection coming up
        // where there was none is the state's change, told already.
        primaryChanged
            = path != m_primaryConnection && isConnection(path) && isConnection(m_primaryConnection);
        m_primaryConnection = path;
    }

    const Network before = m_network;
    m_network = fromManager(m_state, m_connectivity);
    if (m_network != before)
        emit networkChanged(network());
    if (initial)
        return;
    if (becomesReachable(before, m_network) || (primaryChanged && connected(m_network)))
        emit networkReachable();
}
