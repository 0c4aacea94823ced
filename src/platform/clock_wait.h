#pragma once
// A thread that waits for work other threads report, but no longer than a deadline on the platform
// clock (virtual in tests: it passes only when the test moves it). The clock fires its timers on
// its own thread, outside its locks, so the timer that ends the wait takes the waiter's mutex like
// any other reporter.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/clock.h"

namespace platform {

// What reporting threads change under `mutex` and tell through `changed`.
struct ClockWaitSignal {
  std::mutex mutex;
  std::condition_variable changed;
};

// Whether the platform clock has reached the monotonic `deadline`. Any thread.
inline bool hasPassed(const Clock& clock, const Deadline& deadline) { return clock.now() >= deadline.mono; }

// Waits, with `lock` holding the signal's mutex, until `ready` (read under it) holds or the
// platform clock reaches the monotonic `deadline`; whether it held. A deadline already passed is
// not waited for (a clock may fire it only when it next moves). `lock` is held again on return.
// Any thread; `signal` is kept alive by the timer until it has fired or gone.
template <typename Signal, typename Ready>
bool waitOnClock(const std::shared_ptr<Signal>& signal, std::unique_lock<std::mutex>& lock, const Deadline& deadline,
                 Ready ready) {
  static_assert(std::is_base_of_v<ClockWaitSignal, Signal>);
  auto clock = Clock::shared();
  if (ready() || hasPassed(*clock, deadline)) return ready();
  auto passed = std::make_shared<bool>(false);  // guarded by the signal's mutex
  // Fires on the clock's thread, outside the clock's locks.
  const Clock::TimerId timer = clock->schedule(deadline, [signal, passed] {
    {
      std::lock_guard fired(signal->mutex);
      *passed = true;
    }
    signal->changed.notify_all();
  });
  // Also the clock read again: it may have passed the deadline before the timer was scheduled.
  signal->changed.wait(lock, [&] { return ready() || *passed || hasPassed(*clock, deadline); });
  clock->unschedule(timer);
  return ready();
}

// The same, taking the signal's mutex itself.
template <typename Signal, typename Ready>
bool waitOnClock(const std::shared_ptr<Signal>& signal, const Deadline& deadline, Ready ready) {
  std::unique_lock lock(signal->mutex);
  return waitOnClock(signal, lock, deadline, std::move(ready));
}

}  // namespace platform
