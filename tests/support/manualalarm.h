#pragma once

#include "service/alarm.h"

#include <optional>

// An alarm on a clock that moves only when the test moves it.
class ManualAlarm : public Alarm
{
    Q_OBJECT
public:
    using Alarm::Alarm;

    qint64 now() const override { return m_now; }
    void ringAt(qint64 when) override { m_due = when; }
    void cancel() override { m_due.reset(); }

    // Moves the clock on by ms, ringing on the way when the alarm falls due.
    void advance(qint64 ms);

private:
    qint64 m_now = 0;
    std::optional<qint64> m_due;
};
