#pragma once
// The browser's list of cloud documents: a live metadata query over the cloud folder's
// Documents and the external containers, turned into entries sorted by name, with the
// animations that turn the previous list into the new one after every change.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "documents/model_document.h"
#include "platform/metadata_query.h"
#include "platform/notification_center.h"
#include "platform/result.h"

namespace velto {

// One found cloud document. Immutable; equal (and hashed) by its metadata item's identity,
// which the query keeps for a path for its whole life.
class DocumentEntry final : public ModelDocument {
 public:
  // Null when the item has no display name or no URL.
  static std::shared_ptr<DocumentEntry> create(std::shared_ptr<platform::cloud::MetadataItem> item);

  std::string displayName() const override { return displayName_; }
  std::filesystem::path url() const override { return url_; }
  // "in <container>" for a document of another container, none for the application's own.
  const std::optional<std::string>& subtitle() const { return subtitle_; }
  const std::shared_ptr<platform::cloud::MetadataItem>& metadataItem() const { return item_; }

  bool operator==(const DocumentEntry& other) const { return item_ == other.item_; }
  // The display name's collation key (displayNameSortKey): the list's order.
  const std::string& sortKey() const { return sortKey_; }

 private:
  DocumentEntry() = default;
  std::string displayName_;
  std::string sortKey_;
  std::optional<std::string> subtitle_;
  std::filesystem::path url_;
  std::shared_ptr<platform::cloud::MetadataItem> item_;
};

using DocumentEntryPtr = std::shared_ptr<DocumentEntry>;
// An ordered set: no two entries are equal.
using DocumentEntrySet = std::vector<DocumentEntryPtr>;

struct DocumentEntryHash {
  std::size_t operator()(const DocumentEntryPtr& entry) const {
    return std::hash<const platform::cloud::MetadataItem*>{}(entry->metadataItem().get());
  }
};

// What the browser does to its cloud section: indexes of `del` refer to the previous list,
// those of `add` and `update` to the new one, `move` gives one in each. `reload` comes alone.
struct DocumentBrowserAnimation {
  enum class Kind { del, add, update, move, reload };
  Kind kind = Kind::reload;
  std::int64_t index = 0;    // the index, or the from-index of a move
  std::int64_t toIndex = 0;  // moves only

  static DocumentBrowserAnimation del(std::int64_t i) { return {Kind::del, i, 0}; }
  static DocumentBrowserAnimation add(std::int64_t i) { return {Kind::add, i, 0}; }
  static DocumentBrowserAnimation update(std::int64_t i) { return {Kind::update, i, 0}; }
  static DocumentBrowserAnimation move(std::int64_t from, std::int64_t to) { return {Kind::move, from, to}; }
  static DocumentBrowserAnimation reload() { return {Kind::reload, 0, 0}; }

  bool operator==(const DocumentBrowserAnimation& other) const {
    if (kind != other.kind) return false;
    if (kind == Kind::reload) return true;
    return index == other.index && (kind != Kind::move || toIndex == other.toIndex);
  }
};
std::ostream& operator<<(std::ostream& out, const DocumentBrowserAnimation& animation);

// Called on the main thread only.
class DocumentBrowserQueryDelegate {
 public:
  virtual ~DocumentBrowserQueryDelegate() = default;
  virtual void documentBrowserQueryResultsDidChange(const std::vector<DocumentEntryPtr>& entries,
                                                    const std::vector<DocumentBrowserAnimation>& animations) = 0;
};

class DocumentBrowserQuery : public std::enable_shared_from_this<DocumentBrowserQuery> {
 public:
  // Asks the platform to download an item; the account's request by default.
  using Downloader = std::function<platform::Result<void>(const std::filesystem::path&)>;
  struct Options {
    Downloader downloader;
  };

  // Main thread. Sets up the metadata query (".vli" and ".vla", compared exactly; the
  // application's documents, then the accessible external ones; gathering and notifying on the
  // document queue) and starts it. The first delivery says [reload]; later ones the animations.
  static std::shared_ptr<DocumentBrowserQuery> create(std::weak_ptr<DocumentBrowserQueryDelegate> delegate,
                                                      Options options = {});
  ~DocumentBrowserQuery();
  DocumentBrowserQuery(const DocumentBrowserQuery&) = delete;
  DocumentBrowserQuery& operator=(const DocumentBrowserQuery&) = delete;

  // Main thread. Stops the metadata query; deliveries not yet made are dropped.
  void stopQuery();
  const std::shared_ptr<platform::cloud::MetadataQuery>& metadataQuery() const { return query_; }

  // The handlers of the metadata query's notifications; they run on the document queue.
  void finishGathering(const platform::Notification& notification);
  void queryUpdated(const platform::Notification& notification);

  // Entries for the items that have a display name and a URL, sorted by name (stable: equal
  // names keep the items' order), each asked to download; a failed request is logged and the
  // entry stays. Where an entry for the same item is in `reuse`, that entry object is kept.
  static DocumentEntrySet buildModelObjectSet(const platform::cloud::MetadataItemList& items,
                                              const Downloader& downloader,
                                              const DocumentEntrySet* reuse = nullptr);
  // Stable sort by display name as a file manager orders names (displayNameSortKey): by the
  // user's locale, case only breaking ties, digits as numbers; equal names keep their order.
  static void sortByDisplayName(DocumentEntrySet& entries);
  // The animations that turn `previous` into `results`: deletes, then updates, then adds, then
  // moves (a changed entry that moved gives an update and a move). O(n) with hashed lookups.
  static std::vector<DocumentBrowserAnimation> diffQueryResults(const DocumentEntrySet& results,
                                                                const DocumentEntrySet& previous,
                                                                const DocumentEntrySet& removed,
                                                                const DocumentEntrySet& added,
                                                                const DocumentEntrySet& changed);

 private:
  DocumentBrowserQuery(std::weak_ptr<DocumentBrowserQueryDelegate> delegate, Options options);
  // On the document queue.
  DocumentEntrySet buildQueryResultSet();
  void updateWithResults(DocumentEntrySet results, const DocumentEntrySet& removed, const DocumentEntrySet& added,
                         const DocumentEntrySet& changed);

  const std::weak_ptr<DocumentBrowserQueryDelegate> delegate_;
  const Downloader downloader_;
  const std::shared_ptr<platform::cloud::MetadataQuery> query_;
  std::optional<DocumentEntrySet> previousQueryObjects_;  // document queue only
  bool stopped_ = false;                                  // main thread
  platform::ObserverBag observers_;
};

namespace detail {

// The diff with any index lookup (`indexIn(set, entry)` gives -1 when absent); the hashed one is
// diffQueryResults, a linear one is the benchmark's baseline.
template <typename IndexIn>
std::vector<DocumentBrowserAnimation> diffQueryResultsWith(const DocumentEntrySet& results,
                                                           const DocumentEntrySet& previous,
                                                           const DocumentEntrySet& removed,
                                                           const DocumentEntrySet& added,
                                                           const DocumentEntrySet& changed, IndexIn indexIn) {
  std::vector<DocumentBrowserAnimation> deletes, updates, adds, moves;
  for (const auto& entry : removed) {
    if (auto from = indexIn(previous, entry); from >= 0) deletes.push_back(DocumentBrowserAnimation::del(from));
  }
  for (const auto& entry : added) {
    if (auto to = indexIn(results, entry); to >= 0) adds.push_back(DocumentBrowserAnimation::add(to));
  }
  for (const auto& entry : changed) {
    const auto to = indexIn(results, entry);
    if (to < 0) continue;
    updates.push_back(DocumentBrowserAnimation::update(to));
    if (auto from = indexIn(previous, entry); from >= 0 && from != to) {
      moves.push_back(DocumentBrowserAnimation::move(from, to));
    }
  }
  std::vector<DocumentBrowserAnimation> animations;
  animations.reserve(deletes.size() + updates.size() + adds.size() + moves.size());
  for (auto* part : {&deletes, &updates, &adds, &moves}) animations.insert(animations.end(), part->begin(), part->end());
  return animations;
}

}  // namespace detail

}  // namespace velto
