#pragma once

#include <QObject>

// What the system tells about the network and about sleep, behind one small
// interface: each platform has its own implementation beside this file.
// Every source is optional; one that cannot tell says Unknown and stays quiet.
class SystemEvents : public QObject
{
    Q_OBJECT
public:
    enum class Network {
        Unknown, // no source, or the source cannot tell
        Disconnected, // the system positively says there is no network
        LocalOnly, // connected, without a route beyond the local network
        Limited, // connected, but the way out is limited (a portal, a failed check)
        Online,
    };
    Q_ENUM(Network)

    using QObject::QObject;
    ~SystemEvents() override;

    virtual Network network() const = 0;

    // Whether going from one state to the other makes the network reachable,
    // or reachable further out.
    static bool becomesReachable(Network before, Network after);

signals:
    // Every change of network().
    void networkChanged(SystemEvents::Network state);
    // The network became reachable, or the connection traffic goes through
    // changed: the public address may be a new one.
    void networkReachable();
    // The machine woke up from sleep.
    void resumed();
};
