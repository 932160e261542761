/*
 * Builds each outcome through a named factory that fixes its kind, cause and a sentence describing
 * it, so description() only returns stored text. Every piece of network text (an answer, a reason
 * phrase, a host, a client error) passes through excerpt or a left() cut before it enters the
 * sentence, which keeps descriptions bounded. Only answered() stores answer text and only
 * refused() stores a status and Retry-After; withoutAnswer() strips the answer but keeps
 * everything else.
 */
#include "service/downloadoutcome.h"

namespace {

// What of a text from the network goes into a sentence: one line, at most
// this many characters, so that no answer can flood a tooltip or balloon.
constexpr qsizetype excerptLimit = 80;

QString excerpt(const QString& text)
{
    // Reads at most one character past the limit, enough to tell whether anything was cut: 100
    // characters give 81, then 79 and an ellipsis, 80 in all; exactly 80 stay whole.
    QString line = text.left(excerptLimit + 1);
    for (QChar& c : line) {
        // Control characters and DEL become spaces, so a multi-line answer reads as one line.
        if (c.unicode() < u' ' || c.unicode() == 0x7f)
            c = u' ';
    }
    if (line.size() > excerptLimit)
        line = line.left(excerptLimit - 1) + QChar(0x2026);
    return line;
}

QString seconds(int ms)
{
    // Four significant digits: 20000 gives "20 seconds" and 250 gives "0.25 seconds"; only exactly
    // 1000 takes the singular.
    const QString number = QString::number(ms / 1000.0, 'g', 4);
    return ms == 1000 ? QStringLiteral("1 second") : number + QStringLiteral(" seconds");
}

QString byteSize(qint64 bytes)
{
    // Whole kibibytes read as KiB, so the 65536-byte limit shows as "64 KiB"; 1000 stays "1000
    // bytes".
    if (bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

// Answer, status and Retry-After start empty, zero and absent; only the factories that need them
// set them.
DownloadOutcome::DownloadOutcome(Kind kind, Cause cause, QString text)
    : m_kind(kind)
    , m_cause(cause)
    , m_description(std::move(text))
{ }

DownloadOutcome DownloadOutcome::answered(const QString& text)
{
    // An empty text gives Empty, with no answer kept, so answer() is non-empty only for Answered.
    if (text.isEmpty())
        return DownloadOutcome(Kind::Empty, Cause::None, QStringLiteral("the service's answer was empty"));
    DownloadOutcome outcome(
        Kind::Answered, Cause::None, QStringLiteral("the service answered \"%1\"").arg(excerpt(text)));
    outcome.m_answer = text;
    return outcome;
}

DownloadOutcome DownloadOutcome::refused(
    int status, const QString& reasonPhrase, const std::optional<QString>& retryAfter)
{
    QString text = QStringLiteral("the service refused the request with HTTP %1").arg(status);
    // A blank or whitespace-only reason phrase adds nothing after the status number.
    const QString reason = excerpt(reasonPhrase.trimmed());
    if (!reason.isEmpty())
        text += u' ' + reason;
    DownloadOutcome outcome(Kind::Refused, Cause::None, text);
    outcome.m_status = status;
    // Only ever read as a number or a date: a header of any length is not kept.
    if (retryAfter)
        outcome.m_retryAfter = retryAfter->left(excerptLimit);
    return outcome;
}

DownloadOutcome DownloadOutcome::noNetwork()
{
    return DownloadOutcome(
        Kind::NotReached, Cause::NoNetwork, QStringLiteral("there is no network connection"));
}

DownloadOutcome DownloadOutcome::hostNotFound(const QString& host)
{
    return DownloadOutcome(Kind::NotReached, Cause::HostNotFound,
        QStringLiteral("the host name %1 was not found").arg(excerpt(host)));
}

DownloadOutcome DownloadOutcome::connectionRefused(const QString& host)
{
    return DownloadOutcome(Kind::NotReached, Cause::ConnectionRefused,
        QStringLiteral("%1 refused the connection").arg(excerpt(host)));
}

DownloadOutcome DownloadOutcome::stalled(int waitMs, bool firstBytesCame)
{
    return DownloadOutcome(Kind::NotReached, Cause::TimedOut,
        (firstBytesCame ? QStringLiteral("the answer stopped coming for %1")
                        : QStringLiteral("no answer within %1"))
            .arg(seconds(waitMs)));
}

DownloadOutcome DownloadOutcome::tooSlow(int limitMs)
{
    return DownloadOutcome(
        Kind::NotReached, Cause::TimedOut, QStringLiteral("no whole answer within %1").arg(seconds(limitMs)));
}

DownloadOutcome DownloadOutcome::certificateNotTrusted(const QString& host, const QString& tlsErrors)
{
    QString text = QStringLiteral("the certificate of %1 is not trusted").arg(excerpt(host));
    // Certificate errors are cut at 320 characters, four excerpts' worth, rather than passed
    // through excerpt.
    if (!tlsErrors.isEmpty())
        text += QStringLiteral(" (%1)").arg(tlsErrors.left(4 * excerptLimit));
    return DownloadOutcome(Kind::NotReached, Cause::CertificateNotTrusted, text);
}

DownloadOutcome DownloadOutcome::secureConnectionFailed(const QString& host, const QString& clientError)
{
    // The TLS library's reason comes last, after Qt's words: kept as long
    // as the certificate errors are.
    return DownloadOutcome(Kind::NotReached, Cause::SecureConnectionFailed,
        QStringLiteral("no secure connection could be made with %1 (%2)")
            .arg(excerpt(host), clientError.left(4 * excerptLimit)));
}

DownloadOutcome DownloadOutcome::insecureRedirect()
{
    return DownloadOutcome(Kind::NotReached, Cause::InsecureRedirect,
        QStringLiteral("the service sent the request on to plain HTTP, which is refused"));
}

DownloadOutcome DownloadOutcome::tooLarge(qint64 limitBytes)
{
    return DownloadOutcome(Kind::NotReached, Cause::TooLarge,
        QStringLiteral("the answer was larger than %1").arg(byteSize(limitBytes)));
}

DownloadOutcome DownloadOutcome::cutShort()
{
    return DownloadOutcome(Kind::NotReached, Cause::CutShort, QStringLiteral("the answer was cut short"));
}

DownloadOutcome DownloadOutcome::failed(const QString& clientError)
{
    return DownloadOutcome(Kind::NotReached, Cause::OtherFailure,
        QStringLiteral("the request failed: %1").arg(excerpt(clientError)));
}

DownloadOutcome DownloadOutcome::withoutAnswer() const
{
    // A copy with only the answer cleared: the kind stays Answered and the description still
    // quotes the answer's excerpt.
    DownloadOutcome outcome = *this;
    outcome.m_answer.clear();
    return outcome;
}

QString DownloadOutcome::description() const
{
    return m_description;
}
