#include "platform/timer.h"

#include <mutex>

namespace platform {

struct Timer::State : std::enable_shared_from_this<Timer::State> {
  std::shared_ptr<DispatchQueue> queue;
  Handler handler;

  std::mutex mutex;
  bool cancelled = false;
  bool callQueued = false;  // a handler call waits on the queue
  bool running = false;     // a handler call runs
  bool firedWhileRunning = false;
  TimerSchedule schedule;
  Deadline deadline;             // the deadline now scheduled (or last fired)
  std::uint64_t generation = 0;  // bumped by reschedule, so firings of an old schedule are ignored
  std::shared_ptr<Clock> clock;
  Clock::TimerId timerId = 0;

  // Caller holds `mutex`.
  void scheduleLocked(const Deadline& d) {
    deadline = d;
    timerId = clock->schedule(d, [weak = weak_from_this(), gen = generation] {
      if (auto self = weak.lock()) self->fired(gen);
    });
  }

  // Caller holds `mutex`. The first deadline of `s`, measured from now.
  Deadline firstDeadline(const TimerSchedule& s) const {
    if (s.basis == TimeBasis::wall) {
      return Deadline::wallAt(clock->wallNow() + std::chrono::duration_cast<WallTime::duration>(s.delay),
                              s.leeway);
    }
    return Deadline::monotonicAt(clock->now() + s.delay, s.leeway);
  }

  // Caller holds `mutex`. The first deadline after now in the series of the last one, so
  // missed firings are skipped rather than replayed.
  Deadline nextDeadline() const {
    Deadline next = deadline;
    const Duration step = schedule.interval;
    if (next.basis == TimeBasis::wall) {
      WallTime now = clock->wallNow();
      auto stepW = std::chrono::duration_cast<WallTime::duration>(step);
      next.wall += stepW;
      if (next.wall <= now) next.wall += stepW * ((now - next.wall) / stepW + 1);
    } else {
      MonoTime now = clock->now();
      next.mono += step;
      if (next.mono <= now) next.mono += step * ((now - next.mono) / step + 1);
    }
    return next;
  }

  // Runs on the clock's thread (or the thread advancing a virtual clock).
  void fired(std::uint64_t gen) {
    std::lock_guard lock(mutex);
    if (cancelled || gen != generation) return;
    if (schedule.interval > Duration::zero()) scheduleLocked(nextDeadline());
    if (running) {
      firedWhileRunning = true;
    } else if (!callQueued) {
      queueCallLocked();
    }
  }

  // Caller holds `mutex`.
  void queueCallLocked() {
    callQueued = true;
    queue->async([self = shared_from_this()] { self->call(); });
  }

  // Runs on the timer's queue.
  void call() {
    {
      std::lock_guard lock(mutex);
      callQueued = false;
      if (cancelled) return;
      running = true;
    }
    handler();
    Handler released;
    std::lock_guard lock(mutex);
    running = false;
    if (cancelled) {
      // cancel() left the handler alone while it ran; release its captures now (a handler that
      // holds its own Timer would otherwise keep itself alive).
      released = std::move(handler);
    } else if (firedWhileRunning) {
      firedWhileRunning = false;
      if (!callQueued) queueCallLocked();
    }
  }

  void cancel() {
    std::shared_ptr<Clock> oldClock;
    Clock::TimerId id = 0;
    Handler released;
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      cancelled = true;
      oldClock = std::move(clock);
      id = timerId;
      if (!running) released = std::move(handler);
    }
    oldClock->unschedule(id);
    // `released` is destroyed here, outside the lock.
  }
};

std::shared_ptr<Timer> Timer::start(std::shared_ptr<DispatchQueue> queue, const TimerSchedule& schedule,
                                    Handler handler) {
  auto state = std::make_shared<State>();
  state->queue = std::move(queue);
  state->handler = std::move(handler);
  state->clock = Clock::shared();
  std::lock_guard lock(state->mutex);
  state->schedule = schedule;
  state->scheduleLocked(state->firstDeadline(schedule));
  return std::shared_ptr<Timer>(new Timer(state));
}

Timer::~Timer() { state_->cancel(); }

void Timer::reschedule(const TimerSchedule& schedule) {
  std::shared_ptr<Clock> oldClock;
  Clock::TimerId oldId = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    oldClock = state_->clock;
    oldId = state_->timerId;
    ++state_->generation;
    state_->clock = Clock::shared();
    state_->schedule = schedule;
    state_->scheduleLocked(state_->firstDeadline(schedule));
  }
  oldClock->unschedule(oldId);
}

void Timer::cancel() {
  // Cancelling releases the handler, whose captures may hold the last reference to this Timer.
  auto keep = state_;
  keep->cancel();
}

bool Timer::isCancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

}  // namespace platform
