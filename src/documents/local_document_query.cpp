#include "documents/local_document_query.h"

#include <system_error>

#include "documents/document_manager.h"
#include "platform/file_manager.h"
#include "platform/main_queue.h"

namespace fs = std::filesystem;

namespace velto {

std::string LocalDocument::displayName() const {
  const fs::path path = url();
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return kUnknownDocumentName;
  std::string name = platform::FileManager::localizedName(path);
  return name.empty() ? kUnknownDocumentName : name;
}

fs::path LocalDocument::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

void LocalDocument::setUrl(fs::path url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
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
  return query;
}

void LocalDocumentQuery::documentsLoaded(const std::vector<fs::path>& urls) {
  // On the document queue.
  std::vector<std::shared_ptr<LocalDocument>> documents;
  documents.reserve(urls.size());
  for (const auto& url : urls) documents.push_back(std::make_shared<LocalDocument>(url));
  platform::MainQueue::shared()->async(
      [weak = weak_from_this(), delegate = delegate_, documents = std::move(documents)] {
        // Main thread: a query dropped meanwhile delivers nothing.
        if (!weak.lock()) return;
        if (auto target = delegate.lock()) target->localDocumentsDidLoad(documents);
      });
}

void LocalDocumentQuery::newDoc(const platform::Notification& notification) {
  const auto* url = notification.value<fs::path>(kUrlKey);
  if (!url) return;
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
  if (auto delegate = delegate_.lock()) delegate->localDocumentMoved(*source, *dest);
}

}  // namespace velto
