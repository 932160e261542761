#pragma once

#include <QString>

#include <memory>
#include <thread>

class KeyProtection;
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

// How the API keys are kept in the settings file, for the program titled
// appTitle.
std::unique_ptr<KeyProtection> keyProtection(const QString& appTitle);

// What the system tells of the network and of sleep.
std::unique_ptr<SystemEvents> systemEvents();

} // namespace platform
