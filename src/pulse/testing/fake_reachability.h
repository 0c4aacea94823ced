#pragma once
// A reachability monitor with a scripted status. Like the real one it posts the change
// notification on the main thread: once when its notifier starts, then at each status change.
#include <atomic>
#include <memory>

#include "pulse/http/reachability.h"

namespace tlm::testing {

class FakeReachability final : public Reachability {
 public:
  explicit FakeReachability(NetworkStatus status = NetworkStatus::reachableViaLocalNetwork) : status_(status) {}
  // Any thread. The notification reaches observers on the main thread (queued when called
  // elsewhere, so the test pumps the main queue).
  void setStatus(NetworkStatus status);
  // Makes reachabilityForInternetConnection return `monitor` (null restores the real monitor).
  static void install(std::shared_ptr<FakeReachability> monitor);

 protected:
  std::optional<std::uint32_t> readFlags() const override;

 private:
  std::atomic<NetworkStatus> status_;
};

}  // namespace tlm::testing
