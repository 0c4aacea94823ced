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
  const auto value = PulseUserDefaults::shared()->objectForKey(kNetworkRequestsAllowedKey);
  if (!value) return true;
  if (value->isBoolean()) return value->boolean();
  if (value->isInteger()) return value->integer() != 0;
  if (value->isReal()) return value->real() != 0.0;
  return true;
}

}  // namespace tlm
