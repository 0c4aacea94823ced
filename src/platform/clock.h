#pragma once
// The process's source of time. Every timer, delay and after-call reads Clock::shared(), so a test
// can install a virtual clock and move time by hand instead of sleeping.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/wall_time.h"

namespace platform {

// A point on the monotonic clock (never jumps).
using MonoTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Which clock a deadline is measured on: monotonic deadlines ignore wall-clock jumps, wall
// deadlines follow them (a jump past the deadline makes it due).
enum class TimeBasis { monotonic, wall };

struct Deadline {
  TimeBasis basis = TimeBasis::monotonic;
  MonoTime mono{};    // used when basis is monotonic
  WallTime wall{};    // used when basis is wall
  Duration leeway{};  // the deadline may be met this much late, so close deadlines share a wake-up

  static Deadline monotonicAt(MonoTime t, Duration leeway = {}) {
    return {TimeBasis::monotonic, t, {}, leeway};
  }
  static Deadline wallAt(WallTime t, Duration leeway = {}) { return {TimeBasis::wall, {}, t, leeway}; }
};

class Clock {
 public:
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;

  // Any thread.
  virtual MonoTime now() const = 0;
  virtual WallTime wallNow() const = 0;

  // Any thread. Calls `fire` once when `deadline` is reached: the system clock calls it on its
  // timer thread, a virtual clock on the thread that advances it. `fire` must be short (it hands
  // work to a queue) and must check for itself whether it was cancelled meanwhile, because an
  // unschedule can race a firing already under way.
  virtual TimerId schedule(const Deadline& deadline, std::function<void()> fire) = 0;
  // Any thread. Forgets a scheduled deadline; unknown or already fired ids are ignored.
  virtual void unschedule(TimerId id) = 0;

  // The process-wide clock (the system clock unless a test installed another). Callers that
  // schedule keep the returned pointer, so a later swap does not strand their deadlines.
  static std::shared_ptr<Clock> shared();
  static void setForTesting(std::shared_ptr<Clock> clock);
  static void resetForTesting();

  // The monotonic deadline `delay` from now on this clock.
  Deadline after(Duration delay, Duration leeway = {}) const {
    return Deadline::monotonicAt(now() + delay, leeway);
  }
};

// The real clocks of the machine, with one timer thread started on first use.
std::shared_ptr<Clock> systemClock();

}  // namespace platform
