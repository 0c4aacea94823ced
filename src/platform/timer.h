#pragma once
// A timer source: calls its handler on a queue once or repeatedly, measured on the monotonic or
// the wall clock of Clock::shared().
//
// - After cancel() returns no handler call starts (one already running finishes); a handler may
//   cancel its own timer.
// - A handler call never overlaps the previous one, even on a concurrent queue; firings that come
//   while a call is still waiting or running merge into one further call, so a slow handler does
//   not pile up work.
// - Destroying the Timer cancels it. Handlers should capture weak references to their owner.
#include <functional>
#include <memory>

#include "platform/dispatch_queue.h"

namespace platform {

struct TimerSchedule {
  TimeBasis basis = TimeBasis::monotonic;
  Duration delay{};     // from now to the first firing, on the clock of `basis`
  Duration interval{};  // between firings; zero fires once
  Duration leeway{};    // how late a firing may be, so wake-ups can be shared

  static TimerSchedule once(Duration delay, Duration leeway = {}) {
    return {TimeBasis::monotonic, delay, {}, leeway};
  }
  static TimerSchedule repeating(Duration first, Duration interval, Duration leeway = {}) {
    return {TimeBasis::monotonic, first, interval, leeway};
  }
  static TimerSchedule wallRepeating(Duration first, Duration interval, Duration leeway = {}) {
    return {TimeBasis::wall, first, interval, leeway};
  }
};

class Timer {
 public:
  using Handler = std::function<void()>;

  // Any thread. Starts a timer that calls `handler` on `queue`.
  static std::shared_ptr<Timer> start(std::shared_ptr<DispatchQueue> queue, const TimerSchedule& schedule,
                                      Handler handler);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Any thread. Replaces the schedule, measuring from now; a firing already handed to the queue
  // still calls the handler. Does nothing once cancelled.
  void reschedule(const TimerSchedule& schedule);
  // Any thread, including from the handler.
  void cancel();
  bool isCancelled() const;

  struct State;

 private:
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace platform
