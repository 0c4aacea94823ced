/*
 * Implements the manual run loop as a mutex-guarded FIFO that any thread may post into and the
 * main thread drains, plus a guard that installs it as the main queue's driver.
 */
#include "platform/testing/manual_run_loop.h"

#include "platform/operation_queue.h"

namespace platform::testing {

void ManualRunLoop::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

bool ManualRunLoop::runOnce() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return false;
    // The task leaves the queue under the lock but runs after the lock is released, so it may post
    // more work without deadlocking; runUntilIdle then runs that work too.
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  task();
  return true;
}

std::size_t ManualRunLoop::runUntilIdle() {
  std::size_t ran = 0;
  while (runOnce()) ++ran;
  return ran;
}

std::size_t ManualRunLoop::pendingCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

ScopedManualRunLoop::ScopedManualRunLoop()
    : loop_(std::make_shared<ManualRunLoop>()), previous_(MainQueue::driver()) {
  // Leftover blocks are dropped before the new driver is installed, so work from an earlier test
  // never reaches this loop.
  MainQueue::resetForTesting();
  OperationQueue::resetMainForTesting();
  MainQueue::setDriver(loop_);
}

ScopedManualRunLoop::~ScopedManualRunLoop() {
  MainQueue::resetForTesting();
  OperationQueue::resetMainForTesting();
  MainQueue::setDriver(previous_);
}

}  // namespace platform::testing
