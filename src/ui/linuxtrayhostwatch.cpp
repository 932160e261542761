#include "ui/linuxtrayhostwatch.h"

#include "common/linuxsessionbuscall.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QStringList>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString hostPrefix = QStringLiteral("org.kde.StatusNotifierHost-");
// KDE's daemon, in which KDE's watcher runs.
const QString kded5Service = QStringLiteral("org.kde.kded5");
const QString kded6Service = QStringLiteral("org.kde.kded6");

// The watcher's word whether a host registered with it.
QDBusMessage hostRegisteredQuestion()
{
    return propertyQuestion(
        watcherService, watcherPath, watcherService, QStringLiteral("IsStatusNotifierHostRegistered"));
}

// The names whose owners the watch follows.
const QStringList& ownersWatched()
{
    static const QStringList names { watcherService, kded5Service, kded6Service };
    return names;
}

template <typename T> using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The screen the display name chose: the tray selection is per screen.
int defaultScreen()
{
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        return 0;
    std::free(host);
    return screen;
}

xcb_window_t rootWindow(xcb_connection_t* connection, int screen)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i) {
        if (i == screen)
            return it.data->root;
    }
    return XCB_NONE;
}

} // namespace

std::unique_ptr<TrayHostWatch> TrayHostWatch::create()
{
    return std::make_unique<LinuxTrayHostWatch>();
}

LinuxTrayHostWatch::LinuxTrayHostWatch()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.connect(busnames::messageBus, busnames::messageBusPath, busnames::messageBus,
            QStringLiteral("NameOwnerChanged"), this, SLOT(nameOwnerChanged(QString, QString, QString)));
        // A watcher that runs before any host tells when one registers, and
        // some tell when one leaves.
        for (const char* signal : { "StatusNotifierHostRegistered", "StatusNotifierHostUnregistered" })
            bus.connect(watcherService, watcherPath, watcherService, QLatin1String(signal), this,
                SLOT(hostRegistered()));
        // All asked at once, so that the first answer comes in one round trip.
        askNames();
        askStatusNotifierHost();
    } else {
        // No bus, no StatusNotifier host to come.
        m_owners.insert(watcherService, QString());
        m_watcherAnswered = true;
        m_expected = false;
    }
    watchTraySelection();
}

LinuxTrayHostWatch::~LinuxTrayHostWatch()
{
    if (m_xfixesFirstEvent >= 0 && qApp)
        qApp->removeNativeEventFilter(this);
}

void LinuxTrayHostWatch::hostRegistered()
{
    askStatusNotifierHost();
}

void LinuxTrayHostWatch::askNames()
{
    // Each answer tells the state when the bus read the question: the
    // NameOwnerChanged signals that arrive before it are older, those after
    // it newer.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    whenAnswered(bus, this, messageBusCall(QStringLiteral("ListNames")), [this](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage)
            return;
        m_hostNames.clear();
        const QStringList all = reply.arguments().value(0).toStringList();
        for (const QString& name : all) {
            if (name.startsWith(hostPrefix))
                m_hostNames.insert(name);
        }
        judgeStatusNotifierHost();
    });
    for (const QString& name : ownersWatched()) {
        QDBusMessage owner = messageBusCall(QStringLiteral("GetNameOwner"));
        owner << name;
        whenAnswered(bus, this, owner, [this, name](const QDBusMessage& reply) {
            // No owner is an error answer.
            m_owners.insert(name,
                reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                           : QString());
            judgeStatusNotifierHost();
        });
    }
}

void LinuxTrayHostWatch::nameOwnerChanged(const QString& name, const QString&, const QString& newOwner)
{
    if (name.startsWith(hostPrefix)) {
        if (newOwner.isEmpty())
            m_hostNames.remove(name);
        else
            m_hostNames.insert(name);
    } else if (ownersWatched().contains(name)) {
        m_owners.insert(name, newOwner);
        if (name == watcherService) {
            // A new watcher is judged anew; its answer comes later.
            m_hostNameSeen = false;
            m_watcherClaimsHost = false;
            m_watcherAnswered = newOwner.isEmpty();
            if (newOwner.isEmpty())
                ++m_question;
            else
                askStatusNotifierHost();
        }
    } else {
        return;
    }
    judgeStatusNotifierHost();
}

void LinuxTrayHostWatch::askStatusNotifierHost()
{
    const unsigned question = ++m_question;
    whenAnswered(QDBusConnection::sessionBus(), this, hostRegisteredQuestion(),
        [this, question](const QDBusMessage& reply) {
            // Answers to an older question are dropped: the watcher came or went since.
            if (question != m_question)
                return;
            m_watcherClaimsHost = propertyValue(reply).toBool();
            m_watcherAnswered = true;
            judgeStatusNotifierHost();
        });
}

bool LinuxTrayHostWatch::statusNotifierExpected() const
{
    // Until the bus has said whether a watcher runs and what it claims, a
    // host may still come; so it may while a watcher runs without one.
    if (!m_watcherAnswered || !m_owners.contains(watcherService))
        return true;
    return !m_owners.value(watcherService).isEmpty() && !m_statusNotifierHost;
}

bool LinuxTrayHostWatch::statusNotifierChosen() const
{
    if (m_statusNotifierHost)
        return true;
    // Asked as Qt asks when the icon is made, right after: the answers to the
    // watch's own questions may still be on their way.
    return propertyValue(QDBusConnection::sessionBus().call(hostRegisteredQuestion())).toBool();
}

void LinuxTrayHostWatch::judgeStatusNotifierHost()
{
    const QString watcher = m_owners.value(watcherService);
    bool present = false;
    if (!watcher.isEmpty() && m_watcherClaimsHost) {
        if (!m_hostNames.isEmpty()) {
            m_hostNameSeen = true;
            present = true;
        } else {
            const bool inKded
                = watcher == m_owners.value(kded5Service) || watcher == m_owners.value(kded6Service);
            present = !inKded && !m_hostNameSeen;
        }
    }
    const bool wasPresent = std::exchange(m_statusNotifierHost, present);
    const bool wasExpected = std::exchange(m_expected, statusNotifierExpected());
    if (present != wasPresent || m_expected != wasExpected)
        emit changed();
}

void LinuxTrayHostWatch::watchTraySelection()
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    const int screen = defaultScreen();
    const xcb_window_t root = rootWindow(connection, screen);
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (root == XCB_NONE || !xfixes || !xfixes->present)
        return;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    const XcbReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr),
        &std::free);
    const XcbReply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 1, 0), nullptr),
        &std::free);
    if (!atom || !version)
        return;
    m_trayAtom = atom->atom;
    m_xfixesFirstEvent = xfixes->first_event;
    qApp->installNativeEventFilter(this);
    xcb_xfixes_select_selection_input(connection, root, m_trayAtom,
        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
            | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
            | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(connection);
    readTraySelectionOwner();
}

void LinuxTrayHostWatch::readTraySelectionOwner()
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    const XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_trayAtom), nullptr),
        &std::free);
    const bool present = owner && owner->owner != XCB_NONE;
    if (present == m_embeddingTray)
        return;
    m_embeddingTray = present;
    emit changed();
}

bool LinuxTrayHostWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != m_xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection != m_trayAtom)
        return false;
    // The event is being dispatched: the owner is read again once it is done.
    QTimer::singleShot(0, this, [this] { readTraySelectionOwner(); });
    return false;
}
