/*
 * Encodes and parses the control channel's request lines and replies. commandWords ties each
 * command to its word and field count. encodeRequest writes from that table and parseRequest reads
 * with it, so both ends agree. Fields are read strictly, percent escapes and UTF-8 alike, and a
 * refused request gets a sentence saying why.
 */
#include "daemon/controlprotocol.h"

#include <QStringDecoder>

#include <array>
#include <utility>

namespace controlprotocol {

namespace {

struct CommandWord
{
    Command command;
    const char* word;
    // How many of name and key, in that order, follow the word.
    int fields;
};

constexpr std::array<CommandWord, 7> commandWords { {
    { Command::KeysAdd, "keys-add", 2 },
    { Command::KeysList, "keys-list", 0 },
    { Command::KeysDelete, "keys-delete", 1 },
    { Command::On, "on", 0 },
    { Command::Off, "off", 0 },
    { Command::Update, "update", 0 },
    { Command::Status, "status", 0 },
} };

const CommandWord& wordOf(Command command)
{
    for (const CommandWord& entry : commandWords) {
        if (entry.command == command)
            return entry;
    }
    // Each of the seven commands has an entry, so this fallback is not reached.
    return commandWords.back();
}

bool isUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Only what encodeRequest writes is read: a lenient decoder would take two
// spellings of one text, and a "%" that escapes nothing for a field.
std::optional<QString> decodeField(const QByteArray& field)
{
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '%') {
            // A "%" needs two hex digits after it: "%4" at the end, or "%zz", is refused.
            if (i + 2 >= field.size() || !isHexDigit(field[i + 1]) || !isHexDigit(field[i + 2]))
                return std::nullopt;
            i += 2;
        } else if (!isUnreserved(field[i])) {
            return std::nullopt;
        }
    }
    // Bytes that are not valid UTF-8 once decoded, such as a lone "%FF", are refused.
    return strictUtf8(QByteArray::fromPercentEncoding(field));
}

// A command word as the caller sent it, safe to show: printable ASCII, cut short.
QString shown(const QByteArray& word)
{
    QString text;
    // Shows at most 40 bytes; spaces, control bytes and non-ASCII bytes each show as "?".
    for (const char c : word.left(40))
        text += (c >= 0x21 && c < 0x7f) ? QLatin1Char(c) : QLatin1Char('?');
    return text;
}

} // namespace

bool changes(Command command)
{
    return command != Command::KeysList && command != Command::Status;
}

QByteArray encodeRequest(const Request& request)
{
    const CommandWord& entry = wordOf(request.command);
    QByteArray line(entry.word);
    // The field count picks from these in order: KeysDelete sends only the name, KeysAdd sends
    // name and key.
    const QString fields[] = { request.name, request.key };
    for (int i = 0; i < entry.fields; ++i)
        line += ' ' + fields[i].toUtf8().toPercentEncoding();
    return line + '\n';
}

std::variant<Request, QString> parseRequest(const QByteArray& line)
{
    const QString malformed = QStringLiteral("The request is malformed");
    if (line.isEmpty())
        return malformed;
    // Split on single spaces, so the part count minus one is the field count; "keys-delete a%20b"
    // has two parts, hence one field.
    const QList<QByteArray> parts = line.split(' ');
    for (const CommandWord& entry : commandWords) {
        if (parts.first() != entry.word)
            continue;
        if (parts.size() - 1 != entry.fields)
            return QStringLiteral("The request %1 takes %2 field(s), not %3")
                .arg(QLatin1String(entry.word))
                .arg(entry.fields)
                .arg(parts.size() - 1);
        Request request;
        request.command = entry.command;
        QString* targets[] = { &request.name, &request.key };
        for (int i = 0; i < entry.fields; ++i) {
            std::optional<QString> field = decodeField(parts.at(i + 1));
            if (!field)
                return malformed;
            *targets[i] = std::move(*field);
        }
        return request;
    }
    return QStringLiteral("Unknown request \"%1\"").arg(shown(parts.first()));
}

QByteArray encodeReply(const Reply& reply)
{
    // The reply has no terminator of its own; the server closes the connection after writing it.
    return (reply.ok ? QByteArray("ok\n") : QByteArray("error\n")) + reply.text.toUtf8();
}

std::optional<Reply> parseReply(const QByteArray& bytes)
{
    // Only the first newline ends the status word, so the text may hold more newlines.
    const qsizetype newline = bytes.indexOf('\n');
    if (newline < 0)
        return std::nullopt;
    const QByteArray word = bytes.left(newline);
    if (word != "ok" && word != "error")
        return std::nullopt;
    const std::optional<QString> text = strictUtf8(bytes.mid(newline + 1));
    if (!text)
        return std::nullopt;
    return Reply { word == "ok", *text };
}

} // namespace controlprotocol
