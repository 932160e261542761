#pragma once

#include <QString>

#include <optional>

// What became of one request to the service: the answer it gave, or why
// there is none. Only an answer that arrived whole with an HTTP 2xx status
// counts; every other outcome reads as an empty answer.
class DownloadOutcome
{
public:
    enum class Kind {
        Answered, // 2xx, whole body, non-empty after trimming
        Empty, // 2xx, whole body, nothing left after trimming
        Refused, // the service answered with another HTTP status
        NotReached, // no whole answer came: see cause()
    };
    enum class Cause {
        None,
        NoNetwork,
        HostNotFound,
        ConnectionRefused,
        TimedOut,
        CertificateNotTrusted,
        SecureConnectionFailed,
        InsecureRedirect,
        TooLarge,
        CutShort,
        OtherFailure,
    };

    static DownloadOutcome answered(const QString& text);
    // retryAfter: the answer's Retry-After header as sent, when it had one.
    static DownloadOutcome refused(
        int status, const QString& reasonPhrase, const std::optional<QString>& retryAfter = std::nullopt);
    static DownloadOutcome noNetwork();
    static DownloadOutcome hostNotFound(const QString& host);
    static DownloadOutcome connectionRefused(const QString& host);
    // No answer started within the wait; firstBytesCame: the answer began
    // and then stopped coming.
    static DownloadOutcome stalled(int waitMs, bool firstBytesCame);
    static DownloadOutcome tooSlow(int limitMs);
    static DownloadOutcome certificateNotTrusted(const QString& host, const QString& tlsErrors);
    // The TLS handshake failed before any certificate was judged (no TLS
    // at the other end, no protocol version or cipher in common).
    static DownloadOutcome secureConnectionFailed(const QString& host, const QString& clientError);
    static DownloadOutcome insecureRedirect();
    static DownloadOutcome tooLarge(qint64 limitBytes);
    static DownloadOutcome cutShort();
    static DownloadOutcome failed(const QString& clientError);

    Kind kind() const { return m_kind; }
    Cause cause() const { return m_cause; }
    bool isFailure() const { return m_kind == Kind::Refused || m_kind == Kind::NotReached; }
    // The trimmed answer text: empty unless kind() is Answered.
    const QString& answer() const { return m_answer; }
    // The same outcome without its answer text, for what is kept after the
    // answer has been used: its kind and description stay.
    DownloadOutcome withoutAnswer() const;
    int status() const { return m_status; }
    // The Retry-After header of a refusal, as the service sent it.
    const std::optional<QString>& retryAfter() const { return m_retryAfter; }

    // What happened, in plain words, to follow "Updated at 14:05: " or
    // "Failed at 14:05: ": 'the service answered "good 198.51.100.23"',
    // "the certificate of api.example.org is not trusted (…)". Bounded in
    // length whatever the service sent.
    QString description() const;

    bool operator==(const DownloadOutcome&) const = default;

private:
    DownloadOutcome(Kind kind, Cause cause, QString text);

    Kind m_kind;
    Cause m_cause;
    QString m_answer;
    int m_status = 0;
    std::optional<QString> m_retryAfter;
    QString m_description;
};
