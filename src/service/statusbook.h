#pragma once

#include "service/downloadoutcome.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The last attempt to update one key.
struct KeyAttempt
{
    enum class State { NotYet, Done, Skipped, WaitingForNetwork, WaitingForService };

    State state = State::NotYet;
    QDateTime at;
    std::optional<DownloadOutcome> outcome; // when Done, without its answer text
    QString skippedWhy; // when Skipped
    // When Done and the service refused the key: when it is tried again.
    // When WaitingForService: the end of the service's hold.
    QDateTime until;

    // A key that did not get updated: the service was not reached or
    // refused it, or it could not be sent at all.
    bool isFailure() const;
    // The service refused the key itself (HTTP 401 or 403).
    bool isRefusedKey() const;
};

// What became of the recent requests to the service, so that a person can see
// whether Tarnwick works: per key its last attempt, the address request's
// last outcome, and the notices a change between working and failing calls
// for. Kept in memory only; it knows no widget and writes nothing.
//
// Keys are named as in the key list, in any letter case.
class StatusBook
{
public:
    // Where a key stands after a cycle, for the notices.
    enum class Health { Unknown, Working, Failing };
    struct KeyHealth
    {
        QString name;
        Health health = Health::Unknown;
        QString cause; // what went wrong, when Failing
    };
    // What a change between working and failing calls for: its text, and
    // whether it tells of keys that fail.
    struct Notice
    {
        QString text;
        bool failure = false;
        bool operator==(const Notice&) const = default;
    };

    // nextTry: for a key the service refused, when the cycle tries it again.
    void recordSync(const QString& name, const DownloadOutcome& outcome, const QDateTime& at,
        const QDateTime& nextTry = {});
    // The service asked to wait until then before this key was sent.
    void recordWaitingForService(const QString& name, const QDateTime& until, const QDateTime& at);
    void recordSkipped(const QString& name, const QString& why, const QDateTime& at);
    void recordWaitingForNetwork(const QString& name, const QDateTime& at);
    void recordAddress(const DownloadOutcome& outcome, const QDateTime& at);

    // A cycle begins: the address outcomes it brings are its own.
    void startCycle();
    // The cycle over these keys (its snapshot, in list order) has ended:
    // returns the notices it calls for, at most one of failures and one of
    // recoveries. Keys no longer listed are forgotten.
    QList<Notice> finishCycle(const QStringList& names, const QDateTime& at);
    // Keys no longer in the list are forgotten.
    void keepOnly(const QStringList& names);
    // A key given anew under its name: what became of the one before is
    // not its story.
    void forget(const QString& name);

    // While the service asks to wait: until when, and whether "Update now"
    // was chosen meanwhile (its cycle goes out when the hold ends).
    void setHold(const std::optional<QDateTime>& until, bool updateAsked);

    KeyAttempt attempt(const QString& name) const;
    // The mark before a key's row: what a person sees at a glance.
    enum class Mark { NotYet, Updated, Failed, Refused, Waiting };
    Mark mark(const QString& name) const;
    // The tooltip and accessible description of a key's row.
    QString rowText(const QString& name) const;
    // The tooltip and accessible description of the address label; empty
    // before the first address request.
    QString addressText() const;
    // The status line under the title in the tray tooltip.
    QString trayLine(bool serviceOn, qsizetype keyCount) const;
    // Whether the last finished cycle had a key that was not updated, or an
    // address request that failed.
    bool lastCycleFailed() const { return m_lastCycleFailed; }
    // Whether the tray shows the warning: the last cycle failed, and the
    // tray line still tells of cycles (the service runs and keys are listed).
    bool showsWarning(bool serviceOn, qsizetype keyCount) const
    {
        return serviceOn && keyCount > 0 && m_lastCycleFailed;
    }

    // The transition rule: from the keys' health after the cycle before (by
    // name; Unknown for a key not seen yet) to their health now, the notices
    // to show. A key's first failure is told once; a failing key that keeps
    // failing is not told again; one that works again is told once.
    static QList<Notice> notices(const QList<KeyHealth>& before, const QList<KeyHealth>& now);

private:
    static QString fold(const QString& name) { return name.toCaseFolded(); }
    QString lastAddressText() const;

    QHash<QString, KeyAttempt> m_attempts;
    QHash<QString, Health> m_health;
    std::optional<DownloadOutcome> m_address;
    std::optional<QDateTime> m_holdUntil;
    bool m_updateAskedInHold = false;
    QDateTime m_addressAt;
    bool m_addressFailedInCycle = false;

    bool m_cycleFinished = false;
    bool m_lastCycleFailed = false;
    QDateTime m_lastCycleAt;
    qsizetype m_lastCycleKeys = 0;
    qsizetype m_lastCycleFailures = 0;
    bool m_lastCycleAddressFailed = false;
};
