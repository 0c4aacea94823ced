#include "documents/local_document_query.h"

#include <algorithm>
#include <system_error>

#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "platform/file_manager.h"
#include "platform/main_queue.h"
#include "platform/metadata_query.h"
#include "platform/operation_queue.h"

namespace fs = std::filesystem;

namespace velto {

namespace {

std::string sortKeyOf(const fs::path& url) { return displayNameSortKey(platform::FileManager::localizedName(url)); }

void sortDocuments(std::vector<std::shared_ptr<LocalDocument>>& documents) {
  std::stable_sort(documents.begin(), documents.end(),
                   [](const auto& a, const auto& b) { return LocalDocument::precedes(*a, *b); });
}

}  // namespace

LocalDocument::LocalDocument(fs::path url) : url_(std::move(url)), sortKey_(sortKeyOf(url_)) {}

std::string LocalDocument::displayName() const {
  const fs::path path = url();
  // Unknown only once its name is gone: one the disk fails to let it look at keeps its name.
  if (platform::FileManager::nameIsGoneAt(path, true)) return kUnknownDocumentName;
  std::string name = platform::FileManager::localizedName(path);
  return name.empty() ? kUnknownDocumentName : name;
}

fs::path LocalDocument::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

void LocalDocument::setUrl(fs::path url) {
  std::string key = sortKeyOf(url);
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
  sortKey_ = std::move(key);
}

std::string LocalDocument::sortKey() const {
  std::lock_guard lock(mutex_);
  return sortKey_;
}

bool LocalDocument::precedes(const LocalDocument& a, const LocalDocument& b) {
  const std::string keyA = a.sortKey();
  const std::string keyB = b.sortKey();
  if (keyA != keyB) return keyA < keyB;
  return a.url() < b.url();
}

LocalDocumentQuery::LocalDocumentQuery(std::weak_ptr<LocalDocumentQueryDelegate> delegate)
    : delegate_(std::move(delegate)), folderQuery_(platform::cloud::MetadataQuery::create()) {
  // The manager's listing takes any case of the extensions; so does the watching.
  folderQuery_->setPredicate({"vli", "vla"}, /*caseSensitive=*/false);
  folderQuery_->setOperationQueue(DocumentQueue::shared().shared_from_this());
}

LocalDocumentQuery::~LocalDocumentQuery() {
  observers_.removeAll();
  folderQuery_->stop();
}

std::shared_ptr<LocalDocumentQuery> LocalDocumentQuery::create(std::weak_ptr<LocalDocumentQueryDelegate> delegate) {
  std::shared_ptr<LocalDocumentQuery> query(new LocalDocumentQuery(std::move(delegate)));
  auto& center = platform::NotificationCenter::defaultCenter();
  // The handlers run on the posting thread (the manager posts on main). The tokens die with the
  // query, and removing one waits for a delivery in progress, so `raw` never dangles.
  LocalDocumentQuery* raw = query.get();
  query->observers_ += center.addObserver(kNewDocNotification, nullptr,
                                          [raw](const platform::Notification& n) { raw->newDoc(n); });
  query->observers_ += center.addObserver(kDelDocNotification, nullptr,
                                          [raw](const platform::Notification& n) { raw->delDoc(n); });
  query->observers_ += center.addObserver(kRenDocNotification, nullptr,
                                          [raw](const platform::Notification& n) { raw->renDoc(n); });
  // These run on the document queue, where the folder query posts.
  query->observers_ += center.addObserver(platform::cloud::kMetadataQueryDidFinishGatheringNotification,
                                          query->folderQuery_.get(),
                                          [raw](const platform::Notification&) { raw->finishGathering(); });
  query->observers_ += center.addObserver(platform::cloud::kMetadataQueryDidUpdateNotification,
                                          query->folderQuery_.get(),
                                          [raw](const platform::Notification& n) { raw->folderUpdated(n); });
  return query;
}

void LocalDocumentQuery::documentsLoaded(const std::vector<fs::path>& urls) {
  // On the document queue.
  std::vector<std::shared_ptr<LocalDocument>> documents;
  documents.reserve(urls.size());
  for (const auto& url : urls) documents.push_back(std::make_shared<LocalDocument>(url));
  sortDocuments(documents);
  platform::MainQueue::shared()->async(
      [weak = weak_from_this(), delegate = delegate_, documents = std::move(documents)] {
        // Main thread: a query dropped meanwhile delivers nothing.
        if (!weak.lock()) return;
        if (auto target = delegate.lock()) target->localDocumentsDidLoad(documents);
      });
  // From now on the folder is watched; its gathering, queued after this, tells what came or went
  // since the listing.
  if (folderQuery_->isStarted()) return;
  const auto folder = DocumentManager::shared().documentsDirectory(false);
  if (!folder) return;
  listed_ = std::set<fs::path>(urls.begin(), urls.end());
  folderQuery_->setSearchFolder(*folder);
  folderQuery_->start();
}

void LocalDocumentQuery::finishGathering() {
  // On the document queue.
  std::set<fs::path> found;
  for (const auto& item : folderQuery_->results()) found.insert(item->url);
  LocalDocumentChanges changes;
  std::set_difference(listed_.begin(), listed_.end(), found.begin(), found.end(), std::back_inserter(changes.removed));
  std::vector<fs::path> added;
  std::set_difference(found.begin(), found.end(), listed_.begin(), listed_.end(), std::back_inserter(added));
  for (const auto& url : added) changes.added.push_back(std::make_shared<LocalDocument>(url));
  listed_.clear();
  gathered_ = true;
  deliver(std::move(changes));
}

void LocalDocumentQuery::folderUpdated(const platform::Notification& notification) {
  // On the document queue.
  const auto urls = [&](const char* key) {
    std::vector<fs::path> list;
    if (const auto* items = notification.value<platform::cloud::MetadataItemList>(key)) {
      for (const auto& item : *items) list.push_back(item->url);
    }
    return list;
  };
  LocalDocumentChanges changes;
  for (const auto& url : urls(platform::cloud::kMetadataQueryUpdateAddedItemsKey)) {
    changes.added.push_back(std::make_shared<LocalDocument>(url));
  }
  changes.removed = urls(platform::cloud::kMetadataQueryUpdateRemovedItemsKey);
  changes.changed = urls(platform::cloud::kMetadataQueryUpdateChangedItemsKey);
  deliver(std::move(changes));
}

void LocalDocumentQuery::announced(const fs::path& url) {
  // On the document queue, after the manager wrote `url` there (the listing to come holds it).
  if (!folderQuery_->isStarted()) return;
  if (!gathered_) {
    // The gathering compares with the listing: the file is listed already.
    listed_.insert(url);
  } else {
    folderQuery_->adopt(url);
  }
}

void LocalDocumentQuery::deliver(LocalDocumentChanges changes) {
  if (changes.added.empty() && changes.removed.empty() && changes.changed.empty()) return;
  sortDocuments(changes.added);
  platform::MainQueue::shared()->async([weak = weak_from_this(), delegate = delegate_, changes = std::move(changes)] {
    // Main thread.
    if (!weak.lock()) return;
    if (auto target = delegate.lock()) target->localDocumentsDidChange(changes);
  });
}

void LocalDocumentQuery::newDoc(const platform::Notification& notification) {
  const auto* url = notification.value<fs::path>(kUrlKey);
  if (!url) return;
  announce(*url);
  if (auto delegate = delegate_.lock()) delegate->localDocumentAdded(std::make_shared<LocalDocument>(*url));
}

void LocalDocumentQuery::delDoc(const platform::Notification& notification) {
  const auto* url = notification.value<fs::path>(kUrlKey);
  if (!url) return;
  if (auto delegate = delegate_.lock()) delegate->localDocumentRemoved(*url);
}

void LocalDocumentQuery::renDoc(const platform::Notification& notification) {
  const auto* source = notification.value<fs::path>(kSourceKey);
  const auto* dest = notification.value<fs::path>(kDestKey);
  if (!source || !dest) return;
  announce(*dest);
  if (auto delegate = delegate_.lock()) delegate->localDocumentMoved(*source, *dest);
}

void LocalDocumentQuery::announce(const fs::path& url) {
  // The folder's query may see the file only after it is gone again (its watcher's batch comes
  // later): it learns of it from the program, on its own queue.
  DocumentQueue::shared().addOperation([weak = weak_from_this(), url] {
    if (auto self = weak.lock()) self->announced(url);
  });
}

}  // namespace velto
