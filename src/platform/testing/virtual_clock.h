#pragma once
// A clock that moves only when a test says so. Timers and delays scheduled on it fire from
// advance(), on the test's thread, in deadline order; nothing fires on its own.
#include <map>
#include <memory>
#include <mutex>

#include "platform/clock.h"

namespace platform::testing {

class VirtualClock final : public Clock {
 public:
  // A fixed wall time (2024-01-01 00:00:00 UTC) keeps tests reproducible.
  static constexpr std::chrono::seconds kDefaultWallStart{1704067200};

  explicit VirtualClock(WallTime wallStart = WallTime(kDefaultWallStart));

  MonoTime now() const override;
  WallTime wallNow() const override;
  TimerId schedule(const Deadline& deadline, std::function<void()> fire) override;
  void unschedule(TimerId id) override;

  // Moves both clocks forward by `d`, stopping at every deadline on the way (monotonic and
  // wall, in order; equal deadlines in the order they were scheduled) to fire it with the clocks
  // set to that deadline. Deadlines that firing schedules inside the window fire too.
  // advance(0) fires what is already due, such as wall deadlines a setWallTime jumped past.
  // Leeway is ignored: a virtual deadline is met exactly. Work that a firing hands to a queue
  // runs when that queue gets to it, so to see each step advance in steps and let the queue
  // settle in between (runUntilIdle() for the main queue, an empty sync for a serial queue).
  void advance(Duration d);

  // Jumps the wall clock (forward or back) without moving the monotonic clock and without
  // firing anything; wall deadlines now in the past fire at the next advance().
  void setWallTime(WallTime t);
  // Drops every pending timer unrun (what they hold is released outside the clock's lock).
  void dropPending();

  // Deadlines still waiting.
  std::size_t scheduledCount() const;

 private:
  struct Entry {
    Deadline deadline;
    std::function<void()> fire;
  };

  mutable std::mutex mutex_;
  std::mutex advanceMutex_;  // one advance at a time, so firings keep their order
  MonoTime mono_{};
  WallTime wall_;
  std::map<TimerId, Entry> entries_;  // by id, which is schedule order
  TimerId lastId_ = 0;
};

// Installs a fresh VirtualClock as Clock::shared() for its lifetime and puts back the clock
// that was there before.
class ScopedVirtualClock {
 public:
  explicit ScopedVirtualClock(WallTime wallStart = WallTime(VirtualClock::kDefaultWallStart));
  ~ScopedVirtualClock();
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;

  VirtualClock& clock() const { return *clock_; }
  VirtualClock* operator->() const { return clock_.get(); }

 private:
  std::shared_ptr<VirtualClock> clock_;
  std::shared_ptr<Clock> previous_;
};

}  // namespace platform::testing
