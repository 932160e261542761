#pragma once

#include "service/alarm.h"

#include <QElapsedTimer>
#include <QTimer>

// The alarm of the running program: the monotonic clock and a Qt timer.
class TimerAlarm : public Alarm
{
    Q_OBJECT
public:
    explicit TimerAlarm(QObject* parent = nullptr);

    qint64 now() const override { return m_clock.elapsed(); }
    void ringAt(qint64 when) override;
    void cancel() override { m_timer.stop(); }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
};
