#pragma once
// A counting semaphore whose waits block on real time (a test's virtual clock does not apply).
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace platform {

class DispatchSemaphore {
 public:
  explicit DispatchSemaphore(long value = 0) : value_(value) {}
  DispatchSemaphore(const DispatchSemaphore&) = delete;
  DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

  // Any thread.
  void signal();
  void wait();
  // Returns false if `timeout` passed without a signal.
  bool waitFor(Duration timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long value_;
};

}  // namespace platform
