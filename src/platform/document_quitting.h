#pragma once
// What quitting waits for (document.cpp, document_kept_changes.cpp): quitting runs on the main
// thread and no later main-queue turn comes, so the work it waits for (a write on the file queue,
// a copy of the unsaved changes on the subclass's queue) reports through a signal from its own
// thread. Internal to the document class.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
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

// Main thread, while quitting: waits until `ready` (read under the signal's lock) holds, or until
// the platform clock reaches `deadline`; whether it held. Quitting runs no later main-queue turn,
// so the work waited for reports through the signal, from its own thread.
template <typename Ready>
bool waitWhileQuitting(const std::shared_ptr<QuitWaitSignal>& signal, const Deadline& deadline, Ready ready) {
  auto passed = std::make_shared<std::atomic<bool>>(false);
  auto clock = Clock::shared();
  // Fires on the clock's thread (a test's virtual clock, only when the test moves it).
  const Clock::TimerId timer = clock->schedule(deadline, [signal, passed] {
    {
      std::lock_guard lock(signal->mutex);
      passed->store(true);
    }
    signal->changed.notify_all();
  });
  std::unique_lock lock(signal->mutex);
  signal->changed.wait(lock, [&] { return ready() || passed->load(); });
  const bool held = ready();
  lock.unlock();
  clock->unschedule(timer);
  return held;
}

inline std::string secondsText(Duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " seconds";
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

struct Document::WriteLanding : QuitWaitSignal {
  bool done = false;
  std::optional<Error> failure;
};

}  // namespace platform
