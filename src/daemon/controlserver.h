#pragma once

#include "daemon/controlaccess.h"
#include "daemon/controlprotocol.h"

#include <QObject>

#include <functional>

class QLocalServer;
class QLocalSocket;

// The service's end of the control channel: reads one request per
// connection, refuses what is malformed, oversized, unknown or not the
// caller's to ask, hands the rest to the handler and writes its reply.
class ControlServer : public QObject
{
    Q_OBJECT
public:
    using Respond = std::function<void(const controlprotocol::Reply& reply)>;
    // Answers one request, at once or later, through respond exactly once.
    using Handler = std::function<void(const controlprotocol::Request& request, Respond respond)>;

    // At most this many callers at a time; more are closed at once.
    static constexpr int maxConnections = 16;
    // A caller that has not sent its whole request by then is closed.
    static constexpr int requestTimeoutMs = 5000;
    // And closed this long after it, answered or not.
    static constexpr int replyTimeoutMs = 30000;

    ControlServer(ControlAccess& access, Handler handler, QObject* parent = nullptr);

    // Starts listening; why it cannot, or empty.
    QString listen();

private:
    void accept();
    void read(QLocalSocket* socket);
    void answer(QLocalSocket* socket, const QByteArray& line);
    static void reply(QLocalSocket* socket, const controlprotocol::Reply& reply);

    ControlAccess& m_access;
    Handler m_handler;
    QLocalServer* m_server = nullptr;
    int m_connections = 0;
};
