#include "platform/dispatch_semaphore.h"

namespace platform {

void DispatchSemaphore::signal() {
  {
    std::lock_guard lock(mutex_);
    ++value_;
  }
  cv_.notify_one();
}

void DispatchSemaphore::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return value_ > 0; });
  --value_;
}

bool DispatchSemaphore::waitFor(Duration timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return value_ > 0; })) return false;
  --value_;
  return true;
}

}  // namespace platform
