// Windows has no notification server of the desktop to ask: every notice is
// the tray's own balloon, which the fallback shows.

#include "ui/desktopnotifications.h"

#include <QTimer>

namespace {

class WindowsDesktopNotifications : public DesktopNotifications
{
public:
    void show(const QString&, const QString&, bool, std::function<void()> fallback, bool) override
    {
        QTimer::singleShot(0, this, std::move(fallback));
    }
};

} // namespace

std::unique_ptr<DesktopNotifications> DesktopNotifications::create(
    const QString&, const QIcon&, const QString&)
{
    return std::make_unique<WindowsDesktopNotifications>();
}
