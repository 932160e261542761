#include "support/fakesystemevents.h"

#include "system/linuxsystemevents.h"

void FakeSystemEvents::setNetwork(Network network)
{
    const Network before = m_network;
    if (network == before)
        return;
    m_network = network;
    emit networkChanged(network);
    if (LinuxSystemEvents::becomesReachable(before, network))
        emit networkReachable();
}
