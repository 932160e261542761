// The notification area of the Windows taskbar is always there: it takes
// the icon as an embedded one, with the tray's own balloon for notices.

#include "ui/trayhostwatch.h"

namespace {

class WindowsTrayHostWatch : public TrayHostWatch
{
public:
    bool statusNotifierHost() const override { return false; }
    bool embeddingTray() const override { return true; }
};

} // namespace

std::unique_ptr<TrayHostWatch> TrayHostWatch::create()
{
    return std::make_unique<WindowsTrayHostWatch>();
}
