#pragma once

#include "system/systemevents.h"

#include <QObject>

#include <optional>

class Alarm;

// Decides when the update cycle runs, between the timer and the cycle:
// every timer tick, unless the system says there is no network; and once
// more, a settle delay after the network comes back or the machine wakes up,
// so that a new address reaches the service at once rather than at the next
// tick. runCycle() goes to the cycle's tick(), which never runs two cycles
// at a time and lets at most one wait.
//
// - A tick while the system positively says "disconnected" sends nothing: it
//   is held, and runs a settle delay after the network returns. Unknown,
//   local-only and limited networks never hold a tick: the service may still
//   be reachable.
// - Network events and resume give one extra cycle a settle delay after the
//   last of them, and extra cycles come at most once a minute; one
//   that would come sooner is put off, not dropped.
// - With the service off nothing runs and nothing is held.
class CycleScheduler : public QObject
{
    Q_OBJECT
public:
    // Extra cycles come at most once a minute.
    static constexpr qint64 minimumGapMs = 60000;

    // settleMs: the delay after a network event or resume that lets DHCP and
    // DNS settle before the cycle runs.
    CycleScheduler(SystemEvents& events, Alarm& alarm, int settleMs, QObject* parent = nullptr);

    // Called on every tick of the update timer.
    void timerTick();
    void setServiceActive(bool active);
    // A tick is held until the network returns.
    bool isWaitingForNetwork() const { return m_tickHeld; }

signals:
    void runCycle();
    void waitingForNetworkChanged(bool waiting);

private:
    bool offline() const { return m_events.network() == SystemEvents::Network::Disconnected; }
    void networkChanged(SystemEvents::Network state);
    void extraCycleWanted();
    void schedule();
    void alarmRang();
    void setTickHeld(bool held);

    SystemEvents& m_events;
    Alarm& m_alarm;
    const int m_settleMs;
    bool m_active = false;
    bool m_tickHeld = false;
    // The alarm is set for a held tick returning, an extra cycle, or both.
    bool m_heldTickDue = false;
    bool m_extraDue = false;
    std::optional<qint64> m_lastExtra;
};
