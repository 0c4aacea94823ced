/*
 * setStatus stores the scripted status and has the base class notify. install swaps the base's
 * monitor factory. readFlags turns the status into the flag bits the base reads.
 */
#include "pulse/testing/fake_reachability.h"

namespace tlm::testing {

void FakeReachability::setStatus(NetworkStatus status) {
  status_ = status;
  statusMayHaveChanged();
}

void FakeReachability::install(std::shared_ptr<FakeReachability> monitor) {
  if (!monitor) return Reachability::setInternetMonitorFactoryForTesting(nullptr);
  Reachability::setInternetMonitorFactoryForTesting([monitor] { return monitor; });
}

std::optional<std::uint32_t> FakeReachability::readFlags() const {
  switch (status_.load()) {
    case NetworkStatus::notReachable: return 0u;
    case NetworkStatus::reachableViaLocalNetwork: return reachability_flags::kReachable;
    case NetworkStatus::reachableViaCellular: return reachability_flags::kReachable | reachability_flags::kIsWWAN;
  }
  // Reached only for a status value outside the three cases above.
  return std::nullopt;
}

}  // namespace tlm::testing
