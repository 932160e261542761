/*
 * Maps the Alarm onto a single-shot Qt timer, measuring milliseconds since construction on the
 * monotonic clock.
 */
#include "service/timeralarm.h"

#include <algorithm>
#include <limits>

TimerAlarm::TimerAlarm(QObject* parent)
    : Alarm(parent)
{
    m_clock.start();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Alarm::rang);
}

void TimerAlarm::ringAt(qint64 when)
{
    m_timer.start(static_cast<int>(std::clamp<qint64>(when - now(), 0, std::numeric_limits<int>::max())));
}
