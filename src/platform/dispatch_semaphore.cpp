#include "platform/dispatch_semaphore.h"

namespace platform {

void DispatchSemaphore::signal() {
  // Notified under the lock: a waiter that wakes may destroy the semaphore at once (the usual
  // "wait for the block to finish" on the stack), so signal() must not touch it after unlocking.
  std::lock_guard lock(mutex_);
  ++value_;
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
