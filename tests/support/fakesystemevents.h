#pragma once

#include "system/systemevents.h"

// A network and sleep source driven by the test, telling what the system
// would: setNetwork() reports the change as the Linux source does (a
// "reachable" event when the network comes up, or up further).
class FakeSystemEvents : public SystemEvents
{
    Q_OBJECT
public:
    using SystemEvents::SystemEvents;

    Network network() const override { return m_network; }
    void setNetwork(Network network);
    void switchPrimaryConnection() { emit networkReachable(); }
    void resume() { emit resumed(); }

private:
    Network m_network = Network::Unknown;
};
