#include "platform/testing/virtual_clock.h"

#include <optional>

namespace platform::testing {

VirtualClock::VirtualClock(WallTime wallStart) : wall_(wallStart) {}

MonoTime VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return mono_;
}

WallTime VirtualClock::wallNow() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

Clock::TimerId VirtualClock::schedule(const Deadline& deadline, std::function<void()> fire) {
  std::lock_guard lock(mutex_);
  TimerId id = ++lastId_;
  entries_.emplace(id, Entry{deadline, std::move(fire)});
  return id;
}

void VirtualClock::unschedule(TimerId id) {
  std::function<void()> dropped;  // destroyed after the lock is released: see advance()
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  dropped = std::move(it->second.fire);
  entries_.erase(it);
}

void VirtualClock::advance(Duration d) {
  if (d < Duration::zero()) d = Duration::zero();  // time never runs backwards
  std::lock_guard advancing(advanceMutex_);
  std::unique_lock lock(mutex_);
  const MonoTime target = mono_ + d;
  for (;;) {
    // The next deadline is the one with the least time left, whichever clock it is on.
    std::optional<std::map<TimerId, Entry>::iterator> next;
    Duration nextLeft{};
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      const Deadline& dl = it->second.deadline;
      Duration left = dl.basis == TimeBasis::monotonic
                          ? std::chrono::duration_cast<Duration>(dl.mono - mono_)
                          : std::chrono::duration_cast<Duration>(dl.wall - wall_);
      if (!next || left < nextLeft) {
        next = it;
        nextLeft = left;
      }
    }
    if (!next || nextLeft > target - mono_) break;
    if (nextLeft > Duration::zero()) {
      mono_ += nextLeft;
      wall_ += std::chrono::duration_cast<WallTime::duration>(nextLeft);
    }
    std::function<void()> fire = std::move((*next)->second.fire);
    entries_.erase(*next);
    // Fired outside the lock: firing usually schedules the next deadline or queues work.
    lock.unlock();
    fire();
    // Its captures go before the lock is taken again: they may hold the last reference to a
    // queue whose destructor waits for blocks that use this clock.
    fire = nullptr;
    lock.lock();
  }
  wall_ += std::chrono::duration_cast<WallTime::duration>(target - mono_);
  mono_ = target;
}

void VirtualClock::setWallTime(WallTime t) {
  std::lock_guard lock(mutex_);
  wall_ = t;
}

std::size_t VirtualClock::scheduledCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void VirtualClock::dropPending() {
  std::map<TimerId, Entry> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(entries_);
  }
}

ScopedVirtualClock::ScopedVirtualClock(WallTime wallStart)
    : clock_(std::make_shared<VirtualClock>(wallStart)), previous_(Clock::shared()) {
  Clock::setForTesting(clock_);
}

// Nothing advances this clock once it is no longer the process's: its pending timers would never
// run, and a timer's block that holds the clock would keep both alive past the test.
ScopedVirtualClock::~ScopedVirtualClock() {
  Clock::setForTesting(previous_);
  clock_->dropPending();
}

}  // namespace platform::testing
