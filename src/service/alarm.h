#pragma once

#include <QObject>

// A clock that only moves forward and one alarm on it: what the cycle
// scheduler needs of time, so that its tests can move time themselves.
class Alarm : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~Alarm() override;

    // Milliseconds since some fixed point.
    virtual qint64 now() const = 0;
    // Rings once at the given time; an alarm set before is replaced.
    virtual void ringAt(qint64 when) = 0;
    virtual void cancel() = 0;

signals:
    void rang();
};
