/*
 * Changes the fake network only when the value differs, emits the new value, and adds a reachable
 * event when SystemEvents::becomesReachable judges the change to be a gain.
 */
#include "support/fakesystemevents.h"

#include "system/systemevents.h"

void FakeSystemEvents::setNetwork(Network network)
{
    const Network before = m_network;
    if (network == before)
        return;
    m_network = network;
    emit networkChanged(network);
    if (SystemEvents::becomesReachable(before, network))
        emit networkReachable();
}
