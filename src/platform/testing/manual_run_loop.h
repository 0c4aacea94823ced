#pragma once
// A run loop for Qt-free tests: the main queue posts into it, and the test runs what was posted
// by calling runOnce() or runUntilIdle(). The thread that creates it is the main thread.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/main_queue.h"

namespace platform::testing {

class ManualRunLoop final : public RunLoopDriver {
 public:
  ManualRunLoop() : mainThread_(std::this_thread::get_id()) {}

  void post(std::function<void()> task) override;
  bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }

  // Main thread. Runs the oldest posted task; false if there was none.
  bool runOnce();
  // Main thread. Runs tasks, including those posted meanwhile, until none is left; returns how
  // many ran.
  std::size_t runUntilIdle();
  std::size_t pendingCount() const;

 private:
  const std::thread::id mainThread_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// Installs a fresh ManualRunLoop as the main queue's driver for its lifetime; on construction
// and destruction drops the main-queue blocks (and main operation-queue operations) left behind,
// and at the end puts back the previous driver.
class ScopedManualRunLoop {
 public:
  ScopedManualRunLoop();
  ~ScopedManualRunLoop();
  ScopedManualRunLoop(const ScopedManualRunLoop&) = delete;
  ScopedManualRunLoop& operator=(const ScopedManualRunLoop&) = delete;

  ManualRunLoop& loop() const { return *loop_; }
  ManualRunLoop* operator->() const { return loop_.get(); }

 private:
  std::shared_ptr<ManualRunLoop> loop_;
  std::shared_ptr<RunLoopDriver> previous_;
};

}  // namespace platform::testing
