#pragma once

#include <QString>

#include <functional>

// The service's messages: errors, warnings and changes of state, one line
// each, never a key. Linux writes them to standard error (the journal takes
// it); Windows to the Event Log, each as an entry of its kind.
enum class Severity { Error, Warning, Information };
using ServiceReport = std::function<void(Severity severity, const QString& line)>;
