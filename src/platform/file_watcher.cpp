#include "platform/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/log.h"

namespace platform {

namespace {

constexpr std::uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CREATE |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::size_t kReadBufferBytes = 64 * 1024;

}  // namespace

std::shared_ptr<FileWatcher> FileWatcher::create(Executor executor, Handler handler) {
  const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotifyFd < 0) {
    log::system(std::string("cannot start a file watcher: ") + std::strerror(errno), log::kLevelError);
    return nullptr;
  }
  const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    ::close(inotifyFd);
    return nullptr;
  }
  std::shared_ptr<FileWatcher> watcher(
      new FileWatcher(inotifyFd, wakeFd, std::move(executor), std::move(handler)));
  watcher->thread_ = std::thread([raw = watcher.get()] { raw->loop(); });
  return watcher;
}

FileWatcher::FileWatcher(int inotifyFd, int wakeFd, Executor executor, Handler handler)
    : inotifyFd_(inotifyFd),
      wakeFd_(wakeFd),
      executor_(std::move(executor)),
      handler_(std::move(handler)),
      clock_(Clock::shared()) {}

FileWatcher::~FileWatcher() {
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(inotifyFd_);
  ::close(wakeFd_);
}

bool FileWatcher::watch(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  const int wd = ::inotify_add_watch(inotifyFd_, folder.c_str(), kWatchMask);
  if (wd < 0) return false;
  auto [it, inserted] = watches_.try_emplace(wd, Watch{folder, 0});
  ++it->second.count;
  return true;
}

void FileWatcher::unwatch(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if (it->second.folder != folder) continue;
    if (--it->second.count == 0) {
      ::inotify_rm_watch(inotifyFd_, it->first);
      watches_.erase(it);
    }
    return;
  }
}

std::vector<std::filesystem::path> FileWatcher::watchedFolders() const {
  std::lock_guard lock(mutex_);
  std::vector<std::filesystem::path> folders;
  for (const auto& [wd, watch] : watches_) folders.push_back(watch.folder);
  return folders;
}

std::size_t FileWatcher::pendingEventCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

// Runs on the watcher thread until the destructor signals the eventfd.
void FileWatcher::loop() {
  pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log::system(std::string("file watcher stopped: ") + std::strerror(errno), log::kLevelError);
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) readEvents();
  }
}

// Runs on the watcher thread. A rename inside the watched folders comes as a moved-from and a
// moved-to event with the same cookie in one read; a moved-from left unpaired went out of sight.
void FileWatcher::readEvents() {
  alignas(inotify_event) static thread_local char buffer[kReadBufferBytes];
  std::vector<Event> events;
  std::optional<std::pair<std::uint32_t, std::filesystem::path>> movedFrom;
  auto flushMovedFrom = [&] {
    if (movedFrom) events.push_back({EventKind::removed, movedFrom->second, {}});
    movedFrom.reset();
  };
  for (;;) {
    const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
    if (length <= 0) break;
    std::lock_guard lock(mutex_);
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      auto watch = watches_.find(event->wd);
      if (event->mask & IN_IGNORED) {
        if (watch != watches_.end()) watches_.erase(watch);
        continue;
      }
      if (watch == watches_.end()) continue;
      const std::filesystem::path folder = watch->second.folder;
      const std::filesystem::path item = event->len > 0 ? folder / event->name : folder;
      if (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
        // The folder is no longer at its path (inotify would follow a moved one): the watch goes
        // now, before the batch that reports it, so that whoever rescans on that report and
        // watches the path again (a folder back there) watches the one that is there.
        ::inotify_rm_watch(inotifyFd_, watch->first);
        watches_.erase(watch);
      }
      if (event->mask & IN_MOVED_TO) {
        if (movedFrom && movedFrom->first == event->cookie) {
          events.push_back({EventKind::moved, movedFrom->second, item});
          movedFrom.reset();
        } else {
          flushMovedFrom();
          events.push_back({EventKind::changed, item, {}});
        }
        continue;
      }
      flushMovedFrom();
      if (event->mask & IN_MOVED_FROM) {
        movedFrom.emplace(event->cookie, item);
      } else if (event->mask & (IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF)) {
        events.push_back({EventKind::removed, item, {}});
      } else if (event->mask & IN_CLOSE_WRITE) {
        events.push_back({EventKind::changed, item, {}});
      } else if ((event->mask & IN_CREATE) && (event->mask & IN_ISDIR)) {
        // A new folder: a file made in it comes as its own event once it is watched.
        events.push_back({EventKind::changed, item, {}});
      }
    }
  }
  flushMovedFrom();
  if (!events.empty()) enqueue(std::move(events));
}

void FileWatcher::enqueue(std::vector<Event> events) {
  std::lock_guard lock(mutex_);
  for (auto& event : events) {
    if (std::find(pending_.begin(), pending_.end(), event) == pending_.end()) pending_.push_back(std::move(event));
  }
  if (flushScheduled_) return;
  flushScheduled_ = true;
  // Under the lock, so that whoever sees the events pending finds their flush on the clock (a
  // clock fires outside its own lock, so flush() cannot wait on this one from there).
  std::weak_ptr<FileWatcher> weak = weak_from_this();
  clock_->schedule(clock_->after(kCoalescingDelay), [weak] {
    if (auto watcher = weak.lock()) watcher->flush();
  });
}

void FileWatcher::flush() {
  std::vector<Event> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(pending_);
    flushScheduled_ = false;
  }
  if (batch.empty()) return;
  executor_([handler = handler_, batch = std::move(batch)] { handler(batch); });
}

}  // namespace platform
