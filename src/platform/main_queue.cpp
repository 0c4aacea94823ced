#include "platform/main_queue.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/dispatch_context.h"

namespace platform {
namespace {

// Used until the application or a test installs a driver: blocks wait in the queue, and the
// main thread is the process's first thread.
class WaitingDriver final : public RunLoopDriver {
 public:
  void post(std::function<void()>) override {}
  bool isMainThread() const override { return syscall(SYS_gettid) == getpid(); }
};

}  // namespace

struct MainQueueAccess {
  static std::shared_ptr<MainQueue> make() { return std::shared_ptr<MainQueue>(new MainQueue()); }
};

std::shared_ptr<MainQueue> MainQueue::shared() {
  // Leaked on purpose: blocks may be queued from any thread until the process ends.
  static auto* queue = new std::shared_ptr<MainQueue>([] {
    auto q = MainQueueAccess::make();
    q->driver_ = std::make_shared<WaitingDriver>();
    return q;
  }());
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() { return MainQueue::shared(); }

dispatch_detail::HeldQueues dispatch_detail::callerHeldQueues() {
  HeldQueues held = heldQueues();
  if (MainQueue::isMainThread()) held.push_back(MainQueue::shared().get());
  return held;
}

void MainQueue::setDriver(std::shared_ptr<RunLoopDriver> driver) {
  auto q = shared();
  if (!driver) driver = std::make_shared<WaitingDriver>();
  std::lock_guard lock(q->mutex_);
  q->driver_ = std::move(driver);
  // One task per waiting block; a task that finds the queue empty does nothing, so tasks left
  // behind in an earlier driver can never run a block twice.
  for (std::size_t i = 0; i < q->blocks_.size(); ++i) q->postLocked();
}

std::shared_ptr<RunLoopDriver> MainQueue::driver() {
  auto q = shared();
  std::lock_guard lock(q->mutex_);
  return q->driver_;
}

void MainQueue::resetForTesting() {
  auto q = shared();
  std::deque<Block> dropped;
  {
    std::lock_guard lock(q->mutex_);
    dropped.swap(q->blocks_);
    q->driver_ = std::make_shared<WaitingDriver>();
  }
  // `dropped` is destroyed here, outside the lock: the blocks' captures may queue more work.
}

bool MainQueue::isMainThread() { return driver()->isMainThread(); }

void MainQueue::performOnMain(Block block) {
  auto q = shared();
  if (q->isCurrent()) {
    block();
  } else {
    q->async(std::move(block));
  }
}

void MainQueue::async(Block block) {
  // The block's task goes to the driver under the same lock as the block. A task runs the block at
  // the front, not its own: were a thread to stop for a while between queueing and posting, the
  // tasks of blocks queued after its own (the main thread's too) would run its block instead, and
  // the last of them would wait, with nothing left to run it, until that thread ran again.
  std::lock_guard lock(mutex_);
  blocks_.push_back(std::move(block));
  postLocked();
}

void MainQueue::postLocked() { driver_->post([self = shared()] { self->runNext(); }); }

// Runs on the main thread, from a task of the driver.
void MainQueue::runNext() {
  Block block;
  {
    std::lock_guard lock(mutex_);
    if (blocks_.empty()) return;
    block = std::move(blocks_.front());
    blocks_.pop_front();
  }
  dispatch_detail::ScopedHeldQueues scope({}, this);
  block();
}

void MainQueue::sync(Block block) { dispatch_detail::syncThroughAsync(*this, std::move(block)); }

bool MainQueue::isCurrent() const { return dispatch_detail::holds(this) || isMainThread(); }

std::size_t MainQueue::pendingCount() const {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

}  // namespace platform
