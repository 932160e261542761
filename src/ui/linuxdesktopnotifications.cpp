/*
 * Sends notices to the freedesktop notification server over the session bus, in asynchronous
 * steps. deliver() checks the bus and, unless the server may be started, checks that the name has
 * an owner. askCapabilities() then learns whether the body may carry markup, notify() sends the
 * notice, and delivered() records the id. Notices that replacesLast go one at a time: while one is
 * unanswered, the latest later one waits in m_waiting until replaceableAnswered() sends it. A
 * missing server or a failed call runs the notice's fallback instead.
 */
#include "ui/linuxdesktopnotifications.h"

#include "common/linuxsessionbuscall.h"
#include "common/notificationtext.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QImage>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
// Plasma's server's answer to a notice too like the last one.
const QString refusedError
    = QStringLiteral("org.freedesktop.Notifications.Error.ExcessNotificationGeneration");
// The expiry passed to Notify, in milliseconds: 10 seconds.
constexpr int timeoutMs = 10000;
constexpr int imageSize = 64;

// The icon's pixels as the "image-data" hint: (iiibiiay) in RGBA.
QVariant imageData(const QIcon& icon)
{
    // The image is converted to RGBA8888 so that the fixed fields after the row stride hold: alpha
    // present, 8 bits per sample and 4 channels. The row stride is the image's own bytesPerLine.
    const QImage image = icon.pixmap(imageSize, imageSize).toImage().convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument argument;
    argument.beginStructure();
    argument << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4
             << QByteArray(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
    argument.endStructure();
    return QVariant::fromValue(argument);
}

} // namespace

std::unique_ptr<DesktopNotifications> DesktopNotifications::create(
    const QString& appName, const QIcon& icon, const QString& desktopEntry)
{
    return std::make_unique<LinuxDesktopNotifications>(appName, icon, desktopEntry);
}

LinuxDesktopNotifications::LinuxDesktopNotifications(
    QString appName, QIcon icon, QString desktopEntry, QObject* parent)
    : DesktopNotifications(parent)
    , m_appName(std::move(appName))
    , m_icon(std::move(icon))
    , m_desktopEntry(std::move(desktopEntry))
{
    // The server's NotificationClosed signal, matched on service, path and interface, reaches
    // notificationClosed().
    QDBusConnection::sessionBus().connect(service, path, service, QStringLiteral("NotificationClosed"), this,
        SLOT(notificationClosed(uint, uint)));
}

void LinuxDesktopNotifications::show(const QString& title, const QString& text, bool startServer,
    std::function<void()> fallback, bool replacesLast)
{
    // Against a server known to refuse repeats, a replacing notice whose words equal the one still
    // shown is dropped, and no fallback runs.
    if (replacesLast && m_refusesRepeats && m_replaceableShown && title == m_replaceableTitle
        && text == m_replaceableText)
        return;
    Notice notice { title, text, startServer, std::move(fallback), replacesLast };
    // A newer waiting notice overwrites an older one, so only the latest one is sent.
    if (replacesLast && m_replaceableAsked) {
        m_waiting = std::move(notice);
        return;
    }
    m_replaceableAsked = replacesLast;
    deliver(notice);
}

void LinuxDesktopNotifications::replaceableAnswered()
{
    m_replaceableAsked = false;
    if (!m_waiting)
        return;
    // m_waiting is emptied before show() runs, and m_replaceableAsked is already false, so the
    // waiting notice is delivered rather than queued again.
    const Notice next = *std::exchange(m_waiting, std::nullopt);
    show(next.title, next.text, next.startServer, next.fallback, true);
}

void LinuxDesktopNotifications::notificationClosed(uint id, uint)
{
    // The next notice still takes its place in the server's list.
    if (id == m_replaceableId)
        m_replaceableShown = false;
}

void LinuxDesktopNotifications::deliver(const Notice& notice)
{
    // Without a session bus, the notice takes its fallback at once.
    if (!QDBusConnection::sessionBus().isConnected()) {
        fallBack(notice);
        return;
    }
    if (notice.startServer) {
        askCapabilities(notice);
        return;
    }
    whenNameHasOwner(QDBusConnection::sessionBus(), this, service, [this, notice](bool running) {
        if (running)
            askCapabilities(notice);
        else
            fallBack(notice);
    });
}

void LinuxDesktopNotifications::askCapabilities(const Notice& notice)
{
    const QDBusMessage capabilities
        = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetCapabilities"));
    whenAnswered(
        QDBusConnection::sessionBus(), this, capabilities, [this, notice](const QDBusMessage& reply) {
            if (reply.type() != QDBusMessage::ReplyMessage) {
                fallBack(notice);
                return;
            }
            const bool markup
                = reply.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));
            notify(notice, notificationBody(notice.text, markup));
        });
}

void LinuxDesktopNotifications::notify(const Notice& notice, const QString& body)
{
    QVariantMap hints;
    hints.insert(QStringLiteral("image-data"), imageData(m_icon));
    hints.insert(QStringLiteral("desktop-entry"), m_desktopEntry);
    QDBusMessage notify = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    // A replaces id of 0 asks for a new notice. The id is also 0 after a fallback or before any
    // replacing notice has been shown.
    const uint replaces = notice.replacesLast ? m_replaceableId : 0;
    // The arguments follow the Notify order: app name, replaces id, an empty icon name (the icon
    // goes as image-data), summary, body, no actions, hints and timeout.
    notify << m_appName << replaces << QString() << notice.title << body << QStringList() << hints
           << timeoutMs;
    whenAnswered(QDBusConnection::sessionBus(), this, notify, [this, notice](const QDBusMessage& reply) {
        // The server is there and decided: what it shows stays.
        if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == refusedError) {
            m_refusesRepeats = true;
            // A refused notice keeps the previous id and words and only releases the waiting
            // notice. A refused notice that does not replace runs no fallback.
            if (notice.replacesLast)
                replaceableAnswered();
            return;
        }
        if (reply.type() != QDBusMessage::ReplyMessage) {
            fallBack(notice);
            return;
        }
        // The first argument of the reply is the id the server gave the notice.
        delivered(notice, reply.arguments().value(0).toUInt());
    });
}

void LinuxDesktopNotifications::fallBack(const Notice& notice)
{
    notice.fallback();
    delivered(notice, 0);
}

void LinuxDesktopNotifications::delivered(const Notice& notice, uint id)
{
    if (!notice.replacesLast)
        return;
    m_replaceableId = id;
    // An id of 0 (after a fallback) leaves nothing to replace and no words to compare against.
    m_replaceableShown = id != 0;
    m_replaceableTitle = notice.title;
    m_replaceableText = notice.text;
    replaceableAnswered();
}
