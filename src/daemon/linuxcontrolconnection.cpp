#include "daemon/controlconnection.h"

#include <QLocalSocket>

// Linux: the socket lies in the service's runtime folder, which systemd makes
// and only the service may write; whoever answers there is the service.
QString connectToService(QLocalSocket& socket, const QString& path, int timeoutMs)
{
    socket.connectToServer(path);
    if (socket.waitForConnected(timeoutMs))
        return {};
    return QStringLiteral("the service does not answer at %1 (%2); is it running?")
        .arg(path, socket.errorString());
}
