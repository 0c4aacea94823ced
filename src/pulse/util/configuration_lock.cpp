/*
 * Gives the process-wide recursive configuration mutex, and reads the network-requests flag from
 * the settings store while holding it.
 */
#include "pulse/util/configuration_lock.h"

#include "pulse/util/pulse_user_defaults.h"

namespace tlm {

namespace {
constexpr std::string_view kNetworkRequestsAllowedKey = "NetworkRequestsAllowed";
}  // namespace

std::recursive_mutex& configurationMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

bool networkRequestsAllowed() {
  std::lock_guard lock(configurationMutex());
  // An absent key falls back to `true`.
  return PulseUserDefaults::shared()->boolForKey(kNetworkRequestsAllowedKey, true);
}

}  // namespace tlm
