#include "common/linuxsessionbuscall.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>

void whenAnswered(
    QObject* context, const QDBusMessage& message, std::function<void(const QDBusMessage&)> then)
{
    auto* call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), context);
    QObject::connect(call, &QDBusPendingCallWatcher::finished, context,
        [then = std::move(then)](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            then(call->reply());
        });
}
