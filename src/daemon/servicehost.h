#pragma once

#include "daemon/servicereport.h"

#include <QString>

#include <functional>

class ControlAccess;
class KeyProtection;
class QCoreApplication;
class SystemEvents;

// The service's engine, its settings file and its control channel, run until
// the application quits; the same on every platform. Where the settings live,
// how keys are protected, the events and the channel's access are the
// platform's, and so is where its messages go.
struct ServiceHost
{
    using Report = ServiceReport;

    QString settingsPath;
    KeyProtection* protection = nullptr;
    // How the keys are protected, for the start message; empty for nothing.
    QString protectionText;
    SystemEvents* events = nullptr;
    ControlAccess* access = nullptr;
    // Errors, warnings and changes of state; never a key.
    Report report;
    // Called once the channel listens and the engine has started.
    std::function<void()> running;

    // Qt's warnings and debug output go nowhere; its critical and fatal
    // messages, which end the service, through report.
    static void reportQtMessages(Report report);

    // The exit status: 0 after a request to stop, 1 when the service could
    // not start.
    int run(QCoreApplication& app) const;
};
