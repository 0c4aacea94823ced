#pragma once
// A live search of the cloud folder (the documents whose extension the predicate names, in the
// scopes asked for) or of one plain folder, kept current by a file watcher and reported as added,
// changed and removed items on the operation queue the query is given. A folder searched that is
// not there (the cloud folder before the account makes it, a folder taken away) is watched from
// the nearest folder above it that is, so its coming brings a scan.
#include <any>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/wall_time.h"

namespace platform {
class FileWatcher;
class OperationQueue;
}  // namespace platform

namespace platform::cloud {

inline constexpr const char* kMetadataQueryDidStartGatheringNotification =
    "NSMetadataQueryDidStartGatheringNotification";
inline constexpr const char* kMetadataQueryDidFinishGatheringNotification =
    "NSMetadataQueryDidFinishGatheringNotification";
inline constexpr const char* kMetadataQueryDidUpdateNotification = "NSMetadataQueryDidUpdateNotification";
// User-info keys of the update notification: std::vector<std::shared_ptr<MetadataItem>> each.
inline constexpr const char* kMetadataQueryUpdateAddedItemsKey = "NSMetadataQueryUpdateAddedItemsKey";
inline constexpr const char* kMetadataQueryUpdateChangedItemsKey = "NSMetadataQueryUpdateChangedItemsKey";
inline constexpr const char* kMetadataQueryUpdateRemovedItemsKey = "NSMetadataQueryUpdateRemovedItemsKey";

// Attribute names of a MetadataItem.
inline constexpr const char* kMetadataItemFSNameKey = "NSMetadataItemFSNameKey";            // std::string
inline constexpr const char* kMetadataItemDisplayNameKey = "NSMetadataItemDisplayNameKey";  // std::string
inline constexpr const char* kMetadataItemURLKey = "NSMetadataItemURLKey";  // std::filesystem::path
inline constexpr const char* kMetadataUbiquitousItemIsExternalDocumentKey =
    "NSMetadataUbiquitousItemIsExternalDocumentKey";  // bool
inline constexpr const char* kMetadataUbiquitousItemContainerDisplayNameKey =
    "NSMetadataUbiquitousItemContainerDisplayNameKey";                            // std::string
inline constexpr const char* kMetadataItemFSSizeKey = "NSMetadataItemFSSizeKey";  // std::uintmax_t
inline constexpr const char* kMetadataItemFSContentChangeDateKey =
    "NSMetadataItemFSContentChangeDateKey";  // WallTime

using MetadataItemList = std::vector<std::shared_ptr<class MetadataItem>>;

// One found document. A query keeps one object per path for its life and updates it in place.
// Read on the query's operation queue.
class MetadataItem {
 public:
  std::string fsName;  // the real name (a placeholder ".<name>.icloud" is listed as <name>)
  std::string displayName;
  std::filesystem::path url;
  bool isExternalDocument = false;
  std::string containerDisplayName;  // the external folder's name
  std::uintmax_t size = 0;
  WallTime contentChangeDate{};
  // The file itself (device and inode): one written beside and renamed over the listed one, as sync
  // tools replace files, is a change even when it keeps the size and the date.
  std::pair<std::uintmax_t, std::uintmax_t> fileIdentity{};

  // The attribute by name (see the keys above); empty for an unknown name.
  std::any valueForAttribute(const std::string& name) const;
};

class MetadataQuery : public std::enable_shared_from_this<MetadataQuery> {
 public:
  enum class Scope { ubiquitousDocuments, accessibleExternalDocuments };

  static std::shared_ptr<MetadataQuery> create();
  ~MetadataQuery();
  MetadataQuery(const MetadataQuery&) = delete;
  MetadataQuery& operator=(const MetadataQuery&) = delete;

  // Set before start(). The names listed are those whose extension (after the last dot) is one
  // of `extensions`: compared exactly unless `caseSensitive` is false.
  void setPredicate(std::set<std::string> extensions, bool caseSensitive = true);
  void setSearchScopes(std::vector<Scope> scopes);
  // Set before start(): searches the items directly inside `folder` in place of the scopes (no
  // sub-folder, no placeholder, hidden items left out; the account plays no part).
  void setSearchFolder(std::filesystem::path folder);
  // Where the scans run and the notifications are posted (default: the main operation queue).
  void setOperationQueue(std::shared_ptr<OperationQueue> queue);

  // Any thread. Posts did-start, gathers on the queue, posts did-finish; afterwards every change
  // the watcher sees brings a rescan and, when something differs, one update notification.
  bool start();
  void stop();
  bool isStarted() const;
  // Any thread. While disabled, rescans accumulate their differences; enabling posts them as one
  // update.
  void disableUpdates();
  void enableUpdates();

  // On the query's queue: scope order, then name order.
  MetadataItemList results() const;
  std::size_t resultCount() const { return results().size(); }

  // Adds a rescan to the queue, as the watcher does (tests; a refresh).
  void rescanNow();
  // On the query's queue, after the gathering; a query of one folder (setSearchFolder). `url`, a
  // file in the folder that the caller wrote itself and already knows of, is held from now on as
  // if a scan had found it (unless one did): its later change or removal is reported as any
  // item's, even when no batch of the watcher saw it there. One gone already is reported removed
  // at once. Names the folder's query leaves out are ignored.
  void adopt(const std::filesystem::path& url);
  // The watcher that triggers rescans (tests wait on its pending events).
  std::shared_ptr<FileWatcher> watcher() const;

 private:
  MetadataQuery() = default;
  struct Found {
    std::string url;   // the item as listed (a placeholder under its real name)
    std::string name;  // its last component
    std::size_t scope = 0;
    std::string container;
    std::uintmax_t size = 0;
    WallTime date{};
    std::pair<std::uintmax_t, std::uintmax_t> identity{};
    // Listed, but the disk failed the look at it (EIO, ESTALE, EACCES): no size, date or identity.
    bool unlooked = false;
  };
  // Runs on the query's queue.
  void gather();
  // `written`: files the watcher saw written, changes even when their size, date and identity
  // read the same (a rewrite in place within the file system's timestamp tick).
  void rescan(const std::set<std::string>& written = {});
  bool record(const std::set<std::string>& written, std::set<std::filesystem::path>& folders);
  std::vector<Found> scan(std::set<std::filesystem::path>& folders) const;
  bool matches(const std::string& name) const;
  static std::shared_ptr<MetadataItem> makeItem(const Found& found);
  // Watches `folders` and no other; true when one of them was not watched before.
  bool updateWatches(const std::set<std::filesystem::path>& folders);
  void postPending();

  mutable std::mutex mutex_;
  std::set<std::string> extensions_;
  bool caseSensitive_ = true;
  std::vector<Scope> scopes_{Scope::ubiquitousDocuments};
  std::filesystem::path searchFolder_;  // empty: the scopes
  std::shared_ptr<OperationQueue> queue_;
  bool started_ = false;
  bool updatesDisabled_ = false;
  std::uint64_t generation_ = 0;  // bumped by stop(), so scans queued before it do nothing

  std::mutex scanMutex_;  // one rescan at a time, also on a concurrent queue
  bool gathered_ = false;
  // Written by rescans and adoptions, under mutex_ (watched_ under scanMutex_ only).
  std::unordered_map<std::string, std::shared_ptr<MetadataItem>> items_;  // by path
  std::vector<std::string> order_;
  std::set<std::filesystem::path> watched_;
  MetadataItemList pendingAdded_, pendingChanged_, pendingRemoved_;

  std::shared_ptr<FileWatcher> watcher_;
};

}  // namespace platform::cloud
