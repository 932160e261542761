#include "service/requestpace.h"

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <array>

namespace {

constexpr int statusUnauthorized = 401;
constexpr int statusForbidden = 403;
constexpr int statusTooManyRequests = 429;
constexpr int statusUnavailable = 503;

// A refused key waits 3 intervals, then 6, then 12 at every refusal after.
constexpr std::array<int, 3> backOffIntervals { 3, 6, 12 };
// 429 without Retry-After.
constexpr int unsaidHoldIntervals = 6;

bool isRefusal(const DownloadOutcome& outcome)
{
    return outcome.kind() == DownloadOutcome::Kind::Refused
        && (outcome.status() == statusUnauthorized || outcome.status() == statusForbidden);
}

// The three forms of an HTTP date (RFC 9110, 5.6.7), always in GMT.
std::optional<QDateTime> httpDate(const QString& value)
{
    const QString text = value.simplified();
    const QLocale c = QLocale::c();
    for (const QString& format :
        { QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"), QStringLiteral("ddd MMM d HH:mm:ss yyyy") }) {
        const QDateTime parsed = c.toDateTime(text, format);
        if (parsed.isValid())
            return QDateTime(parsed.date(), parsed.time(), Qt::UTC);
    }
    // The obsolete form's two-digit year names this century; its day name is
    // left out, as Qt would check it against the last century's calendar.
    const QDateTime parsed
        = c.toDateTime(text.section(QStringLiteral(", "), 1), QStringLiteral("dd-MMM-yy HH:mm:ss 'GMT'"));
    if (!parsed.isValid() || !text.contains(QStringLiteral(", ")))
        return std::nullopt;
    return QDateTime(parsed.date().addYears(100), parsed.time(), Qt::UTC);
}

} // namespace

RequestPace::RequestPace(qint64 intervalMs)
    : m_intervalMs(intervalMs)
{ }

qint64 RequestPace::backOffMs(int refusals) const
{
    const auto step = static_cast<std::size_t>(std::clamp<int>(refusals, 1, backOffIntervals.size()) - 1);
    return backOffIntervals.at(step) * m_intervalMs;
}

void RequestPace::recordSync(const QString& name, const DownloadOutcome& outcome, const QDateTime& now)
{
    if (asksToWait(outcome)) {
        recordAddress(outcome, now);
        return;
    }
    if (isRefusal(outcome)) {
        Refusal& refusal = m_refused[fold(name)];
        ++refusal.count;
        refusal.next = now.addMSecs(backOffMs(refusal.count));
        return;
    }
    if (!outcome.isFailure()) {
        m_refused.remove(fold(name));
        return;
    }
    // A refused key whose try did not reach the service is still taken for
    // refused: it keeps its pace.
    const auto refusal = m_refused.find(fold(name));
    if (refusal != m_refused.end())
        refusal->next = now.addMSecs(backOffMs(refusal->count));
}

void RequestPace::recordAddress(const DownloadOutcome& outcome, const QDateTime& now)
{
    if (const std::optional<QDateTime> until = holdFor(outcome, now, m_intervalMs))
        m_holdUntil = until;
}

bool RequestPace::isKeyDue(const QString& name, const QDateTime& now, bool userAsked) const
{
    const auto refusal = m_refused.constFind(fold(name));
    if (userAsked || refusal == m_refused.cend())
        return true;
    // Counted from the answer, which comes a moment after the tick that
    // sent it: the tick that falls due with the back-off still sends it.
    return now.addMSecs(m_intervalMs / 2) >= refusal->next;
}

std::optional<QDateTime> RequestPace::nextTry(const QString& name) const
{
    const auto refusal = m_refused.constFind(fold(name));
    if (refusal == m_refused.cend())
        return std::nullopt;
    return refusal->next;
}

std::optional<QDateTime> RequestPace::holdUntil(const QDateTime& now) const
{
    if (m_holdUntil && now < *m_holdUntil)
        return m_holdUntil;
    return std::nullopt;
}

void RequestPace::keepOnly(const QStringList& names)
{
    QSet<QString> listed;
    for (const QString& name : names)
        listed.insert(fold(name));
    m_refused.removeIf([&](const auto& entry) { return !listed.contains(entry.key()); });
}

bool RequestPace::asksToWait(const DownloadOutcome& outcome)
{
    if (outcome.kind() != DownloadOutcome::Kind::Refused)
        return false;
    return outcome.status() == statusTooManyRequests
        || (outcome.status() == statusUnavailable && outcome.retryAfter());
}

std::optional<QDateTime> RequestPace::holdFor(
    const DownloadOutcome& outcome, const QDateTime& now, qint64 intervalMs)
{
    if (!asksToWait(outcome))
        return std::nullopt;
    if (!outcome.retryAfter())
        return now.addMSecs(unsaidHoldIntervals * intervalMs);
    const std::optional<QDateTime> asked = retryAfterTime(*outcome.retryAfter(), now);
    if (!asked || *asked <= now)
        return now.addMSecs(intervalMs);
    return std::min(*asked, now.addMSecs(longestHoldMs));
}

std::optional<QDateTime> RequestPace::retryAfterTime(const QString& value, const QDateTime& now)
{
    const QString text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        // Any number of seconds beyond the longest hold is the longest hold.
        constexpr qsizetype longestDigits = 9;
        const qint64 seconds = text.size() > longestDigits ? longestHoldMs / 1000 : text.toLongLong();
        return now.addSecs(seconds);
    }
    return httpDate(text);
}
