#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// The requests of the service's control channel and their answers, the same
// on every platform.
//
// A request is one line of at most maxRequestBytes bytes, the newline
// included: a command word, then its fields, each preceded by one space and
// percent-encoded (UTF-8; every byte but letters, digits and "-._~" as %XX),
// so that a field may hold any text. The answer is "ok" or "error" on a line
// of its own and then the text for the person who asked, in UTF-8, up to the
// end of the connection.
namespace controlprotocol {

constexpr qsizetype maxRequestBytes = 8192;
constexpr qsizetype maxReplyBytes = 1 << 20;

enum class Command { KeysAdd, KeysList, KeysDelete, On, Off, Update, Status };

struct Request
{
    Command command = Command::Status;
    // KeysAdd and KeysDelete: the entry's name; KeysAdd: the key.
    QString name;
    QString key;
};

struct Reply
{
    bool ok = false;
    QString text;
};

// Whether the request changes what the service does or keeps: only callers
// allowed to change may make it.
bool changes(Command command);

// One request line, the newline included.
QByteArray encodeRequest(const Request& request);
// The request of one line (without its newline), or why it is refused: a
// sentence for the caller.
std::variant<Request, QString> parseRequest(const QByteArray& line);

QByteArray encodeReply(const Reply& reply);
// The reply to a request, or nothing when the bytes are not one.
std::optional<Reply> parseReply(const QByteArray& bytes);

} // namespace controlprotocol
