#pragma once
// One-time initialisation that a test can undo: call() runs its function the first time only;
// concurrent callers wait until that first run is over. A call from inside the function itself
// returns at once instead of deadlocking.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class ResettableOnce {
 public:
  ResettableOnce() = default;
  ResettableOnce(const ResettableOnce&) = delete;
  ResettableOnce& operator=(const ResettableOnce&) = delete;

  // Any thread.
  void call(const std::function<void()>& init) {
    std::unique_lock lock(mutex_);
    if (done_) return;
    if (running_) {
      if (runner_ == std::this_thread::get_id()) return;
      cv_.wait(lock, [this] { return !running_; });
      if (done_) return;
    }
    running_ = true;
    runner_ = std::this_thread::get_id();
    const unsigned generation = generation_;
    lock.unlock();
    init();
    lock.lock();
    if (generation != generation_) return;  // reset while it ran: the reset's state stands
    running_ = false;
    done_ = true;
    cv_.notify_all();
  }

  bool done() const {
    std::lock_guard lock(mutex_);
    return done_;
  }

  // Lets the next call() run its function again, at once. A call still under way (its function
  // may be finishing on another thread, or waiting for the caller) neither holds the next call
  // back nor marks it done when it ends.
  void resetForTesting() {
    std::lock_guard lock(mutex_);
    ++generation_;
    running_ = false;
    done_ = false;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool running_ = false;
  std::thread::id runner_;
  unsigned generation_ = 0;  // resets so far
};

}  // namespace platform
