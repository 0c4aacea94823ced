#pragma once
// The main queue: blocks that must run on the main thread, in order. It keeps its own FIFO and
// asks a RunLoopDriver to run them: in the application the driver posts into the Qt event loop;
// in Qt-free tests a testing::ManualRunLoop is pumped by hand. Until a driver is installed
// blocks wait in the queue (and sync() from another thread waits with them).
#include <deque>
#include <memory>
#include <mutex>

#include "platform/dispatch_queue.h"

namespace platform {

class RunLoopDriver {
 public:
  virtual ~RunLoopDriver() = default;
  // Any thread. Arranges for `task` to run once on the main thread, after the tasks posted
  // before it. Called under the main queue's lock: must not call back into the main queue.
  virtual void post(std::function<void()> task) = 0;
  // Any thread.
  virtual bool isMainThread() const = 0;
};

class MainQueue final : public DispatchQueue {
 public:
  static std::shared_ptr<MainQueue> shared();

  // Any thread. Installs the driver; blocks already waiting are handed to it in order. Null
  // installs the default driver, under which blocks wait.
  static void setDriver(std::shared_ptr<RunLoopDriver> driver);
  static std::shared_ptr<RunLoopDriver> driver();
  // Drops the blocks still waiting and puts back the default driver (which runs nothing and takes
  // the process's first thread as the main thread).
  static void resetForTesting();

  static bool isMainThread();
  // Runs `block` at once on the main thread, otherwise queues it.
  static void performOnMain(Block block);

  // Always queued, even on the main thread: the block runs after the caller returns to the
  // run loop.
  void async(Block block) override;
  // Inline on the main thread (or from a block the main thread waits on in sync); otherwise
  // waits for the main thread to run it.
  void sync(Block block) override;
  bool isCurrent() const override;

  // Blocks waiting to run.
  std::size_t pendingCount() const;

 private:
  MainQueue() : DispatchQueue("main") {}
  friend struct MainQueueAccess;

  void postLocked();  // under mutex_
  void runNext();

  mutable std::mutex mutex_;
  std::deque<Block> blocks_;
  std::shared_ptr<RunLoopDriver> driver_;
};

}  // namespace platform
