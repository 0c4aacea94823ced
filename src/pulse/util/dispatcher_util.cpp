#include "pulse/util/dispatcher_util.h"

#include <algorithm>
#include <chrono>

#include "platform/main_queue.h"

namespace tlm {

void DispatcherUtil::performBlockOnMainThread(Block block) {
  platform::MainQueue::performOnMain(std::move(block));
}

void DispatcherUtil::runBlock(const Block& block) {
  if (block) block();
}

bool DispatcherUtil::dispatchSyncWithTimeout(double seconds, const std::shared_ptr<platform::DispatchQueue>& queue,
                                             Block block) {
  // A negative or NaN wait is no wait; a huge one is capped so the conversion cannot overflow.
  constexpr double kMaxWaitSeconds = 365.0 * 24 * 3600;
  const double clamped = seconds > 0 ? std::min(seconds, kMaxWaitSeconds) : 0.0;
  const auto timeout = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(clamped));
  return platform::dispatchSyncWithTimeout(queue, timeout, std::move(block));
}

}  // namespace tlm
