#include "platform/metadata_query.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/cloud_account.h"
#include "platform/dispatch_queue.h"
#include "platform/file_manager.h"
#include "platform/file_watcher.h"
#include "platform/notification_center.h"
#include "platform/operation_queue.h"

namespace fs = std::filesystem;

namespace platform::cloud {

namespace {

constexpr std::string_view kPlaceholderSuffix = ".icloud";
// Folders nested deeper than this are not searched (a loop of bind mounts ends here).
constexpr int kMaxScanDepth = 64;

// The real name of a listed entry: "<name>" for a placeholder ".<name>.icloud", the name itself
// for a visible item, empty for any other hidden item.
std::string listedName(std::string_view name) {
  if (name.empty() || name.front() != '.') return std::string(name);
  if (name.size() > 1 + kPlaceholderSuffix.size() &&
      name.substr(name.size() - kPlaceholderSuffix.size()) == kPlaceholderSuffix) {
    return std::string(name.substr(1, name.size() - 1 - kPlaceholderSuffix.size()));
  }
  return {};
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

WallTime toWallTime(const timespec& t) {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(t.tv_sec) +
                                                                 std::chrono::nanoseconds(t.tv_nsec)));
}

// What tells one state of a file from another.
struct Stamp {
  std::uintmax_t size = 0;
  WallTime date{};
  std::pair<std::uintmax_t, std::uintmax_t> identity{};  // device and inode
};

Stamp stampOf(const struct stat& info) {
  return {static_cast<std::uintmax_t>(info.st_size), toWallTime(info.st_mtim),
          {static_cast<std::uintmax_t>(info.st_dev), static_cast<std::uintmax_t>(info.st_ino)}};
}

// Adds `folder` to the folders to watch, or, while it is not there (not made yet, or taken away),
// the nearest folder above it that is, so that its coming brings a scan.
void addFolderOrNearestAbove(const fs::path& folder, std::set<fs::path>& folders) {
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code error;
    if (fs::is_directory(at, error)) {
      folders.insert(at);
      return;
    }
    if (at == at.root_path()) return;
  }
}

}  // namespace

std::any MetadataItem::valueForAttribute(const std::string& name) const {
  if (name == kMetadataItemFSNameKey) return fsName;
  if (name == kMetadataItemDisplayNameKey) return displayName;
  if (name == kMetadataItemURLKey) return url;
  if (name == kMetadataUbiquitousItemIsExternalDocumentKey) return isExternalDocument;
  if (name == kMetadataUbiquitousItemContainerDisplayNameKey) return containerDisplayName;
  if (name == kMetadataItemFSSizeKey) return size;
  if (name == kMetadataItemFSContentChangeDateKey) return contentChangeDate;
  return {};
}

std::shared_ptr<MetadataQuery> MetadataQuery::create() {
  return std::shared_ptr<MetadataQuery>(new MetadataQuery());
}

MetadataQuery::~MetadataQuery() = default;

void MetadataQuery::setPredicate(std::set<std::string> extensions, bool caseSensitive) {
  std::lock_guard lock(mutex_);
  if (!caseSensitive) {
    std::set<std::string> lowered;
    for (const auto& extension : extensions) lowered.insert(lower(extension));
    extensions = std::move(lowered);
  }
  extensions_ = std::move(extensions);
  caseSensitive_ = caseSensitive;
}

void MetadataQuery::setSearchScopes(std::vector<Scope> scopes) {
  std::lock_guard lock(mutex_);
  scopes_ = std::move(scopes);
}

void MetadataQuery::setSearchFolder(fs::path folder) {
  std::lock_guard lock(mutex_);
  searchFolder_ = std::move(folder);
}

void MetadataQuery::setOperationQueue(std::shared_ptr<OperationQueue> queue) {
  std::lock_guard lock(mutex_);
  queue_ = std::move(queue);
}

bool MetadataQuery::isStarted() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::shared_ptr<FileWatcher> MetadataQuery::watcher() const {
  std::lock_guard lock(mutex_);
  return watcher_;
}

bool MetadataQuery::start() {
  std::shared_ptr<OperationQueue> queue;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (started_) return false;
    started_ = true;
    if (!queue_) queue_ = OperationQueue::main();
    queue = queue_;
    generation = generation_;
    std::weak_ptr<MetadataQuery> weak = weak_from_this();
    // The watcher's batches become rescans on the query's queue.
    items_.clear();
    order_.clear();
    gathered_ = false;
    watched_.clear();
    watcher_ =
        FileWatcher::create([queue](std::function<void()> work) { queue->addOperation(std::move(work)); },
                            [weak](const std::vector<FileWatcher::Event>& events) {
                              auto self = weak.lock();
                              if (!self) return;
                              std::set<std::string> written;
                              for (const auto& event : events) {
                                if (event.kind == FileWatcher::EventKind::changed) written.insert(event.path.string());
                              }
                              self->rescan(written);
                            });
  }
  std::weak_ptr<MetadataQuery> weak = weak_from_this();
  queue->addOperation([weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      if (self->generation_ != generation) return;
    }
    NotificationCenter::defaultCenter().post(kMetadataQueryDidStartGatheringNotification, self.get());
    self->gather();
    NotificationCenter::defaultCenter().post(kMetadataQueryDidFinishGatheringNotification, self.get());
  });
  return true;
}

void MetadataQuery::stop() {
  std::shared_ptr<FileWatcher> watcher;
  {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    started_ = false;
    ++generation_;
    watcher.swap(watcher_);
  }
  // The watcher goes here, outside the lock: it waits for a read of the shared inotify instance
  // that may be under way.
}

void MetadataQuery::disableUpdates() {
  std::lock_guard lock(mutex_);
  updatesDisabled_ = true;
}

void MetadataQuery::enableUpdates() {
  std::shared_ptr<OperationQueue> queue;
  {
    std::lock_guard lock(mutex_);
    updatesDisabled_ = false;
    queue = started_ ? queue_ : nullptr;
  }
  if (!queue) return;
  std::weak_ptr<MetadataQuery> weak = weak_from_this();
  queue->addOperation([weak] {
    if (auto self = weak.lock()) self->postPending();
  });
}

void MetadataQuery::rescanNow() {
  std::shared_ptr<OperationQueue> queue;
  {
    std::lock_guard lock(mutex_);
    queue = started_ ? queue_ : nullptr;
  }
  if (!queue) return;
  std::weak_ptr<MetadataQuery> weak = weak_from_this();
  queue->addOperation([weak] {
    if (auto self = weak.lock()) self->rescan();
  });
}

MetadataItemList MetadataQuery::results() const {
  std::lock_guard lock(mutex_);
  MetadataItemList list;
  list.reserve(order_.size());
  for (const auto& path : order_) list.push_back(items_.at(path));
  return list;
}

bool MetadataQuery::matches(const std::string& name) const {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  if (!caseSensitive_) extension = lower(std::move(extension));
  return extensions_.count(extension) != 0;
}

// Runs on the query's queue, with mutex_ held. Lists every matching file of every scope,
// recursively, with the folders it went through (for the watcher).
std::vector<MetadataQuery::Found> MetadataQuery::scan(std::set<fs::path>& folders) const {
  std::vector<Found> found;
  // Iterative walk with readdir: the entry type comes with the listing, so only matching files
  // are stat'ed (for size and date), relative to the open folder. A plain folder is searched
  // without its sub-folders and placeholders.
  const bool plain = !searchFolder_.empty();
  const int maxDepth = plain ? 0 : kMaxScanDepth;
  auto walk = [&](const fs::path& top, std::size_t scope, const std::string& container) {
    std::vector<std::pair<std::string, int>> stack{{top.string(), 0}};
    while (!stack.empty()) {
      auto [folder, depth] = std::move(stack.back());
      stack.pop_back();
      DIR* dir = ::opendir(folder.c_str());
      if (!dir) continue;
      folders.insert(folder);
      const int dirFd = ::dirfd(dir);
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string real = plain ? (name.front() == '.' ? std::string() : std::string(name)) : listedName(name);
        if (real.empty()) continue;  // hidden
        bool isDirectory = entry->d_type == DT_DIR;
        struct stat info {};
        // Not yet looked at (0), looked at, or the errno of a look the disk failed.
        int looked = -1;
        const fs::path entryPath = fs::path(folder) / entry->d_name;
        const auto lookAtEntry = [&] { looked = FileManager::lookIn(dirFd, entry->d_name, entryPath, info, true); };
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
          lookAtEntry();
          if (looked == 0) isDirectory = S_ISDIR(info.st_mode);
        }
        if (isDirectory) {
          if (name.front() != '.' && depth < maxDepth)
            stack.emplace_back(folder + "/" + std::string(name), depth + 1);
          continue;
        }
        if (!matches(real)) continue;
        if (looked < 0) lookAtEntry();
        // Only a name found gone is left out; one the disk would not let the scan look at is still
        // there, as it was last found (record keeps what it knew of it).
        if (looked != 0 && nameIsGone(looked)) continue;
        std::string url = folder + "/" + real;
        const Stamp stamp = looked == 0 ? stampOf(info) : Stamp{};
        found.push_back({std::move(url), std::move(real), scope, container, stamp.size, stamp.date, stamp.identity,
                         looked != 0});
      }
      ::closedir(dir);
    }
  };

  if (plain) {
    walk(searchFolder_, 0, {});
    // Gone (deleted, or moved away by another program): watched from above until it is back.
    if (folders.count(searchFolder_) == 0) addFolderOrNearestAbove(searchFolder_.parent_path(), folders);
  } else {
    auto& account = Account::shared();
    if (!account.isSignedIn()) return found;
    const fs::path root = account.rootURL();
    // The account makes its folder when the first document goes there, which may be long after
    // the query started: until then it is watched from above.
    addFolderOrNearestAbove(root, folders);
    for (std::size_t scope = 0; scope < scopes_.size(); ++scope) {
      if (scopes_[scope] == Scope::ubiquitousDocuments) {
        walk(root / kDocumentsFolderName, scope, {});
      } else {
        folders.insert(root / kExternalFolderName);
        for (const auto& external : account.accessibleExternalContainers())
          walk(external.url, scope, external.name);
      }
    }
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.scope != b.scope) return a.scope < b.scope;
    if (a.name != b.name) return a.name < b.name;
    return a.url < b.url;
  });
  return found;
}

void MetadataQuery::gather() { rescan(); }

std::shared_ptr<MetadataItem> MetadataQuery::makeItem(const Found& f) {
  auto item = std::make_shared<MetadataItem>();
  item->fsName = f.name;
  item->url = f.url;
  item->displayName = FileManager::localizedName(item->url);
  item->isExternalDocument = !f.container.empty();
  item->containerDisplayName = f.container;
  item->size = f.size;
  item->contentChangeDate = f.date;
  item->fileIdentity = f.identity;
  return item;
}

// Runs on the query's queue: scans, updates the items in place and records the differences.
void MetadataQuery::rescan(const std::set<std::string>& written) {
  std::lock_guard scanning(scanMutex_);
  // A folder is watched once a scan has gone through it, so what changed in it between the two
  // would go unseen: after a folder is watched for the first time, the scan runs again (the
  // gathering scans twice).
  for (int round = 0;; ++round) {
    std::set<fs::path> folders;
    if (!record(written, folders)) return;
    if (!updateWatches(folders) || round == kMaxScanDepth) break;
  }
  bool firstScan = false;
  {
    std::lock_guard lock(mutex_);
    firstScan = !gathered_;
    if (firstScan) {
      // The first scan is the gathering: its items are the results, not an update.
      pendingAdded_.clear();
      pendingChanged_.clear();
      pendingRemoved_.clear();
      gathered_ = true;
    }
  }
  if (!firstScan) postPending();
}

// Runs on the query's queue, under scanMutex_: one scan, its differences added to the pending
// ones. False when the query is stopped.
bool MetadataQuery::record(const std::set<std::string>& written, std::set<fs::path>& folders) {
  {
    std::lock_guard lock(mutex_);
    if (!started_) return false;
    const std::vector<Found> found = scan(folders);
    std::unordered_map<std::string, std::shared_ptr<MetadataItem>> next;
    next.reserve(found.size());
    std::vector<std::string> order;
    order.reserve(found.size());
    for (const auto& f : found) {
      if (next.count(f.url) != 0) continue;  // a file and its placeholder: listed once
      std::shared_ptr<MetadataItem> item;
      if (auto it = items_.find(f.url); it != items_.end()) {
        item = it->second;
        if (f.unlooked) {
          // Still there, not to be looked at: as it was.
        } else if (item->size != f.size || item->contentChangeDate != f.date || item->fileIdentity != f.identity ||
            written.count(f.url) != 0) {
          item->size = f.size;
          item->contentChangeDate = f.date;
          item->fileIdentity = f.identity;
          if (std::find(pendingAdded_.begin(), pendingAdded_.end(), item) == pendingAdded_.end() &&
              std::find(pendingChanged_.begin(), pendingChanged_.end(), item) == pendingChanged_.end()) {
            pendingChanged_.push_back(item);
          }
        }
      } else {
        item = makeItem(f);
        pendingAdded_.push_back(item);
      }
      next.emplace(f.url, item);
      order.push_back(f.url);
    }
    for (auto& [path, item] : items_) {
      if (next.count(path) != 0) continue;
      // Added and gone again before anyone heard of it: nothing to tell.
      auto added = std::find(pendingAdded_.begin(), pendingAdded_.end(), item);
      if (added != pendingAdded_.end()) {
        pendingAdded_.erase(added);
        continue;
      }
      auto changed = std::find(pendingChanged_.begin(), pendingChanged_.end(), item);
      if (changed != pendingChanged_.end()) pendingChanged_.erase(changed);
      pendingRemoved_.push_back(item);
    }
    items_ = std::move(next);
    order_ = std::move(order);
  }
  return true;
}

bool MetadataQuery::updateWatches(const std::set<fs::path>& folders) {
  auto watcher = this->watcher();
  if (!watcher) return false;
  // The watcher lets go of a folder that was deleted or moved away, also one that is back by now:
  // only what it still watches counts as watched.
  const std::vector<fs::path> live = watcher->watchedFolders();
  const auto isLive = [&](const fs::path& folder) { return std::find(live.begin(), live.end(), folder) != live.end(); };
  for (const auto& folder : watched_) {
    if (folders.count(folder) == 0) watcher->unwatch(folder);
  }
  bool added = false;
  std::set<fs::path> now;
  for (const auto& folder : folders) {
    if (watched_.count(folder) != 0 && isLive(folder)) {
      now.insert(folder);
    } else if (watcher->watch(folder)) {
      now.insert(folder);
      added = true;
    }
  }
  watched_ = std::move(now);
  return added;
}

void MetadataQuery::adopt(const fs::path& url) {
  std::lock_guard scanning(scanMutex_);
  {
    std::lock_guard lock(mutex_);
    if (!started_ || !gathered_ || searchFolder_.empty() || url.parent_path() != searchFolder_) return;
    const std::string path = url.string();
    const std::string name = url.filename().string();
    if (items_.count(path) != 0 || name.empty() || name.front() == '.' || !matches(name)) return;
    struct stat info {};
    const int looked = FileManager::look(url, info, true);
    if (looked != 0 && nameIsGone(looked)) {
      // Gone before any scan saw it: only its removal is news.
      pendingRemoved_.push_back(makeItem({path, name}));
    } else {
      // One the disk would not let it look at is held all the same, its stamp left for a scan.
      if (looked == 0 && S_ISDIR(info.st_mode)) return;
      const Stamp stamp = looked == 0 ? stampOf(info) : Stamp{};
      auto item = makeItem({path, name, 0, {}, stamp.size, stamp.date, stamp.identity});
      // In the scan's order: by name, then path (one folder, one scope).
      const auto at = std::upper_bound(order_.begin(), order_.end(), path,
                                       [&](const std::string& adopted, const std::string& listed) {
                                         const std::string& listedName = items_.at(listed)->fsName;
                                         return name != listedName ? name < listedName : adopted < listed;
                                       });
      order_.insert(at, path);
      items_.emplace(path, std::move(item));
    }
  }
  postPending();
}

// Runs on the query's queue.
void MetadataQuery::postPending() {
  MetadataItemList added, changed, removed;
  {
    std::lock_guard lock(mutex_);
    if (updatesDisabled_ || !started_) return;
    if (pendingAdded_.empty() && pendingChanged_.empty() && pendingRemoved_.empty()) return;
    added.swap(pendingAdded_);
    changed.swap(pendingChanged_);
    removed.swap(pendingRemoved_);
  }
  NotificationCenter::defaultCenter().post(kMetadataQueryDidUpdateNotification, this,
                                           {{kMetadataQueryUpdateAddedItemsKey, added},
                                            {kMetadataQueryUpdateChangedItemsKey, changed},
                                            {kMetadataQueryUpdateRemovedItemsKey, removed}});
}

}  // namespace platform::cloud
