// Windows has no notification server of the desktop to ask: every notice is
// the tray's own balloon, which the fallback shows.

#include "ui/desktopnotifications.h"

#include <QTimer>

DesktopNotifications::DesktopNotifications(QString appName, QIcon icon, QString desktopEntry, QObject* parent)
    : QObject(parent)
    , m_appName(std::move(appName))
    , m_icon(std::move(icon))
    , m_desktopEntry(std::move(desktopEntry))
{ }

void DesktopNotifications::show(
    const QString&, const QString&, bool, std::function<void()> fallback, bool)
{
    QTimer::singleShot(0, this, std::move(fallback));
}
