#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

#include <functional>

class QObject;

// Questions put on a D-Bus connection (the session bus, mostly), answered
// through the event loop, and the names of the message bus itself.
namespace busnames {
// The message bus, org.freedesktop.DBus: its own service, path and interface.
inline const QString messageBus = QStringLiteral("org.freedesktop.DBus");
inline const QString messageBusPath = QStringLiteral("/org/freedesktop/DBus");
// The properties of any object.
inline const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
// The errors of a name that nobody owns, and of one that cannot be started.
inline const QString nameHasNoOwnerError = QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
inline const QString serviceUnknownError = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
} // namespace busnames

// Sends message on bus and runs then with the reply when the call finishes,
// as long as context lives.
void whenAnswered(const QDBusConnection& bus, QObject* context, const QDBusMessage& message,
    std::function<void(const QDBusMessage&)> then);

// A method call to the message bus itself (ListNames, GetNameOwner, ...).
QDBusMessage messageBusCall(const QString& method);

// The question for one property (org.freedesktop.DBus.Properties.Get) of
// the object at path of service; propertyValue reads the answer.
QDBusMessage propertyQuestion(
    const QString& service, const QString& path, const QString& interface, const QString& property);
// The value a property question was answered with; an invalid QVariant for
// an error answer.
QVariant propertyValue(const QDBusMessage& reply);

// Asks the bus whether name has an owner now; then(false) also when the bus
// does not answer.
void whenNameHasOwner(
    const QDBusConnection& bus, QObject* context, const QString& name, std::function<void(bool)> then);
