#pragma once
// What quitting waits for (document.cpp, document_kept_changes.cpp, document_quitting.cpp):
// quitting runs on the main thread and no later main-queue turn comes, so the work it waits for (a
// write on the file queue, a copy of the unsaved changes on the subclass's queue) reports through
// a signal from its own thread. Internal to the document class.
#include <any>
#include <array>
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
#include "platform/writes_under_way.h"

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
  // On their way to each place and not landed (a copy that could be written nowhere else counts
  // at the last place from when it goes there).
  std::array<int, kCopyPlaces> writing{};
  // Whether one has landed, and why the latest that landed could not be written (none when it
  // was).
  bool landed = false;
  std::optional<Error> failure;
  // Where the latest that worked went, and the state it holds.
  std::optional<std::filesystem::path> written;
  std::uint64_t writtenState = 0;
  // While quitting: the state as quitting began its copies, for the first copy that could be
  // written nowhere to take into the temporary recovery folder instead (once).
  struct LastResort {
    std::any snapshot;
    std::uint64_t state = 0;
  };
  std::optional<LastResort> lastResort;

  int& writingInto(CopyPlace place) { return writing[static_cast<std::size_t>(place)]; }
  // On their way to `place` or a place after it (every place when none).
  int writingFrom(std::optional<CopyPlace> place) const {
    int count = 0;
    for (std::size_t at = place ? static_cast<std::size_t>(*place) : 0; at < writing.size(); ++at)
      count += writing[at];
    return count;
  }
  int writingAnywhere() const { return writingFrom(std::nullopt); }
  // A copy that worked holds `state`.
  bool holds(std::uint64_t state) const { return written.has_value() && writtenState == state; }
};

struct Document::PreparedWrite {
  WriteMark mark;
  std::function<std::optional<Error>()> job;
  // The write as readers of the file of other documents see it, ended by whoever runs the job
  // once it has told the document what became of it.
  std::shared_ptr<WriteUnderWay> underWay;
};

struct Document::WriteLanding : QuitWaitSignal {
  WriteMark mark;  // set before the write is queued
  bool done = false;
  std::optional<Error> failure;
};

}  // namespace platform
