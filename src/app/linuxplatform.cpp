#include "app/platform.h"

#include "system/linuxsystemevents.h"
#include "system/linuxuserdesktopentry.h"

#include <QCoreApplication>

#include <fontconfig/fontconfig.h>

namespace platform {

// Where no platform is named and neither a Wayland nor an X display is, Qt
// would only fail later with a longer story.
QString whyNoDisplay()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("tarnwick: no display to show the window on (neither WAYLAND_DISPLAY nor "
                              "DISPLAY is set)");
    return {};
}

// The window cannot be shown before its text is measured, and the first font
// asked for makes fontconfig read its configuration: dozens of XML files,
// about 8 ms. Read on a thread of its own while QApplication connects to the
// display, it is ready when the window asks for a font.
std::jthread warmUp()
{
    return std::jthread([] { FcInit(); });
}

// Qt takes the desktop's fonts from its theme and fontconfig.
void useDesktopFont() { }

// The network's return and the end of sleep, where the system tells, and the
// kernel's routes, whose tables are in /proc/net.
std::unique_ptr<SystemEvents> systemEvents()
{
    return std::make_unique<LinuxSystemEvents>(QStringLiteral("/proc/net"));
}

// The texts of the installed entry (packaging/tarnwick.desktop.in), the icon
// sizes the program carries.
QString introduceToDesktop(const QString& appId, const QString& appTitle)
{
    UserDesktopEntry::Program program;
    program.appId = appId;
    program.name = QStringLiteral("Tarnwick");
    program.genericName = QStringLiteral("Dynamic DNS Client");
    program.comment = QStringLiteral("Keep your dynamic DNS names up to date from the system tray");
    program.startupWmClass = appTitle;
    program.executable = QCoreApplication::applicationFilePath();
    for (const int size : { 16, 24, 32, 48, 64, 128, 256 })
        program.icons.insert(size, QStringLiteral(":/icons/tarnwick-%1.png").arg(size));
    UserDesktopEntry entry(program, UserDesktopEntry::Places::fromEnvironment());
    return entry.ensure() == UserDesktopEntry::Outcome::Failed ? entry.error() : QString();
}

} // namespace platform
