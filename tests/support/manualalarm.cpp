/*
 * Rings once for each due time the span reaches, and a slot that sets a new time inside the span
 * rings again.
 */
#include "support/manualalarm.h"

#include <algorithm>

void ManualAlarm::advance(qint64 ms)
{
    const qint64 until = m_now + ms;
    while (m_due && *m_due <= until) {
        // max keeps the clock from going back when the due time is already past.
        m_now = std::max(m_now, *m_due);
        m_due.reset();
        emit rang();
    }
    m_now = until;
}
