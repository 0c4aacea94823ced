#pragma once
// What quitting waits for (document.cpp, document_kept_changes.cpp, document_quitting.cpp):
// quitting runs on the main thread and no later main-queue turn comes, so the work it waits for (a
// write on the file queue, a copy of the unsaved changes on the subclass's queue) reports through
// a signal from its own thread. Internal to the document class.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/document.h"

namespace platform {

// What other threads report to the main thread while it waits for them in quitting.
struct QuitWaitSignal {
  std::mutex mutex;
  std::condition_variable changed;
};

// Whether the platform clock has reached the monotonic `deadline`. Any thread.
inline bool hasPassed(const Clock& clock, const Deadline& deadline) { return clock.now() >= deadline.mono; }

// Main thread, while quitting: waits until `ready` (read under the signal's lock) holds, or until
// the platform clock reaches the monotonic `deadline`; whether it held. Quitting runs no later
// main-queue turn, so the work waited for reports through the signal, from its own thread.
template <typename Ready>
bool waitWhileQuitting(const std::shared_ptr<QuitWaitSignal>& signal, const Deadline& deadline, Ready ready) {
  auto passed = std::make_shared<std::atomic<bool>>(false);
  auto clock = Clock::shared();
  {
    // A deadline already passed is not waited for: a clock may fire it only when it next moves.
    std::lock_guard lock(signal->mutex);
    if (ready() || hasPassed(*clock, deadline)) return ready();
  }
  // Fires on the clock's thread (a test's virtual clock, only when the test moves it).
  const Clock::TimerId timer = clock->schedule(deadline, [signal, passed] {
    {
      std::lock_guard lock(signal->mutex);
      passed->store(true);
    }
    signal->changed.notify_all();
  });
  std::unique_lock lock(signal->mutex);
  // Also the clock read again: it may have passed the deadline before the timer was scheduled.
  signal->changed.wait(lock, [&] { return ready() || passed->load() || hasPassed(*clock, deadline); });
  const bool held = ready();
  lock.unlock();
  clock->unschedule(timer);
  return held;
}

struct Document::ChangesCopies : QuitWaitSignal {
  int writing = 0;  // handed to writeKeptChanges and not landed
  // The latest that landed: the state it holds, and where it went or why it could not.
  bool landed = false;
  std::uint64_t state = 0;
  std::optional<std::filesystem::path> where;
  std::optional<Error> failure;
  // Where the latest that worked went.
  std::optional<std::filesystem::path> written;
};

struct Document::PreparedWrite {
  WriteMark mark;
  std::function<std::optional<Error>()> job;
};

struct Document::WriteLanding : QuitWaitSignal {
  WriteMark mark;  // set before the write is queued
  bool done = false;
  std::optional<Error> failure;
};

}  // namespace platform
