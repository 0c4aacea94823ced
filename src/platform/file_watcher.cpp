#include "platform/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <thread>

#include "platform/log.h"

namespace platform {

namespace {

constexpr std::uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CREATE |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::size_t kReadBufferBytes = 64 * 1024;
constexpr std::size_t kEverything = std::numeric_limits<std::size_t>::max();

}  // namespace

struct FileWatcher::RawEvent {
  int wd = -1;
  std::uint32_t mask = 0;
  std::uint32_t cookie = 0;
  std::string name;
};

// One inotify instance and the watchers that hold its watch descriptors. inotify gives the same
// descriptor to every watch of one folder, so a descriptor goes only when the last watcher of the
// folder lets it go, and each of its events goes to every watcher that holds it.
class FileWatcher::Instance {
 public:
  // The process's instance and its reader thread, opened on first use and closed when the last
  // watcher that holds it goes. Null when inotify cannot be set up.
  static std::shared_ptr<Instance> shared();
  // An instance that no thread reads (tests).
  static std::shared_ptr<Instance> unread();
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Serialises reading the kernel's queue and handing events on, so every watcher sees them in
  // the kernel's order; guards the descriptors below and every watcher's watches_.
  std::mutex mutex;

  // Under `mutex`. The folder's watch descriptor, now held by `watcher` too; -1 when the folder
  // cannot be watched.
  int addWatch(FileWatcher* watcher, const std::filesystem::path& folder);
  // Under `mutex`. `watcher` no longer holds `wd`; the kernel's watch goes with its last holder.
  void dropWatch(FileWatcher* watcher, int wd);
  // Under `mutex`. Reads what the kernel has queued and hands the first `limit` events still
  // waiting on to their watchers, in order. Returns how many it handed on.
  std::size_t readQueued(std::size_t limit);

 private:
  Instance(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd), buffer_(kReadBufferBytes) {}
  static std::shared_ptr<Instance> open(bool withThread);
  // Under `mutex`.
  void handOn(const RawEvent& event);
  // Runs on the reader thread until the destructor signals wakeFd_.
  void loop();

  const int fd_;
  const int wakeFd_;  // an eventfd that tells the reader thread to stop; -1 without one
  std::map<int, std::vector<FileWatcher*>> holders_;  // by watch descriptor
  std::deque<RawEvent> waiting_;  // read but not handed on yet (only tests leave any)
  std::vector<char> buffer_;
  std::thread thread_;
};

std::shared_ptr<FileWatcher::Instance> FileWatcher::Instance::shared() {
  struct Slot {
    std::mutex mutex;
    std::weak_ptr<Instance> instance;
  };
  // Lives as long as the process: a watcher may still go while the static destructors run.
  static auto* slot = new Slot;
  std::lock_guard lock(slot->mutex);
  if (auto instance = slot->instance.lock()) return instance;
  auto instance = open(/*withThread=*/true);
  slot->instance = instance;
  return instance;
}

std::shared_ptr<FileWatcher::Instance> FileWatcher::Instance::unread() { return open(/*withThread=*/false); }

std::shared_ptr<FileWatcher::Instance> FileWatcher::Instance::open(bool withThread) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    log::system(std::string("cannot start a file watcher: ") + std::strerror(errno), log::kLevelError);
    return nullptr;
  }
  int wakeFd = -1;
  if (withThread) {
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
      log::system(std::string("cannot start a file watcher: ") + std::strerror(errno), log::kLevelError);
      ::close(fd);
      return nullptr;
    }
  }
  std::shared_ptr<Instance> instance(new Instance(fd, wakeFd));
  // The thread holds no watcher and no instance: the last watcher's owner closes the instance,
  // never the thread itself.
  if (withThread) instance->thread_ = std::thread([raw = instance.get()] { raw->loop(); });
  return instance;
}

FileWatcher::Instance::~Instance() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  ::close(fd_);
}

int FileWatcher::Instance::addWatch(FileWatcher* watcher, const std::filesystem::path& folder) {
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), kWatchMask);
  if (wd < 0) return -1;
  auto& holders = holders_[wd];
  if (std::find(holders.begin(), holders.end(), watcher) == holders.end()) holders.push_back(watcher);
  return wd;
}

void FileWatcher::Instance::dropWatch(FileWatcher* watcher, int wd) {
  auto it = holders_.find(wd);
  if (it == holders_.end()) return;
  std::erase(it->second, watcher);
  if (!it->second.empty()) return;
  ::inotify_rm_watch(fd_, wd);
  holders_.erase(it);
}

void FileWatcher::Instance::loop() {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log::system(std::string("file watcher stopped: ") + std::strerror(errno), log::kLevelError);
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      // A flush may have read the queue meanwhile: then this read finds nothing.
      std::lock_guard lock(mutex);
      readQueued(kEverything);
    }
  }
}

std::size_t FileWatcher::Instance::readQueued(std::size_t limit) {
  for (;;) {
    const ssize_t length = ::read(fd_, buffer_.data(), buffer_.size());
    if (length <= 0) break;
    for (ssize_t offset = 0; offset < length;) {
      inotify_event header;
      std::memcpy(&header, buffer_.data() + offset, sizeof header);
      const char* name = buffer_.data() + offset + sizeof header;
      offset += static_cast<ssize_t>(sizeof header + header.len);
      // The name is padded with NULs to its length.
      waiting_.push_back({header.wd, header.mask, header.cookie, header.len > 0 ? std::string(name) : std::string()});
    }
  }
  std::size_t handed = 0;
  for (; handed < limit && !waiting_.empty(); ++handed) {
    const RawEvent event = std::move(waiting_.front());
    waiting_.pop_front();
    handOn(event);
  }
  return handed;
}

void FileWatcher::Instance::handOn(const RawEvent& event) {
  auto it = holders_.find(event.wd);
  if (it == holders_.end()) return;
  const std::vector<FileWatcher*> holders = it->second;
  if (event.mask & IN_IGNORED) {
    for (FileWatcher* watcher : holders) watcher->watches_.erase(event.wd);
    holders_.erase(it);
    return;
  }
  const bool gone = (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF)) != 0;
  if (gone) {
    // The folder is no longer at its path (inotify would follow a moved one): the watch goes
    // now, before the batch that reports it, so that whoever rescans on that report and watches
    // the path again (a folder back there) watches the one that is there.
    ::inotify_rm_watch(fd_, event.wd);
    holders_.erase(it);
  }
  for (FileWatcher* watcher : holders) watcher->take(event, gone);
}

std::shared_ptr<FileWatcher> FileWatcher::create(Executor executor, Handler handler) {
  auto instance = Instance::shared();
  if (!instance) return nullptr;
  return make(std::move(instance), std::move(executor), std::move(handler));
}

std::shared_ptr<FileWatcher> FileWatcher::createUnreadForTesting(Executor executor, Handler handler) {
  auto instance = Instance::unread();
  if (!instance) return nullptr;
  return make(std::move(instance), std::move(executor), std::move(handler));
}

std::shared_ptr<FileWatcher> FileWatcher::make(std::shared_ptr<Instance> instance, Executor executor,
                                               Handler handler) {
  return std::shared_ptr<FileWatcher>(new FileWatcher(std::move(instance), std::move(executor), std::move(handler)));
}

FileWatcher::FileWatcher(std::shared_ptr<Instance> instance, Executor executor, Handler handler)
    : instance_(std::move(instance)),
      executor_(std::move(executor)),
      handler_(std::move(handler)),
      clock_(Clock::shared()) {}

FileWatcher::~FileWatcher() {
  // Once this returns the instance hands nothing more to this watcher.
  std::lock_guard lock(instance_->mutex);
  for (const auto& [wd, watch] : watches_) instance_->dropWatch(this, wd);
}

bool FileWatcher::watch(const std::filesystem::path& folder) {
  std::lock_guard lock(instance_->mutex);
  const int wd = instance_->addWatch(this, folder);
  if (wd < 0) return false;
  auto [it, inserted] = watches_.try_emplace(wd, Watch{folder, 0});
  ++it->second.count;
  return true;
}

void FileWatcher::unwatch(const std::filesystem::path& folder) {
  std::lock_guard lock(instance_->mutex);
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if (it->second.folder != folder) continue;
    if (--it->second.count == 0) {
      instance_->dropWatch(this, it->first);
      watches_.erase(it);
    }
    return;
  }
}

std::vector<std::filesystem::path> FileWatcher::watchedFolders() const {
  std::lock_guard lock(instance_->mutex);
  std::vector<std::filesystem::path> folders;
  for (const auto& [wd, watch] : watches_) folders.push_back(watch.folder);
  return folders;
}

std::size_t FileWatcher::pendingEventCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::size_t FileWatcher::handOverForTesting(std::size_t count) {
  std::lock_guard lock(instance_->mutex);
  return instance_->readQueued(count);
}

// A rename comes as a moved-from and a moved-to event with one cookie, queued one after the
// other, but a read may end between them: a moved-from waits in the batch for its moved-to until
// the flush, which reads the kernel's queue first.
void FileWatcher::take(const RawEvent& event, bool gone) {
  auto watch = watches_.find(event.wd);
  if (watch == watches_.end()) return;
  const std::filesystem::path item = event.name.empty() ? watch->second.folder : watch->second.folder / event.name;
  if (gone) watches_.erase(watch);
  std::lock_guard lock(mutex_);
  if (event.mask & IN_MOVED_TO) {
    auto from = std::find_if(pending_.begin(), pending_.end(),
                             [&](const Pending& pending) { return pending.movedFromCookie == event.cookie; });
    if (from != pending_.end()) {
      from->event = {EventKind::moved, from->event.path, item};
      from->movedFromCookie.reset();
    } else {
      add({EventKind::changed, item, {}});
    }
  } else if (event.mask & IN_MOVED_FROM) {
    pending_.push_back({{EventKind::removed, item, {}}, event.cookie});
  } else if (event.mask & (IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF)) {
    add({EventKind::removed, item, {}});
  } else if (event.mask & IN_CLOSE_WRITE) {
    add({EventKind::changed, item, {}});
  } else if ((event.mask & IN_CREATE) && (event.mask & IN_ISDIR)) {
    // A new folder: a file made in it comes as its own event once it is watched.
    add({EventKind::changed, item, {}});
  } else {
    return;
  }
  scheduleFlush();
}

// The same event again says nothing new unless another event about the item came between (a
// file written, deleted and written again is there at the end).
void FileWatcher::add(Event event) {
  for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
    if (it->event.path != event.path && it->event.destination != event.path) continue;
    if (!it->movedFromCookie && it->event == event) return;
    break;
  }
  pending_.push_back({std::move(event), std::nullopt});
}

void FileWatcher::scheduleFlush() {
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
  {
    // A moved-to the kernel queued after the last read still pairs with its moved-from.
    std::lock_guard lock(instance_->mutex);
    instance_->readQueued(kEverything);
  }
  std::vector<Event> batch;
  {
    std::lock_guard lock(mutex_);
    // A moved-from still alone went out of sight: it stays reported removed.
    for (auto& pending : pending_) batch.push_back(std::move(pending.event));
    pending_.clear();
    flushScheduled_ = false;
  }
  if (batch.empty()) return;
  executor_([handler = handler_, batch = std::move(batch)] { handler(batch); });
}

}  // namespace platform
