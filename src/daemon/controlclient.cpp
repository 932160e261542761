/*
 * Turns the front end's command-line words into one control request, sends it to the running
 * service and prints the reply. requestFor maps the arguments onto a command. send encodes the
 * request, wipes the key's copies, connects through connectToService and writes one line. It then
 * reads until the service closes, parses the reply and picks the exit status.
 */
#include "daemon/controlclient.h"

#include "common/securebuffer.h"
#include "daemon/controlconnection.h"
#include "daemon/secretinput.h"

#include <QLocalSocket>

#include <cstdio>

namespace controlclient {

namespace {

// Bounds the connection and each wait for more of the reply.
constexpr int timeoutMs = 30000;

// Gives exit status 1, so callers can return fail(...) directly.
int fail(const QString& why)
{
    std::fprintf(stderr, "tarnwick-service: %s\n", why.toLocal8Bit().constData());
    return 1;
}

} // namespace

const char commandsUsage[]
    = "       tarnwick-service keys add NAME   add or replace a key, read from standard input\n"
      "       tarnwick-service keys list       the names of the keys\n"
      "       tarnwick-service keys delete NAME\n"
      "       tarnwick-service on | off        switch the updates on or off\n"
      "       tarnwick-service update          update every key now\n"
      "       tarnwick-service status          the address, each key's last result, the next update\n";

std::optional<controlprotocol::Request> requestFor(const QStringList& arguments)
{
    using controlprotocol::Command;
    const QString first = arguments.value(0);
    // A single word is one of the four commands without fields: "status" gives Command::Status,
    // while "keys" alone gives nothing.
    if (arguments.size() == 1) {
        const std::pair<const char*, Command> simple[] = {
            { "on", Command::On },
            { "off", Command::Off },
            { "update", Command::Update },
            { "status", Command::Status },
        };
        for (const auto& [word, command] : simple) {
            if (first == QLatin1String(word))
                return controlprotocol::Request { command, {}, {} };
        }
        return std::nullopt;
    }
    if (first != QLatin1String("keys"))
        return std::nullopt;
    const QString verb = arguments.value(1);
    if (verb == QLatin1String("list") && arguments.size() == 2)
        return controlprotocol::Request { Command::KeysList, {}, {} };
    if (verb == QLatin1String("delete") && arguments.size() == 3)
        return controlprotocol::Request { Command::KeysDelete, arguments.at(2), {} };
    if (verb == QLatin1String("add") && arguments.size() == 3) {
        // When the key cannot be read, the request still goes out, with an empty key.
        std::optional<QString> key = readSecretLine(QStringLiteral("API Key: "));
        return controlprotocol::Request { Command::KeysAdd, arguments.at(2), key.value_or(QString()) };
    }
    return std::nullopt;
}

int send(controlprotocol::Request request, const QString& path, const QString& statusCommand)
{
    QByteArray line = controlprotocol::encodeRequest(request);
    // The encoded line is the only copy still needed, so the request's key is wiped at once; the
    // line is wiped after writing or on failure.
    wipe(request.key);
    QLocalSocket socket;
    if (const QString why = connectToService(socket, path, timeoutMs); !why.isEmpty()) {
        wipe(line);
        return fail(QStringLiteral("%1 (%2)").arg(why, statusCommand));
    }
    socket.write(line);
    wipe(line);
    QByteArray answer;
    // The reply carries no length, and its end is the end of the connection, so reading goes on
    // until the service closes and nothing is left.
    while (socket.state() == QLocalSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs))
            break;
        answer += socket.readAll();
        // Checked for each chunk, so an endless reply stops once it passes maxReplyBytes.
        if (answer.size() > controlprotocol::maxReplyBytes)
            return fail(QStringLiteral("the service's answer is too long"));
    }
    const std::optional<controlprotocol::Reply> reply = controlprotocol::parseReply(answer);
    if (!reply)
        return fail(QStringLiteral("the service gave no answer"));
    if (!reply->ok)
        return fail(reply->text);
    std::fputs(reply->text.toLocal8Bit().constData(), stdout);
    return 0;
}

} // namespace controlclient
