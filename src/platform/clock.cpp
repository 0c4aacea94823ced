#include "platform/clock.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// How long the timer thread sleeps at most while a wall-basis deadline is pending: the wall
// clock can jump, and a jump past a deadline must be noticed without a fresh schedule call.
constexpr auto kWallRecheckInterval = std::chrono::milliseconds{500};

class SystemClock final : public Clock {
 public:
  MonoTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }

  TimerId schedule(const Deadline& deadline, std::function<void()> fire) override {
    std::lock_guard lock(mutex_);
    TimerId id = ++lastId_;
    entries_.emplace(id, Entry{deadline, std::move(fire)});
    if (!started_) {
      started_ = true;
      // The clock lives for the process (systemClock() never frees it), so the thread may
      // outlive main() without touching freed state.
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
    return id;
  }

  void unschedule(TimerId id) override {
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    // Destroyed after the lock is released (declared first): its captures may hold the last
    // reference to a queue, whose destructor waits for blocks that may schedule on this clock.
    dropped = std::move(it->second.fire);
    entries_.erase(it);
  }

 private:
  struct Entry {
    Deadline deadline;
    std::function<void()> fire;
  };

  static bool isDue(const Deadline& d, MonoTime mono, WallTime wall) {
    return d.basis == TimeBasis::monotonic ? d.mono <= mono : d.wall <= wall;
  }

  // Runs on the clock's own timer thread for the life of the process.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (entries_.empty()) {
        wake_.wait(lock);
        continue;
      }
      MonoTime mono = now();
      WallTime wall = wallNow();
      // Sleep until the earliest deadline plus its leeway, so deadlines close together are met by
      // one wake-up; wall deadlines are converted at the current offset and rechecked often.
      MonoTime wakeAt = MonoTime::max();
      for (const auto& [id, e] : entries_) {
        const Deadline& d = e.deadline;
        MonoTime at =
            d.basis == TimeBasis::monotonic
                ? d.mono + d.leeway
                : mono + std::min<Duration>(std::chrono::duration_cast<Duration>(d.wall - wall) + d.leeway,
                                            kWallRecheckInterval);
        wakeAt = std::min(wakeAt, at);
      }
      if (wakeAt > mono) {
        wake_.wait_until(lock, wakeAt);
        mono = now();
        wall = wallNow();
      }
      // Due entries fire in deadline order (schedule order among equals).
      std::vector<std::pair<MonoTime, std::function<void()>>> due;
      for (auto it = entries_.begin(); it != entries_.end();) {
        const Deadline& d = it->second.deadline;
        if (isDue(d, mono, wall)) {
          MonoTime key = d.basis == TimeBasis::monotonic ? d.mono : mono - (wall - d.wall);
          due.emplace_back(key, std::move(it->second.fire));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
      if (due.empty()) continue;
      std::stable_sort(due.begin(), due.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      lock.unlock();
      for (auto& [key, fire] : due) fire();
      due.clear();  // captures go before the lock is taken again, as in unschedule()
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<TimerId, Entry> entries_;
  TimerId lastId_ = 0;
  bool started_ = false;
};

std::mutex gSharedMutex;
std::shared_ptr<Clock>& sharedSlot() {
  static std::shared_ptr<Clock> slot;
  return slot;
}

}  // namespace

std::shared_ptr<Clock> systemClock() {
  // Leaked on purpose: its timer thread runs until the process ends.
  static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return *clock;
}

std::shared_ptr<Clock> Clock::shared() {
  std::lock_guard lock(gSharedMutex);
  if (!sharedSlot()) return systemClock();
  return sharedSlot();
}

void Clock::setForTesting(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(gSharedMutex);
  sharedSlot() = std::move(clock);
}

void Clock::resetForTesting() {
  std::lock_guard lock(gSharedMutex);
  sharedSlot().reset();
}

}  // namespace platform
