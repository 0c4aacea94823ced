/*
 * Turns a live cloud metadata query into the browser's document list. create configures the query
 * and registers handlers that run on the document queue; finishGathering and queryUpdated build
 * sorted DocumentEntry sets with buildModelObjectSet, reusing entry objects from
 * previousQueryObjects_. updateWithResults diffs each new set against the stored previous one, or
 * sends a lone reload when there is none. It then records the set and posts entries and animations
 * to the main queue, where a stopped or released query delivers nothing. ChangeIndex gives the
 * diff its index lookups.
 */
#include "documents/document_browser_query.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_set>

#include "documents/document_queue.h"
#include "platform/cloud_account.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/operation_queue.h"

namespace fs = std::filesystem;
using platform::cloud::MetadataItem;
using platform::cloud::MetadataItemList;
using platform::cloud::MetadataQuery;

namespace velto {

namespace {

constexpr const char* kDownloadFailure = "Could not download ubiquitous item: ";
constexpr const char* kSubtitlePrefix = "in ";

template <typename T>
const T* attribute(const std::any& value) {
  // Pointer form of any_cast: an empty value or one of another type yields null, so a wrongly
  // typed attribute reads as absent.
  return std::any_cast<T>(&value);
}

// Where the entries a diff asks about stand in the previous and the new results, by entry
// identity: one pass over each list, looking every member up among the few entries asked about,
// so an update of a long list costs no map of the whole list.
class ChangeIndex {
 public:
  // Only entries of the asked sets become keys, so the map stays as small as the change. Example:
  // previous [A,B,C], results [B,C,D], removed {A}, added {D} gives A at 0 and -1, D at -1 and 2.
  ChangeIndex(const DocumentEntrySet& previous, const DocumentEntrySet& results,
              std::initializer_list<const DocumentEntrySet*> asked) {
    std::size_t count = 0;
    for (const auto* set : asked) count += set->size();
    positions_.reserve(count);
    for (const auto* set : asked) {
      // try_emplace leaves an existing key alone, so an item asked about in two sets gets one
      // position.
      for (const auto& entry : *set) positions_.try_emplace(entry->metadataItem().get());
    }
    for (std::size_t i = 0; i < previous.size(); ++i) {
      if (auto it = positions_.find(previous[i]->metadataItem().get()); it != positions_.end())
        it->second.previous = std::int64_t(i);
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (auto it = positions_.find(results[i]->metadataItem().get()); it != positions_.end())
        it->second.result = std::int64_t(i);
    }
  }
  // -1 when absent.
  std::int64_t inPrevious(const DocumentEntryPtr& entry) const { return find(entry).previous; }
  std::int64_t inResults(const DocumentEntryPtr& entry) const { return find(entry).result; }

 private:
  struct Position {
    std::int64_t previous = -1, result = -1;
  };
  // An entry never asked about returns kAbsent, both -1; it is static so the returned reference
  // stays valid.
  const Position& find(const DocumentEntryPtr& entry) const {
    static const Position kAbsent;
    auto it = positions_.find(entry->metadataItem().get());
    return it == positions_.end() ? kAbsent : it->second;
  }
  std::unordered_map<const MetadataItem*, Position> positions_;
};

}  // namespace

std::shared_ptr<DocumentEntry> DocumentEntry::create(std::shared_ptr<MetadataItem> item) {
  if (!item) return nullptr;
  const std::any nameValue = item->valueForAttribute(platform::cloud::kMetadataItemDisplayNameKey);
  const std::any urlValue = item->valueForAttribute(platform::cloud::kMetadataItemURLKey);
  const auto* name = attribute<std::string>(nameValue);
  const auto* url = attribute<fs::path>(urlValue);
  // Empty strings count as missing; buildModelObjectSet drops the null this returns.
  if (!name || name->empty() || !url || url->empty()) return nullptr;
  std::shared_ptr<DocumentEntry> entry(new DocumentEntry());
  entry->displayName_ = *name;
  entry->sortKey_ = displayNameSortKey(*name);
  entry->url_ = *url;
  const std::any external = item->valueForAttribute(platform::cloud::kMetadataUbiquitousItemIsExternalDocumentKey);
  const std::any container =
      item->valueForAttribute(platform::cloud::kMetadataUbiquitousItemContainerDisplayNameKey);
  const auto* isExternal = attribute<bool>(external);
  const auto* containerName = attribute<std::string>(container);
  // A subtitle needs the external flag present and true plus a string container name; a container
  // "Docs" gives "in Docs", otherwise subtitle_ stays empty.
  if (isExternal && *isExternal && containerName) entry->subtitle_ = kSubtitlePrefix + *containerName;
  entry->item_ = std::move(item);
  return entry;
}

std::ostream& operator<<(std::ostream& out, const DocumentBrowserAnimation& animation) {
  using Kind = DocumentBrowserAnimation::Kind;
  // A move prints both indexes, for example move(2->5); reload prints no index.
  switch (animation.kind) {
    case Kind::del: return out << "del(" << animation.index << ")";
    case Kind::add: return out << "add(" << animation.index << ")";
    case Kind::update: return out << "update(" << animation.index << ")";
    case Kind::move: return out << "move(" << animation.index << "->" << animation.toIndex << ")";
    case Kind::reload: return out << "reload";
  }
  // Reached only for a value outside the listed kinds; nothing is written.
  return out;
}

std::shared_ptr<DocumentBrowserQuery> DocumentBrowserQuery::create(std::weak_ptr<DocumentBrowserQueryDelegate> delegate,
                                                                   Options options) {
  std::shared_ptr<DocumentBrowserQuery> query(new DocumentBrowserQuery(std::move(delegate), std::move(options)));
  auto& metadata = *query->query_;
  // caseSensitive is true, so a name ending ".VLI" does not match.
  metadata.setPredicate({"vli", "vla"}, /*caseSensitive=*/true);
  metadata.setOperationQueue(DocumentQueue::shared().shared_from_this());
  metadata.setSearchScopes({MetadataQuery::Scope::ubiquitousDocuments, MetadataQuery::Scope::accessibleExternalDocuments});
  // The handlers run on the document queue, where the query posts. The tokens die with the
  // query, and removing one waits for a delivery in progress, so `raw` never dangles.
  DocumentBrowserQuery* raw = query.get();
  auto& center = platform::NotificationCenter::defaultCenter();
  query->observers_ += center.addObserver(platform::cloud::kMetadataQueryDidFinishGatheringNotification,
                                          query->query_.get(),
                                          [raw](const platform::Notification& n) { raw->finishGathering(n); });
  query->observers_ += center.addObserver(platform::cloud::kMetadataQueryDidUpdateNotification, query->query_.get(),
                                          [raw](const platform::Notification& n) { raw->queryUpdated(n); });
  // Started only after both observers are registered, so the handlers are in place before the
  // query runs.
  metadata.start();
  return query;
}

DocumentBrowserQuery::DocumentBrowserQuery(std::weak_ptr<DocumentBrowserQueryDelegate> delegate, Options options)
    : delegate_(std::move(delegate)),
      downloader_(options.downloader ? std::move(options.downloader)
                                     : Downloader([](const fs::path& url) {
                                         return platform::cloud::Account::shared().startDownloadingUbiquitousItem(url);
                                       })),
      query_(MetadataQuery::create()) {}

// Observers go first, so once removal returns no handler can reach this object through raw while
// the query stops.
DocumentBrowserQuery::~DocumentBrowserQuery() {
  observers_.removeAll();
  query_->stop();
}

void DocumentBrowserQuery::stopQuery() {
  // Read by the block posted in updateWithResults, also on the main thread, so deliveries already
  // queued are dropped too.
  stopped_ = true;
  query_->stop();
}

void DocumentBrowserQuery::sortByDisplayName(DocumentEntrySet& entries) {
  // Stable, so entries with equal sort keys keep the order the items arrived in.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DocumentEntryPtr& a, const DocumentEntryPtr& b) { return a->sortKey() < b->sortKey(); });
}

DocumentEntrySet DocumentBrowserQuery::buildModelObjectSet(const MetadataItemList& items, const Downloader& downloader,
                                                           const DocumentEntrySet* reuse) {
  // Maps item identity to the entry already built for it, so an item seen before keeps the same
  // DocumentEntry object.
  std::unordered_map<const MetadataItem*, DocumentEntryPtr> known;
  if (reuse) {
    known.reserve(reuse->size());
    for (const auto& entry : *reuse) known.emplace(entry->metadataItem().get(), entry);
  }
  DocumentEntrySet entries;
  entries.reserve(items.size());
  std::unordered_set<const MetadataItem*> seen;
  seen.reserve(items.size());
  for (const auto& item : items) {
    // Null items and repeats of an item are skipped; the first occurrence keeps its place.
    if (!item || !seen.insert(item.get()).second) continue;
    auto it = known.find(item.get());
    auto entry = it != known.end() ? it->second : DocumentEntry::create(item);
    // create returns null for items lacking a name or URL; those are left out.
    if (entry) entries.push_back(std::move(entry));
  }
  sortByDisplayName(entries);
  for (const auto& entry : entries) {
    // Every entry, reused or new, is asked again on each build; with no downloader the result
    // counts as success and nothing is requested.
    auto requested = downloader ? downloader(entry->url()) : platform::Result<void>();
    // A failed request is only logged; the entry still stays in the returned set.
    if (!requested) platform::log::system(kDownloadFailure + requested.error().description);
  }
  return entries;
}

std::vector<DocumentBrowserAnimation> DocumentBrowserQuery::diffQueryResults(const DocumentEntrySet& results,
                                                                             const DocumentEntrySet& previous,
                                                                             const DocumentEntrySet& removed,
                                                                             const DocumentEntrySet& added,
                                                                             const DocumentEntrySet& changed) {
  const ChangeIndex index(previous, results, {&removed, &added, &changed});
  return detail::diffQueryResultsWith(results, previous, removed, added, changed,
                                      [&](const DocumentEntrySet& set, const DocumentEntryPtr& entry) {
                                        // The lambda tells the lists apart by address: previous is
                                        // looked up in previous, any other set in results.
                                        return &set == &previous ? index.inPrevious(entry) : index.inResults(entry);
                                      });
}

void DocumentBrowserQuery::finishGathering(const platform::Notification&) {
  // On the document queue.
  query_->disableUpdates();
  // The snapshot is taken between disableUpdates and enableUpdates.
  const MetadataItemList items = query_->results();
  const bool allItems = std::all_of(items.begin(), items.end(), [](const auto& item) { return item != nullptr; });
  // If any item is null nothing is delivered for this gathering and previousQueryObjects_ keeps
  // its value.
  if (allItems) {
    updateWithResults(buildModelObjectSet(items, downloader_, previousQueryObjects_ ? &*previousQueryObjects_ : nullptr),
                      {}, {}, {});
  }
  query_->enableUpdates();
}

void DocumentBrowserQuery::queryUpdated(const platform::Notification& notification) {
  // On the document queue.
  const auto list = [&](const char* key) {
    const auto* items = notification.value<MetadataItemList>(key);
    return items ? *items : MetadataItemList{};
  };
  // All three sets share the previous list's entry objects, so an entry here is the same object
  // the browser already holds.
  const DocumentEntrySet* reuse = previousQueryObjects_ ? &*previousQueryObjects_ : nullptr;
  DocumentEntrySet changed =
      buildModelObjectSet(list(platform::cloud::kMetadataQueryUpdateChangedItemsKey), downloader_, reuse);
  DocumentEntrySet removed =
      buildModelObjectSet(list(platform::cloud::kMetadataQueryUpdateRemovedItemsKey), downloader_, reuse);
  DocumentEntrySet added =
      buildModelObjectSet(list(platform::cloud::kMetadataQueryUpdateAddedItemsKey), downloader_, reuse);
  // The removed, added and changed sets are built with the same downloader, so their entries are
  // asked to download as well.
  updateWithResults(buildQueryResultSet(), removed, added, changed);
}

DocumentEntrySet DocumentBrowserQuery::buildQueryResultSet() {
  // On the document queue.
  query_->disableUpdates();
  const MetadataItemList items = query_->results();
  DocumentEntrySet set;
  // A list holding a null item gives an empty set, which the diff then compares against the
  // previous list.
  if (std::all_of(items.begin(), items.end(), [](const auto& item) { return item != nullptr; })) {
    set = buildModelObjectSet(items, downloader_, previousQueryObjects_ ? &*previousQueryObjects_ : nullptr);
  }
  query_->enableUpdates();
  return set;
}

void DocumentBrowserQuery::updateWithResults(DocumentEntrySet results, const DocumentEntrySet& removed,
                                             const DocumentEntrySet& added, const DocumentEntrySet& changed) {
  // On the document queue.
  std::vector<DocumentBrowserAnimation> animations =
      previousQueryObjects_ ? diffQueryResults(results, *previousQueryObjects_, removed, added, changed)
                            : std::vector<DocumentBrowserAnimation>{DocumentBrowserAnimation::reload()};
  // Stored before posting, so the next update diffs against this list even if the main thread has
  // not yet received it.
  previousQueryObjects_ = results;
  // The delegate is captured as its weak pointer and self weakly, so the queued block keeps
  // neither alive; results moves in after being copied above.
  platform::MainQueue::shared()->async([weak = weak_from_this(), delegate = delegate_, entries = std::move(results),
                                        animations = std::move(animations)] {
    // Main thread: a query stopped or dropped meanwhile delivers nothing, so a list the browser
    // has emptied is not filled again.
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    // A delegate already released receives nothing.
    if (auto target = delegate.lock()) target->documentBrowserQueryResultsDidChange(entries, animations);
  });
}

}  // namespace velto
