#include "system/linuxsystemevents.h"

#include "common/linuxsessionbuscall.h"
#include "system/linuxroutewatch.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <optional>

namespace {

const QString managerService = QStringLiteral("org.freedesktop.NetworkManager");
const QString managerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString managerInterface = QStringLiteral("org.freedesktop.NetworkManager");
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

// The default route a line of a routing table names, if it is one that is
// up, through an interface other than loopback: its interface, gateway and
// metric, which tell one way out from another (the table's other columns
// count its use). The columns (and the table's header line, which never
// matches) are the kernel's:
//   route:      Iface Destination Gateway Flags RefCnt Use Metric Mask ...
//   ipv6_route: Destination PrefixLength Source SourceLength NextHop Metric
//               RefCnt Use Flags Iface
std::optional<QByteArray> defaultRouteOf(const QList<QByteArray>& columns, bool ipv6)
{
    const qsizetype size = columns.size();
    if (size < (ipv6 ? 10 : 8))
        return std::nullopt;
    const QByteArray& iface = ipv6 ? columns.at(9) : columns.at(0);
    const bool anyDestination = ipv6 ? columns.at(0) == QByteArray(32, '0') && columns.at(1) == "00"
                                     : columns.at(1) == "00000000" && columns.at(7) == "00000000";
    bool ok = false;
    const uint flags = columns.at(ipv6 ? 8 : 3).toUInt(&ok, 16);
    if (!ok || !anyDestination || iface == "lo" || !(flags & routeUp) || (flags & routeReject))
        return std::nullopt;
    return iface + ' ' + columns.at(ipv6 ? 4 : 2) + ' ' + columns.at(ipv6 ? 5 : 6);
}

void addDefaultRoutes(const QString& path, bool ipv6, QByteArrayList& routes)
{
    QFile table(path);
    if (!table.open(QIODevice::ReadOnly))
        return;
    // The kernel's tables have no size: read to the end, not up to it.
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (std::optional<QByteArray> route = defaultRouteOf(line.simplified().split(' '), ipv6))
            routes << *route;
    }
}

} // namespace

LinuxSystemEvents::LinuxSystemEvents(const QString& routeTables, QObject* parent)
    : LinuxSystemEvents(QDBusConnection::systemBus(), routeTables, parent)
{ }

LinuxSystemEvents::LinuxSystemEvents(QDBusConnection bus, const QString& routeTables, QObject* parent)
    : SystemEvents(parent)
    , m_bus(std::move(bus))
    , m_routeTables(routeTables)
    , m_defaultRoutes(defaultRoutes(routeTables))
{
    connect(new RouteWatch(this), &RouteWatch::changed, this, &LinuxSystemEvents::routesChanged);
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
    return !defaultRoutes(routeTables).isEmpty();
}

QByteArrayList LinuxSystemEvents::defaultRoutes(const QString& routeTables)
{
    const QDir folder(routeTables);
    QByteArrayList routes;
    addDefaultRoutes(folder.filePath(QStringLiteral("route")), false, routes);
    addDefaultRoutes(folder.filePath(QStringLiteral("ipv6_route")), true, routes);
    std::sort(routes.begin(), routes.end());
    return routes;
}

void LinuxSystemEvents::routesChanged()
{
    QByteArrayList routes = defaultRoutes(m_routeTables);
    if (routes == m_defaultRoutes)
        return;
    const bool hadRoute = !m_defaultRoutes.isEmpty();
    m_defaultRoutes = std::move(routes);
    // NetworkManager's "disconnected" stands or falls with the default route.
    if (m_network == Network::Disconnected && hadRoute == m_defaultRoutes.isEmpty())
        emit networkChanged(network());
    // A way out that appears, or that goes through another interface or
    // gateway: the public address may be another one.
    if (!m_defaultRoutes.isEmpty())
        emit networkReachable();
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

void LinuxSystemEvents::listen()
{
    auto* watcher = new QDBusServiceWatcher(managerService, m_bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &LinuxSystemEvents::readManager);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &LinuxSystemEvents::managerGone);

    m_bus.connect(managerService, managerPath, busnames::properties, QStringLiteral("PropertiesChanged"),
        this, SLOT(managerPropertiesChanged(QString, QVariantMap, QStringList)));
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
        managerService, managerPath, busnames::properties, QStringLiteral("GetAll"));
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
