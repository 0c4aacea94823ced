#pragma once
// The browser's list of local documents: the one-time listing of the local documents folder,
// then every add, removal and rename the document manager announces (it does not watch the
// file system: files that reach the folder by other means show at the next listing).
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "documents/model_document.h"
#include "platform/notification_center.h"

namespace velto {

// One local document file. Made fresh for every listing and every announced new file.
class LocalDocument final : public ModelDocument {
 public:
  explicit LocalDocument(std::filesystem::path url) : url_(std::move(url)) {}

  // Any thread. The file's shown name ("Walk.v2.vli" gives "Walk.v2"), looked up at every read;
  // "Unknown" when the file cannot be looked up.
  std::string displayName() const override;
  std::filesystem::path url() const override;
  // Main thread: the browser points the item at its file's new path after a rename.
  void setUrl(std::filesystem::path url);

 private:
  mutable std::mutex mutex_;
  std::filesystem::path url_;
};

inline constexpr const char* kUnknownDocumentName = "Unknown";

// Called on the main thread only.
class LocalDocumentQueryDelegate {
 public:
  virtual ~LocalDocumentQueryDelegate() = default;
  // The whole list, in listing order.
  virtual void localDocumentsDidLoad(const std::vector<std::shared_ptr<LocalDocument>>& documents) = 0;
  virtual void localDocumentAdded(const std::shared_ptr<LocalDocument>& document) = 0;
  virtual void localDocumentRemoved(const std::filesystem::path& url) = 0;
  virtual void localDocumentMoved(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

class LocalDocumentQuery : public std::enable_shared_from_this<LocalDocumentQuery> {
 public:
  // Main thread. Observes the manager's three notifications (from any sender) until the query
  // is destroyed; the delegate is held weakly and nothing happens once it is gone.
  static std::shared_ptr<LocalDocumentQuery> create(std::weak_ptr<LocalDocumentQueryDelegate> delegate);
  LocalDocumentQuery(const LocalDocumentQuery&) = delete;
  LocalDocumentQuery& operator=(const LocalDocumentQuery&) = delete;

  // The completion the browser hands to DocumentManager::loadLocalDocuments; runs on the
  // document queue. The items reach the delegate on a later main-queue turn, unless the query
  // or the delegate is gone by then.
  void documentsLoaded(const std::vector<std::filesystem::path>& urls);

  // The notification handlers; they run where the notification is posted (the main queue).
  void newDoc(const platform::Notification& notification);
  void delDoc(const platform::Notification& notification);
  void renDoc(const platform::Notification& notification);

 private:
  explicit LocalDocumentQuery(std::weak_ptr<LocalDocumentQueryDelegate> delegate)
      : delegate_(std::move(delegate)) {}

  const std::weak_ptr<LocalDocumentQueryDelegate> delegate_;
  platform::ObserverBag observers_;  // main thread
};

}  // namespace velto
