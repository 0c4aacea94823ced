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
#include "platform/clock_wait.h"
#include "platform/document.h"
#include "platform/writes_under_way.h"

namespace platform {

// What other threads report to the main thread while it waits for them in quitting.
using QuitWaitSignal = ClockWaitSignal;

// Main thread, while quitting: waits until `ready` (read under the signal's lock) holds, or until
// the platform clock reaches the monotonic `deadline`; whether it held. Quitting runs no later
// main-queue turn, so the work waited for reports through the signal, from its own thread.
template <typename Ready>
bool waitWhileQuitting(const std::shared_ptr<QuitWaitSignal>& signal, const Deadline& deadline, Ready ready) {
  return waitOnClock(signal, deadline, std::move(ready));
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

struct Document::LandedWrites {
  std::mutex mutex;
  // The newest write (by its sequence) that put its bytes in place, and the state they hold.
  std::uint64_t sequence = 0;
  std::uint64_t state = 0;
  bool any = false;

  // The file queue, once a write has put its bytes in place.
  void landed(const WriteMark& mark) {
    std::lock_guard lock(mutex);
    if (any && mark.sequence <= sequence) return;
    sequence = mark.sequence;
    state = mark.state;
    any = true;
  }
  // Any thread: whether the file holds `wanted` as this process last wrote it.
  bool holds(std::uint64_t wanted) {
    std::lock_guard lock(mutex);
    return any && state == wanted;
  }
};

struct Document::WriteLanding : QuitWaitSignal {
  WriteMark mark;  // set before the write is queued
  bool done = false;
  std::optional<Error> failure;
};

}  // namespace platform
