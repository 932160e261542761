#pragma once

#include <QObject>

class QSocketNotifier;

// The kernel's notices of changes to its IPv4 and IPv6 routes (a netlink
// socket of the routing groups, which any user may join). It tells that the
// routes changed, not how: whoever listens reads the tables again. Where
// the socket cannot be opened, or fails in a way reading does not clear,
// nothing (more) is told.
class RouteWatch : public QObject
{
    Q_OBJECT
public:
    explicit RouteWatch(QObject* parent = nullptr);
    ~RouteWatch() override;

signals:
    // Once for every batch of notices read together.
    void changed();

private:
    void read();

    int m_socket = -1;
    QSocketNotifier* m_notifier = nullptr;
};
