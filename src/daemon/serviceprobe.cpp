/*
 * Asks the service for its status once per ask(): it connects without waiting, writes one Status
 * request and gathers the reply until the service closes the connection. m_socket marks a query
 * under way. finish() clears it before anything else, so whichever of overflow, close, error or
 * timeout comes first ends the query, and the rest find nothing to end.
 */
#include "daemon/serviceprobe.h"

#include "daemon/controlconnection.h"
#include "daemon/controlprotocol.h"

#include <QLocalSocket>
#include <QTimer>

#include <utility>

ServiceProbe::ServiceProbe(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{ }

void ServiceProbe::ask()
{
    // An empty path, or a query still under way, is ignored, and no answered() follows.
    if (m_socket || m_socketPath.isEmpty())
        return;
    auto* socket = new QLocalSocket(this);
    if (!connectToService(*socket, m_socketPath, connectWaitMs).isEmpty()) {
        delete socket;
        // Told from the event loop, as an answer would be.
        QTimer::singleShot(0, this, [this] { emit answered({}); });
        return;
    }
    m_socket = socket;
    m_answer.clear();
    connect(m_socket, &QLocalSocket::readyRead, m_socket, [this] {
        m_answer += m_socket->readAll();
        // A reply past the protocol's limit ends the query with no line.
        if (m_answer.size() > controlprotocol::maxReplyBytes)
            finish({});
    });
    connect(m_socket, &QLocalSocket::disconnected, m_socket, [this] {
        m_answer += m_socket->readAll();
        const std::optional<controlprotocol::Reply> reply = controlprotocol::parseReply(m_answer);
        finish(reply && reply->ok ? lineFor(reply->text) : QString());
    });
    connect(m_socket, &QLocalSocket::errorOccurred, m_socket, [this](QLocalSocket::LocalSocketError error) {
        if (error != QLocalSocket::PeerClosedError)
            finish({});
    });
    // Parented to the socket, the timeout goes with it once the socket is deleted.
    QTimer::singleShot(timeoutMs, m_socket, [this] { finish({}); });
    m_socket->write(controlprotocol::encodeRequest({ controlprotocol::Command::Status, {}, {} }));
}

void ServiceProbe::finish(const QString& line)
{
    if (!m_socket)
        return;
    QLocalSocket* socket = std::exchange(m_socket, nullptr);
    // Nothing it says after this is heard.
    socket->disconnect();
    socket->abort();
    m_answer.clear();
    socket->deleteLater();
    emit answered(line);
}

QString ServiceProbe::lineFor(const QString& statusText)
{
    QString keys;
    QString last;
    for (const QString& line : statusText.split(QLatin1Char('\n'))) {
        // The labels are 10 and 13 characters long. For example, "API keys: 1" and "Last update:
        // ok" give "...: 1 API key; ok". A later line with the same label replaces an earlier one.
        if (line.startsWith(QLatin1String("API keys: ")))
            keys = line.mid(10);
        else if (line.startsWith(QLatin1String("Last update: ")))
            last = line.mid(13);
    }
    if (keys.isEmpty() || last.isEmpty())
        return {};
    return QStringLiteral("A system service also updates this machine: %1 API key%2; %3")
        .arg(keys, keys == QLatin1String("1") ? QString() : QStringLiteral("s"), last);
}
