#pragma once
// The one configuration lock of the whole telemetry, and the network-requests flag read under it.
//
// Lock order for the telemetry: the configuration mutex first, then an HTTP client's lock, then a
// call's lock; never the reverse. Code that runs under a client's lock never takes the
// configuration mutex. The entry point uses this mutex as its instance lock, and the ingestions
// as theirs, so flipping the network flag and sending cannot wait for each other.
#include <mutex>

namespace tlm {

// Process-wide, recursive; any thread.
std::recursive_mutex& configurationMutex();

// "NetworkRequestsAllowed" of the prefixed settings store (stored as
// "PulseNetworkRequestsAllowed"); absent, or not a boolean number, counts as allowed. Read under
// the configuration mutex. Any thread.
bool networkRequestsAllowed();

}  // namespace tlm
