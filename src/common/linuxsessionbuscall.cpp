/*
 * Sends D-Bus calls without blocking and hands each reply to a callback from the event loop.
 * whenNameHasOwner builds its question with messageBusCall and sends it through whenAnswered;
 * propertyQuestion and propertyValue are the two halves of a property read. The watcher is a child
 * of context, so destroying context drops the callback.
 */
#include "common/linuxsessionbuscall.h"

#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

void whenAnswered(const QDBusConnection& bus, QObject* context, const QDBusMessage& message,
    std::function<void(const QDBusMessage&)> then)
{
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(message), context);
    QObject::connect(call, &QDBusPendingCallWatcher::finished, context,
        [then = std::move(then)](QDBusPendingCallWatcher* call) {
            // Deleted later, not at once, because the watcher is still emitting finished while
            // this runs.
            call->deleteLater();
            then(call->reply());
        });
}

QDBusMessage messageBusCall(const QString& method)
{
    return QDBusMessage::createMethodCall(
        busnames::messageBus, busnames::messageBusPath, busnames::messageBus, method);
}

QDBusMessage propertyQuestion(
    const QString& service, const QString& path, const QString& interface, const QString& property)
{
    QDBusMessage message
        = QDBusMessage::createMethodCall(service, path, busnames::properties, QStringLiteral("Get"));
    message << interface << property;
    return message;
}

QVariant propertyValue(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    // Get answers with one variant argument; the QDBusVariant wrapper is unwrapped to the
    // property's own value.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

void whenNameHasOwner(
    const QDBusConnection& bus, QObject* context, const QString& name, std::function<void(bool)> then)
{
    QDBusMessage question = messageBusCall(QStringLiteral("NameHasOwner"));
    question << name;
    whenAnswered(bus, context, question, [then = std::move(then)](const QDBusMessage& reply) {
        then(reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool());
    });
}
