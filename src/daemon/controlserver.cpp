/*
 * Runs the service's end of the control channel on Qt's event loop. accept takes pending sockets,
 * caps them at maxConnections and arms a timer on each. read waits for a whole line, and answer
 * parses it, checks the caller's right and hands it to the handler. reply writes and closes. Each
 * socket deletes itself on disconnect, which lowers the count.
 */
#include "daemon/controlserver.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>
#include <variant>

using controlprotocol::Reply;

QLocalServer* ControlAccess::makeServer(QObject* parent)
{
    return new QLocalServer(parent);
}

ControlServer::ControlServer(ControlAccess& access, Handler handler, QObject* parent)
    : QObject(parent)
    , m_access(access)
    , m_handler(std::move(handler))
    , m_server(access.makeServer(this))
{
    m_server->setMaxPendingConnections(maxConnections);
    connect(m_server, &QLocalServer::newConnection, this, &ControlServer::accept);
}

QString ControlServer::listen()
{
    return m_access.listen(*m_server);
}

void ControlServer::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Sockets still open are destroyed along with the server.
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A socket over the limit is dropped without any reply.
        if (m_connections >= maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        // Connected only after counting, so only counted sockets lower the count.
        connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
        // As the socket's child, the timer is found again by findChild in read and dies with the
        // socket.
        auto* timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        timeout->start(requestTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // Bytes may have arrived before readyRead was connected.
        read(socket);
    }
}

void ControlServer::read(QLocalSocket* socket)
{
    // peek leaves the bytes in place until a whole line is there; 8192 bytes with no newline means
    // the limit is reached.
    const QByteArray pending = socket->peek(controlprotocol::maxRequestBytes);
    const qsizetype newline = pending.indexOf('\n');
    if (newline < 0) {
        if (pending.size() < controlprotocol::maxRequestBytes)
            return;
        disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
        reply(socket,
            { false,
                QStringLiteral("The request is too long (more than %1 bytes)")
                    .arg(controlprotocol::maxRequestBytes) });
        return;
    }
    // One request per connection: what follows it is not read.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    // The answer and its delivery get a bound of their own: a caller that
    // reads no reply does not hold its connection for ever.
    socket->findChild<QTimer*>()->start(replyTimeoutMs);
    // Reads exactly through the newline and drops it, as parseRequest expects.
    answer(socket, socket->read(newline + 1).chopped(1));
}

void ControlServer::answer(QLocalSocket* socket, const QByteArray& line)
{
    const auto parsed = controlprotocol::parseRequest(line);
    if (const QString* why = std::get_if<QString>(&parsed)) {
        reply(socket, { false, *why });
        return;
    }
    const controlprotocol::Request& request = std::get<controlprotocol::Request>(parsed);
    if (controlprotocol::changes(request.command) && !m_access.caller(*socket).mayChange) {
        reply(socket, { false, m_access.refusal() });
        return;
    }
    // The handler may answer later, and by then the socket may be gone; the QPointer is then null.
    QPointer<QLocalSocket> target(socket);
    m_handler(request, [target](const Reply& answer) {
        if (target)
            reply(target, answer);
    });
}

void ControlServer::reply(QLocalSocket* socket, const Reply& answer)
{
    socket->write(controlprotocol::encodeReply(answer));
    // Flushes what was written, then closes; deleted once disconnected.
    socket->disconnectFromServer();
}
