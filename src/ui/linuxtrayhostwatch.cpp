#include "ui/linuxtrayhostwatch.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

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
        m_watcher = new QDBusServiceWatcher(watcherService, bus,
            QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
        connect(
            m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { askStatusNotifierHost(); });
        connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            ++m_question;
            setStatusNotifierHost(false);
        });
        // A watcher that runs before any host tells when one registers, and
        // some tell when one leaves.
        for (const char* signal : { "StatusNotifierHostRegistered", "StatusNotifierHostUnregistered" })
            bus.connect(watcherService, watcherPath, watcherService, QLatin1String(signal), this,
                SLOT(hostRegistered()));
        askStatusNotifierHost();
    } else {
        m_statusNotifierAnswered = true;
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

void LinuxTrayHostWatch::askStatusNotifierHost()
{
    const unsigned question = ++m_question;
    QDBusMessage message = QDBusMessage::createMethodCall(watcherService, watcherPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, question](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        if (question != m_question)
            return;
        const QDBusPendingReply<QDBusVariant> reply = *call;
        setStatusNotifierHost(!reply.isError() && reply.value().variant().toBool(), !reply.isError());
    });
}

bool LinuxTrayHostWatch::statusNotifierExpected() const
{
    return !m_statusNotifierAnswered || (m_statusNotifierWatcher && !m_statusNotifierHost);
}

void LinuxTrayHostWatch::setStatusNotifierHost(bool present, bool watcher)
{
    const bool before = m_statusNotifierHost;
    const bool expected = statusNotifierExpected();
    m_statusNotifierAnswered = true;
    m_statusNotifierWatcher = watcher;
    m_statusNotifierHost = present;
    if (present != before || expected != statusNotifierExpected())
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
