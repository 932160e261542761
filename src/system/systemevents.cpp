/*
 * Holds the platform-neutral parts of the network and sleep notifier: the default destructor and
 * the rule for when a network change makes the network newly reachable.
 */
#include "system/systemevents.h"

SystemEvents::~SystemEvents() = default;

namespace {

bool connected(SystemEvents::Network network)
{
    return network == SystemEvents::Network::LocalOnly || network == SystemEvents::Network::Limited
        || network == SystemEvents::Network::Online;
}

} // namespace

bool SystemEvents::becomesReachable(Network before, Network after)
{
    if (!connected(after))
        return false;
    return !connected(before) || (after == Network::Online && before != Network::Online);
}
