#pragma once

#include <QDBusMessage>

#include <functional>

class QObject;

// Sends message on the session bus and runs then with the reply when the call
// finishes, as long as context lives.
void whenAnswered(
    QObject* context, const QDBusMessage& message, std::function<void(const QDBusMessage&)> then);
