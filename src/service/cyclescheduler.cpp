#include "service/cyclescheduler.h"

#include "service/alarm.h"

#include <algorithm>

CycleScheduler::CycleScheduler(SystemEvents& events, Alarm& alarm, int settleMs, QObject* parent)
    : QObject(parent)
    , m_events(events)
    , m_alarm(alarm)
    , m_settleMs(settleMs)
{
    connect(&m_events, &SystemEvents::networkChanged, this, &CycleScheduler::networkChanged);
    connect(&m_events, &SystemEvents::networkReachable, this, &CycleScheduler::extraCycleWanted);
    connect(&m_events, &SystemEvents::resumed, this, &CycleScheduler::extraCycleWanted);
    connect(&m_alarm, &Alarm::rang, this, &CycleScheduler::alarmRang);
}

void CycleScheduler::timerTick()
{
    if (!m_active)
        return;
    if (offline()) {
        setTickHeld(true);
        return;
    }
    // This tick stands in for one held before.
    setTickHeld(false);
    m_heldTickDue = false;
    if (!m_extraDue)
        m_alarm.cancel();
    emit runCycle();
}

void CycleScheduler::setServiceActive(bool active)
{
    m_active = active;
    if (active)
        return;
    m_alarm.cancel();
    m_heldTickDue = false;
    m_extraDue = false;
    setTickHeld(false);
}

void CycleScheduler::networkChanged(SystemEvents::Network)
{
    if (!m_active || offline())
        return;
    if (m_tickHeld)
        m_heldTickDue = true;
    if (m_heldTickDue || m_extraDue)
        schedule();
}

void CycleScheduler::extraCycleWanted()
{
    if (!m_active)
        return;
    m_extraDue = true;
    schedule();
}

// Every event starts the settle delay anew, so that events close together
// give one cycle after the last of them.
void CycleScheduler::schedule()
{
    qint64 when = m_alarm.now() + m_settleMs;
    if (m_extraDue && !m_heldTickDue && m_lastExtra)
        when = std::max(when, *m_lastExtra + minimumGapMs);
    m_alarm.ringAt(when);
}

void CycleScheduler::alarmRang()
{
    if (!m_active)
        return;
    if (offline()) {
        // The network went away again while it settled: what was due waits
        // for its return.
        m_heldTickDue = false;
        return;
    }
    if (m_extraDue)
        m_lastExtra = m_alarm.now();
    m_heldTickDue = false;
    m_extraDue = false;
    setTickHeld(false);
    emit runCycle();
}

void CycleScheduler::setTickHeld(bool held)
{
    if (m_tickHeld == held)
        return;
    m_tickHeld = held;
    emit waitingForNetworkChanged(held);
}
