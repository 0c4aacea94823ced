#pragma once
// Watches folders with inotify and reports what happened to their items, coalesced: the first
// event of a batch starts a delay on the platform clock, and when it has passed the whole batch
// goes to the handler through the executor.
//
// The watchers of a process share one inotify instance and one thread that reads it (the
// instances a user may open are few and shared by all their processes); each watcher keeps its
// own executor, handler, watches and batch.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/notification_center.h"

namespace platform {

class FileWatcher : public std::enable_shared_from_this<FileWatcher> {
 public:
  static constexpr auto kCoalescingDelay = std::chrono::milliseconds{100};

  enum class EventKind {
    removed,  // deleted, or moved out of every folder this watcher watches
    changed,  // a write finished, an item was made or moved in
    moved,    // renamed from `path` to `destination`, both inside folders this watcher watches
  };
  struct Event {
    EventKind kind = EventKind::changed;
    std::filesystem::path path;
    std::filesystem::path destination;  // for moved only
    bool operator==(const Event&) const = default;
  };
  using Handler = std::function<void(const std::vector<Event>&)>;

  // Null when inotify cannot be set up. The shared instance and its thread stop when the
  // process's last watcher goes.
  static std::shared_ptr<FileWatcher> create(Executor executor, Handler handler);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Any thread. Watches the items directly inside `folder` (not below); counted, so each watch
  // needs its unwatch. False when the folder cannot be watched (it does not exist). A folder that
  // is deleted or moved away is reported removed and no longer watched (its unwatch does nothing).
  bool watch(const std::filesystem::path& folder);
  void unwatch(const std::filesystem::path& folder);
  // Any thread. The folders watched now.
  std::vector<std::filesystem::path> watchedFolders() const;

  // Any thread. Events read and waiting for the coalescing delay (tests wait for this before
  // they advance the clock).
  std::size_t pendingEventCount() const;

  // Tests: a watcher on an inotify instance of its own that no thread reads. What the kernel
  // queues reaches the watcher only through handOverForTesting and through the watcher's flush,
  // so a test chooses how events split across reads.
  static std::shared_ptr<FileWatcher> createUnreadForTesting(Executor executor, Handler handler);
  // Tests, on a watcher made by createUnreadForTesting. Reads what the kernel has queued and
  // hands the first `count` events not yet handed on to the watcher as one read; the rest wait
  // for the next read. Returns how many it handed on.
  std::size_t handOverForTesting(std::size_t count);

 private:
  class Instance;
  struct RawEvent;

  FileWatcher(std::shared_ptr<Instance> instance, Executor executor, Handler handler);
  static std::shared_ptr<FileWatcher> make(std::shared_ptr<Instance> instance, Executor executor, Handler handler);
  // Runs where the instance is read (its thread, a flush, a test), under the instance's lock.
  // `gone`: the watched folder itself was deleted or moved away.
  void take(const RawEvent& event, bool gone);
  // Under mutex_. Adds `event` unless the last pending event about its path is the same.
  void add(Event event);
  // Under mutex_. Starts the coalescing delay unless it runs already.
  void scheduleFlush();
  // Runs where the clock fires: reads what the kernel queued meanwhile, then hands the batch to
  // the executor.
  void flush();

  const std::shared_ptr<Instance> instance_;
  const Executor executor_;
  const Handler handler_;
  const std::shared_ptr<Clock> clock_;

  struct Watch {
    std::filesystem::path folder;
    int count = 0;
  };
  std::map<int, Watch> watches_;  // by inotify watch descriptor; guarded by the instance's lock

  mutable std::mutex mutex_;
  struct Pending {
    Event event;
    // A moved-from still waiting for its moved-to: reported removed unless the moved-to with this
    // cookie comes before the flush, which makes it a move.
    std::optional<std::uint32_t> movedFromCookie;
  };
  std::vector<Pending> pending_;
  bool flushScheduled_ = false;
};

}  // namespace platform
