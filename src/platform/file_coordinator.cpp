#include "platform/file_coordinator.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clock_wait.h"
#include "platform/dispatch_queue.h"
#include "platform/file_manager.h"
#include "platform/file_watcher.h"
#include "platform/log.h"
#include "platform/operation_queue.h"

namespace fs = std::filesystem;

namespace platform {

fs::path normalPath(const fs::path& path) {
  fs::path absolute = path.is_absolute() ? path : fs::current_path() / path;
  fs::path normal = absolute.lexically_normal();
  // "a/b/" and "a/b" name the same item.
  if (normal.has_parent_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

bool pathIsWithin(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

namespace {

// ---- claims ---------------------------------------------------------------------------------

struct Claim {
  fs::path path;
  bool writing;
  std::thread::id owner;
};

// The process's claims. A thread never waits on its own claims, so an accessor may coordinate
// the same path again. The tables below live as long as the process: a file queue's thread may
// still be reading or writing while the main thread returns and runs the static destructors.
class ClaimTable {
 public:
  static ClaimTable& shared() {
    static auto* table = new ClaimTable;
    return *table;
  }

  // Blocks (real time) until no other thread holds a conflicting claim, then takes them all.
  std::vector<std::list<Claim>::iterator> acquire(const std::vector<FileAccessIntent>& intents) {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    bool counted = false;
    changed_.wait(lock, [&] {
      for (const auto& intent : intents) {
        for (const auto& claim : claims_) {
          if (claim.owner == self || (!claim.writing && !intent.writing)) continue;
          if (pathIsWithin(intent.url, claim.path) || pathIsWithin(claim.path, intent.url)) {
            if (!counted) ++waiting_;
            counted = true;
            return false;
          }
        }
      }
      return true;
    });
    if (counted) --waiting_;
    std::vector<std::list<Claim>::iterator> taken;
    for (const auto& intent : intents)
      taken.push_back(claims_.insert(claims_.end(), {intent.url, intent.writing, self}));
    return taken;
  }

  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

  void release(const std::vector<std::list<Claim>::iterator>& taken) {
    {
      std::lock_guard lock(mutex_);
      for (auto it : taken) claims_.erase(it);
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Claim> claims_;
  std::size_t waiting_ = 0;  // claimants that found a conflicting claim and wait for its release
};

// ---- our own writes ---------------------------------------------------------------------------

constexpr std::size_t kMaxOwnWriteRecords = 1024;

class OwnWrites {
 public:
  static OwnWrites& shared() {
    static auto* writes = new OwnWrites;
    return *writes;
  }
  void begin(const fs::path& path) {
    std::lock_guard lock(mutex_);
    ++inProgress_[path];
  }
  // The file the writer says it left at `path`.
  void noteWritten(const fs::path& path, const FileStamp& written) {
    std::lock_guard lock(mutex_);
    written_[path] = written;
  }
  // True when the writer said what it left and something else is there now: another program's
  // change, which is no echo.
  bool end(const fs::path& path) {
    FileStamp snapshot = FileManager::stampOf(path);
    std::lock_guard lock(mutex_);
    if (--inProgress_[path] == 0) inProgress_.erase(path);
    if (records_.size() >= kMaxOwnWriteRecords) records_.clear();
    bool changed = false;
    if (auto said = written_.find(path); said != written_.end()) {
      // A look the disk failed tells of no change.
      changed = snapshot.lookError == 0 && said->second != snapshot;
      snapshot = said->second;
      written_.erase(said);
    }
    records_[path] = snapshot;
    return changed;
  }
  bool isEcho(const fs::path& path) {
    FileStamp now = FileManager::stampOf(path);
    std::lock_guard lock(mutex_);
    if (inProgress_.count(path) != 0) return true;
    auto it = records_.find(path);
    if (it == records_.end()) return false;
    // A look the disk failed tells nothing of another program's change: the record stands until a
    // look tells.
    if (it->second == now || now.lookError != 0) return true;
    records_.erase(it);  // changed by someone else since: report this and later events
    return false;
  }

 private:
  std::mutex mutex_;
  std::map<fs::path, int> inProgress_;
  std::map<fs::path, FileStamp> records_;  // what a path looked like when our last write of it ended
  std::map<fs::path, FileStamp> written_;  // what a write in progress says it left
};

// ---- presenters -------------------------------------------------------------------------------

struct PresenterEntry {
  std::weak_ptr<FilePresenter> presenter;
  const FilePresenter* identity;
  fs::path watchedFolder;
};

void handleWatcherEvents(const std::vector<FileWatcher::Event>& events);

class PresenterRegistry {
 public:
  static PresenterRegistry& shared() {
    static auto* registry = new PresenterRegistry;
    return *registry;
  }

  void add(const std::shared_ptr<FilePresenter>& presenter) {
    const fs::path folder = normalPath(presenter->presentedItemURL()).parent_path();
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.identity == presenter.get()) return;
    }
    if (!watcher_) {
      // One serial queue keeps the batches in the order inotify reported them.
      auto queue = DispatchQueue::createSerial("file presenters");
      watcher_ = FileWatcher::create([queue](std::function<void()> work) { queue->async(std::move(work)); },
                                     handleWatcherEvents);
    }
    if (watcher_) watcher_->watch(folder);
    entries_.push_back({presenter, presenter.get(), folder});
  }

  void remove(const FilePresenter* presenter) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return e.identity == presenter; });
    if (it == entries_.end()) return;
    if (watcher_) watcher_->unwatch(it->watchedFolder);
    entries_.erase(it);
  }

  // The live presenters whose item `match` accepts (given its normal path), but not `except`.
  template <typename Match>
  std::vector<std::pair<std::shared_ptr<FilePresenter>, fs::path>> find(Match match,
                                                                        const FilePresenter* except) {
    std::vector<std::shared_ptr<FilePresenter>> live;
    {
      std::lock_guard lock(mutex_);
      for (const auto& entry : entries_) {
        if (entry.identity == except) continue;
        if (auto presenter = entry.presenter.lock()) live.push_back(std::move(presenter));
      }
    }
    // presentedItemURL() is the presenter's code: called without the registry's lock.
    std::vector<std::pair<std::shared_ptr<FilePresenter>, fs::path>> found;
    for (auto& presenter : live) {
      fs::path item = normalPath(presenter->presentedItemURL());
      if (match(item)) found.emplace_back(std::move(presenter), std::move(item));
    }
    return found;
  }

  // The presenter's item now lies in another folder: watch that one instead.
  void rewatch(const FilePresenter* presenter, const fs::path& newItem) {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
      if (entry.identity != presenter) continue;
      const fs::path folder = newItem.parent_path();
      if (watcher_ && folder != entry.watchedFolder) {
        watcher_->unwatch(entry.watchedFolder);
        watcher_->watch(folder);
      }
      entry.watchedFolder = folder;
    }
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  std::shared_ptr<FileWatcher> watcher() {
    std::lock_guard lock(mutex_);
    return watcher_;
  }
  void reset() {
    std::shared_ptr<FileWatcher> watcher;
    {
      std::lock_guard lock(mutex_);
      entries_.clear();
      watcher.swap(watcher_);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<PresenterEntry> entries_;
  std::shared_ptr<FileWatcher> watcher_;
};

fs::path rebased(const fs::path& item, const fs::path& oldBase, const fs::path& newBase) {
  if (item == oldBase) return newBase;
  return newBase / item.lexically_relative(oldBase);
}

void tellMoved(const fs::path& from, const fs::path& to, const FilePresenter* except) {
  auto& registry = PresenterRegistry::shared();
  for (auto& [presenter, item] :
       registry.find([&](const fs::path& p) { return pathIsWithin(p, from); }, except)) {
    fs::path newItem = rebased(item, from, to);
    registry.rewatch(presenter.get(), newItem);
    presenter->presentedItemOperationQueue()(
        [presenter = presenter, newItem] { presenter->presentedItemDidMove(newItem); });
  }
}

using FoundPresenters = std::vector<std::pair<std::shared_ptr<FilePresenter>, fs::path>>;

// The presenters of `path` (or, `within`, of anything inside it), but not `except`.
FoundPresenters presentersOf(const fs::path& path, bool within, const FilePresenter* except) {
  return PresenterRegistry::shared().find(
      [&](const fs::path& p) { return within ? pathIsWithin(p, path) : p == path; }, except);
}

void tellChanged(const FoundPresenters& presenters) {
  for (const auto& [presenter, item] : presenters) {
    presenter->presentedItemOperationQueue()(
        [presenter = presenter] { presenter->presentedItemDidChange(); });
  }
}

void tellChanged(const fs::path& path, bool within, const FilePresenter* except) {
  tellChanged(presentersOf(path, within, except));
}

// Two items swapped in one step (a save swaps its new file in, renameat2 RENAME_EXCHANGE) come as
// a move each way: each path then holds another item, and nothing moved away. Told as changes.
std::vector<FileWatcher::Event> withSwapsAsChanges(const std::vector<FileWatcher::Event>& events) {
  std::vector<FileWatcher::Event> out;
  out.reserve(events.size());
  for (const auto& event : events) {
    const bool swapped =
        event.kind == FileWatcher::EventKind::moved &&
        std::any_of(events.begin(), events.end(), [&](const FileWatcher::Event& other) {
          return other.kind == FileWatcher::EventKind::moved && other.path == event.destination &&
                 other.destination == event.path;
        });
    if (!swapped) {
      out.push_back(event);
      continue;
    }
    // Each half names the path it left: its item changed there.
    out.push_back({FileWatcher::EventKind::changed, event.path, {}});
  }
  return out;
}

// Runs on the presenters' serial queue with a coalesced batch from their watcher.
void handleWatcherEvents(const std::vector<FileWatcher::Event>& reported) {
  auto& writes = OwnWrites::shared();
  const std::vector<FileWatcher::Event> events = withSwapsAsChanges(reported);
  for (const auto& event : events) {
    switch (event.kind) {
      case FileWatcher::EventKind::removed: {
        if (writes.isEcho(event.path)) break;
        auto presenters = PresenterRegistry::shared().find(
            [&](const fs::path& p) { return pathIsWithin(p, event.path); }, nullptr);
        for (auto& [presenter, item] : presenters) {
          presenter->presentedItemOperationQueue()([presenter = presenter] {
            presenter->accommodatePresentedItemDeletion([](std::optional<Error>) {});
          });
        }
        break;
      }
      case FileWatcher::EventKind::changed:
        if (!writes.isEcho(event.path)) tellChanged(event.path, false, nullptr);
        break;
      case FileWatcher::EventKind::moved: {
        // A file renamed over another's item (as sync tools write) changes that item; the
        // presenters that follow the rename to it are not told of a change as well, so those of
        // the destination are found before anyone is moved there.
        const FoundPresenters replaced =
            writes.isEcho(event.destination) ? FoundPresenters{} : presentersOf(event.destination, false, nullptr);
        if (!writes.isEcho(event.path)) tellMoved(event.path, event.destination, nullptr);
        tellChanged(replaced);
        break;
      }
    }
  }
}

// Asks every presenter of `path` (or of something inside it) to let go of its item, and waits
// for all of them or for the timeout on the platform clock. Runs on the coordinating thread.
std::optional<Error> accommodateDeletion(const fs::path& path, const FilePresenter* except) {
  auto presenters =
      PresenterRegistry::shared().find([&](const fs::path& p) { return pathIsWithin(p, path); }, except);
  if (presenters.empty()) return std::nullopt;

  struct Wait : ClockWaitSignal {
    std::size_t remaining = 0;
    std::optional<Error> error;
  };
  auto wait = std::make_shared<Wait>();
  wait->remaining = presenters.size();
  const Deadline deadline = Clock::shared()->after(FileCoordinator::kDeletionAccommodationTimeout);
  for (auto& [presenter, item] : presenters) {
    presenter->presentedItemOperationQueue()([presenter = presenter, wait] {
      auto called = std::make_shared<std::atomic<bool>>(false);
      presenter->accommodatePresentedItemDeletion([wait, called](std::optional<Error> error) {
        if (called->exchange(true)) return;  // a second call of the same `done` counts once
        {
          std::lock_guard lock(wait->mutex);
          if (error && !wait->error) wait->error = std::move(error);
          --wait->remaining;
        }
        wait->changed.notify_all();
      });
    });
  }
  std::unique_lock lock(wait->mutex);
  if (!waitOnClock(wait, lock, deadline, [&] { return wait->remaining == 0; })) {
    log::system("file coordination: a presenter of " + path.string() +
                    " did not accommodate its deletion in time; deleting anyway",
                log::kLevelWarning);
  }
  return wait->error;
}

}  // namespace

namespace detail {
bool isOwnWriteEcho(const fs::path& path) { return OwnWrites::shared().isEcho(normalPath(path)); }
std::size_t claimantsWaitingForTesting() { return ClaimTable::shared().waiting(); }
}  // namespace detail

FileCoordinator::FileCoordinator(std::shared_ptr<FilePresenter> initiator)
    : initiator_(std::move(initiator)) {}

void FileCoordinator::addFilePresenter(const std::shared_ptr<FilePresenter>& presenter) {
  if (presenter) PresenterRegistry::shared().add(presenter);
}

void FileCoordinator::removeFilePresenter(const FilePresenter* presenter) {
  PresenterRegistry::shared().remove(presenter);
}

std::size_t FileCoordinator::filePresenterCount() { return PresenterRegistry::shared().count(); }

std::shared_ptr<FileWatcher> FileCoordinator::presenterWatcher() {
  return PresenterRegistry::shared().watcher();
}

void FileCoordinator::resetForTesting() { PresenterRegistry::shared().reset(); }

void FileCoordinator::noteWritten(const fs::path& url, const FileStamp& written) {
  OwnWrites::shared().noteWritten(normalPath(url), written);
}

std::optional<Error> FileCoordinator::coordinateReading(
    const fs::path& url, unsigned options, const std::function<void(const fs::path&)>& accessor) {
  return run({FileAccessIntent::readingIntent(url, options)}, [&] { accessor(url); });
}

std::optional<Error> FileCoordinator::coordinateWriting(
    const fs::path& url, unsigned options, const std::function<void(const fs::path&)>& accessor) {
  return run({FileAccessIntent::writingIntent(url, options)}, [&] { accessor(url); });
}

std::optional<Error> FileCoordinator::coordinateReadingWriting(
    const fs::path& readingURL, unsigned readingOptions, const fs::path& writingURL, unsigned writingOptions,
    const std::function<void(const fs::path&, const fs::path&)>& accessor) {
  return run({FileAccessIntent::readingIntent(readingURL, readingOptions),
              FileAccessIntent::writingIntent(writingURL, writingOptions)},
             [&] { accessor(readingURL, writingURL); });
}

void FileCoordinator::coordinate(std::vector<FileAccessIntent> intents,
                                 const std::shared_ptr<OperationQueue>& queue,
                                 std::function<void(std::optional<Error>)> accessor) {
  FileCoordinator self = *this;
  queue->addOperation([self, intents = std::move(intents), accessor = std::move(accessor)]() mutable {
    if (auto error = self.run(intents, [&] { accessor(std::nullopt); })) accessor(std::move(error));
  });
}

std::optional<Error> FileCoordinator::run(const std::vector<FileAccessIntent>& given,
                                          const std::function<void()>& accessor) {
  std::vector<FileAccessIntent> intents = given;
  for (auto& intent : intents) intent.url = normalPath(intent.url);
  const FilePresenter* except = initiator_.get();

  auto& claims = ClaimTable::shared();
  auto& writes = OwnWrites::shared();
  const auto taken = claims.acquire(intents);
  for (const auto& intent : intents) {
    if (intent.writing) writes.begin(intent.url);
  }

  std::optional<Error> error;
  for (const auto& intent : intents) {
    if (intent.writing && (intent.options & kWritingForDeleting)) {
      if (auto refused = accommodateDeletion(intent.url, except); refused && !error)
        error = std::move(refused);
    }
  }
  if (error) {
    for (const auto& intent : intents) {
      if (intent.writing) writes.end(intent.url);
    }
    claims.release(taken);
    return error;
  }
  accessor();

  for (const auto& moving : intents) {
    if (!moving.writing || !(moving.options & kWritingForMoving)) continue;
    // The moving intent names either end of the move; the other end is another intent of the
    // same coordination. Which way it went shows on disk.
    for (const auto& other : intents) {
      if (&other == &moving || other.url == moving.url) continue;
      // Only a name found gone counts as left: a look the disk fails tells neither way.
      const FileStamp movingNow = FileManager::stampOf(moving.url);
      const FileStamp otherNow = FileManager::stampOf(other.url);
      if (movingNow.exists && otherNow.gone()) tellMoved(other.url, moving.url, except);
      if (otherNow.exists && movingNow.gone()) tellMoved(moving.url, other.url, except);
    }
  }
  for (const auto& intent : intents) {
    if (intent.writing && !(intent.options & (kWritingForDeleting | kWritingForMoving))) {
      tellChanged(intent.url, true, except);
    }
  }

  for (const auto& intent : intents) {
    if (!intent.writing) continue;
    // Changed by someone else since this write put its file there: everyone hears of it.
    if (writes.end(intent.url)) tellChanged(intent.url, false, nullptr);
  }
  // A move's far end is ours too.
  if (std::any_of(intents.begin(), intents.end(),
                  [](const auto& i) { return i.writing && (i.options & kWritingForMoving); })) {
    for (const auto& intent : intents) {
      if (!intent.writing) {
        writes.begin(intent.url);
        writes.end(intent.url);
      }
    }
  }
  claims.release(taken);
  return std::nullopt;
}

}  // namespace platform
