#pragma once

#include <QString>

#include <memory>
#include <thread>

class SystemEvents;

// What main() wires differently on each platform; each platform's file
// beside this one makes its own.
namespace platform {

// Why no window can be shown at all, asked before the application object is
// made; empty when one can.
QString whyNoDisplay();

// Starts work that showing the first window would otherwise wait for, to run
// while the application connects to the display; the thread, where one is
// started, is joined before the window is made.
std::jthread warmUp();

// Gives the application the desktop's font for dialogs and menus where Qt
// would not find it by itself; called once the application object exists.
void useDesktopFont();

// What the system tells of the network and of sleep.
std::unique_ptr<SystemEvents> systemEvents();

// Lets the desktop find the program's name and icon by its id (appId, the
// desktop-file id that Wayland and the notifications carry), for a copy
// that was not installed; asked before the first window is made. Why that
// could not be done, empty when it was or nothing was needed: the program
// runs on either way.
QString introduceToDesktop(const QString& appId, const QString& appTitle);

} // namespace platform
