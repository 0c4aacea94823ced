#pragma once
// Watches folders with inotify on one thread of its own and reports what happened to their
// items, coalesced: the first event of a batch starts a delay on the platform clock, and when it
// has passed the whole batch goes to the handler through the executor.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/notification_center.h"

namespace platform {

class FileWatcher : public std::enable_shared_from_this<FileWatcher> {
 public:
  static constexpr auto kCoalescingDelay = std::chrono::milliseconds{100};

  enum class EventKind {
    removed,  // deleted, or moved out of every watched folder
    changed,  // a write finished, an item was made or moved in
    moved,    // renamed from `path` to `destination`, both inside watched folders
  };
  struct Event {
    EventKind kind = EventKind::changed;
    std::filesystem::path path;
    std::filesystem::path destination;  // for moved only
    bool operator==(const Event&) const = default;
  };
  using Handler = std::function<void(const std::vector<Event>&)>;

  // Null when inotify cannot be set up. The watcher thread stops when the watcher goes.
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

 private:
  FileWatcher(int inotifyFd, int wakeFd, Executor executor, Handler handler);
  // Runs on the watcher thread.
  void loop();
  void readEvents();
  void enqueue(std::vector<Event> events);
  // Runs where the clock fires: hands the batch to the executor.
  void flush();

  const int inotifyFd_;
  const int wakeFd_;  // an eventfd that tells the thread to stop
  const Executor executor_;
  const Handler handler_;
  const std::shared_ptr<Clock> clock_;

  mutable std::mutex mutex_;
  struct Watch {
    std::filesystem::path folder;
    int count = 0;
  };
  std::map<int, Watch> watches_;  // by inotify watch descriptor
  std::vector<Event> pending_;
  bool flushScheduled_ = false;
  std::thread thread_;
};

}  // namespace platform
