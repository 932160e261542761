#pragma once

#include "service/downloadoutcome.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// How often the service may be asked, from what it answered: a good citizen
// neither keeps sending a key the service refuses nor asks while the service
// has said to wait. Kept in memory only: after a start every key is tried at
// once. Times are given by the caller, so that tests hold the clock.
//
// - A refused key (HTTP 401 or 403) is tried again after 3 intervals of the
//   cycle, then 6, then every 12, until an answer is accepted; "Update now"
//   and a key given anew send it at once.
// - HTTP 429, or 503 with Retry-After, holds every request to the service
//   until the time the header names (seconds or an HTTP date, at most 24
//   hours; one interval when it cannot be read or has passed). 429 without
//   the header holds for 6 intervals.
// - Every other answer or failure changes nothing: the cycle keeps its rhythm.
//
// Keys are named as in the key list, in any letter case.
class RequestPace
{
public:
    static constexpr qint64 longestHoldMs = 24 * 60 * 60 * 1000;

    explicit RequestPace(qint64 intervalMs);

    // What the service answered to a key's sync request.
    void recordSync(const QString& name, const DownloadOutcome& outcome, const QDateTime& now);
    // What it answered to an address request: only a request to wait counts.
    void recordAddress(const DownloadOutcome& outcome, const QDateTime& now);

    // Whether a cycle at now sends the key; userAsked: "Update now".
    bool isKeyDue(const QString& name, const QDateTime& now, bool userAsked) const;
    bool isRefused(const QString& name) const { return m_refused.contains(fold(name)); }
    // When a refused key is next tried by the cycle.
    std::optional<QDateTime> nextTry(const QString& name) const;
    // The end of the service's hold, while one lasts at now.
    std::optional<QDateTime> holdUntil(const QDateTime& now) const;

    // A key given anew, or no longer listed: what became of the one before
    // does not slow it.
    void forget(const QString& name) { m_refused.remove(fold(name)); }
    void keepOnly(const QStringList& names);

    // Whether an answer asks the client to wait (and so holds every request).
    static bool asksToWait(const DownloadOutcome& outcome);
    // The end of the hold an answer asks for: nullopt for one that does not ask.
    static std::optional<QDateTime> holdFor(
        const DownloadOutcome& outcome, const QDateTime& now, qint64 intervalMs);
    // The time a Retry-After value names: a number of seconds or an HTTP
    // date. nullopt when it is neither.
    static std::optional<QDateTime> retryAfterTime(const QString& value, const QDateTime& now);

private:
    struct Refusal
    {
        int count = 0;
        QDateTime next;
    };

    static QString fold(const QString& name) { return name.toCaseFolded(); }
    qint64 backOffMs(int refusals) const;

    const qint64 m_intervalMs;
    QHash<QString, Refusal> m_refused;
    std::optional<QDateTime> m_holdUntil;
};
