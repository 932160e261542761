#include "platform.h"

#include "settings/dpapiprotection.h"
#include "system/windowssystemevents.h"

namespace platform {

// The desktop is always there.
QString whyNoDisplay()
{
    return {};
}

// Fonts come from the system, which has them ready.
std::jthread warmUp()
{
    return {};
}

// Windows' data protection for the user: no keyring, no master key.
std::unique_ptr<KeyProtection> keyProtection(const QString&)
{
    return std::make_unique<DpapiProtection>();
}

std::unique_ptr<SystemEvents> systemEvents()
{
    return std::make_unique<WindowsSystemEvents>();
}

// The taskbar names a window after its executable and its icon resource.
QString introduceToDesktop(const QString&, const QString&)
{
    return {};
}

} // namespace platform
