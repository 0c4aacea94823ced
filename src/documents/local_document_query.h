#pragma once
// The browser's list of local documents: the listing of the local documents folder, sorted by
// name, then every add, removal and rename the document manager announces, and what other
// programs do in the folder, seen by the folder's metadata query (the cloud folder's watching).
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "documents/model_document.h"
#include "platform/notification_center.h"

namespace platform::cloud {
class MetadataQuery;
}  // namespace platform::cloud

namespace velto {

// One local document file. Made fresh for every listing and every announced new file.
class LocalDocument final : public ModelDocument {
 public:
  explicit LocalDocument(std::filesystem::path url);

  // Any thread. The file's shown name ("Walk.v2.vli" gives "Walk.v2"), looked up at every read;
  // "Unknown" when the file cannot be looked up.
  std::string displayName() const override;
  std::filesystem::path url() const override;
  // Main thread: the browser points the item at its file's new path after a rename.
  void setUrl(std::filesystem::path url);
  // Any thread. The list's order: by the shown name as a file manager orders names
  // (displayNameSortKey, the cloud list's rule), then by file path, so that equal names keep one
  // order at every listing.
  std::string sortKey() const;
  static bool precedes(const LocalDocument& a, const LocalDocument& b);

 private:
  mutable std::mutex mutex_;
  std::filesystem::path url_;
  std::string sortKey_;  // from the shown name of url_, made with it
};

// What the folder's watcher saw in one batch. Files the manager announced come again here (the
// browser keeps what it already shows); added documents come in the list's order.
struct LocalDocumentChanges {
  std::vector<std::shared_ptr<LocalDocument>> added;
  std::vector<std::filesystem::path> removed;
  std::vector<std::filesystem::path> changed;  // written anew in place, or replaced by a rename
};

inline constexpr const char* kUnknownDocumentName = "Unknown";

// Called on the main thread only.
class LocalDocumentQueryDelegate {
 public:
  virtual ~LocalDocumentQueryDelegate() = default;
  // The whole list, in the list's order (LocalDocument::precedes).
  virtual void localDocumentsDidLoad(const std::vector<std::shared_ptr<LocalDocument>>& documents) = 0;
  virtual void localDocumentAdded(const std::shared_ptr<LocalDocument>& document) = 0;
  virtual void localDocumentRemoved(const std::filesystem::path& url) = 0;
  virtual void localDocumentMoved(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Changes made in the folder by anyone, the program included, after the listing.
  virtual void localDocumentsDidChange(const LocalDocumentChanges& changes) { (void)changes; }
};

class LocalDocumentQuery : public std::enable_shared_from_this<LocalDocumentQuery> {
 public:
  // Main thread. Observes the manager's three notifications (from any sender) until the query
  // is destroyed; the delegate is held weakly and nothing happens once it is gone.
  static std::shared_ptr<LocalDocumentQuery> create(std::weak_ptr<LocalDocumentQueryDelegate> delegate);
  LocalDocumentQuery(const LocalDocumentQuery&) = delete;
  LocalDocumentQuery& operator=(const LocalDocumentQuery&) = delete;

  ~LocalDocumentQuery();

  // The completion the browser hands to DocumentManager::loadLocalDocuments; runs on the
  // document queue. The items, sorted, reach the delegate on a later main-queue turn, unless the
  // query or the delegate is gone by then. Then the folder is watched: what differs from the
  // listing by the end of the watcher's gathering, and every later change, reach the delegate as
  // localDocumentsDidChange.
  void documentsLoaded(const std::vector<std::filesystem::path>& urls);
  // The watching of the local folder (started by the first listing; tests wait on its watcher).
  const std::shared_ptr<platform::cloud::MetadataQuery>& folderQuery() const { return folderQuery_; }

  // The notification handlers; they run where the notification is posted (the main queue).
  void newDoc(const platform::Notification& notification);
  void delDoc(const platform::Notification& notification);
  void renDoc(const platform::Notification& notification);

 private:
  explicit LocalDocumentQuery(std::weak_ptr<LocalDocumentQueryDelegate> delegate);
  // The folder query's notifications, on the document queue.
  void finishGathering();
  void folderUpdated(const platform::Notification& notification);
  // Document queue: hands `changes` to the delegate on main, when there is any.
  void deliver(LocalDocumentChanges changes);

  const std::weak_ptr<LocalDocumentQueryDelegate> delegate_;
  const std::shared_ptr<platform::cloud::MetadataQuery> folderQuery_;
  platform::ObserverBag observers_;  // the manager's on main, the folder query's on the document queue
  // Document queue: the listing, with the files announced meanwhile, until the gathering ends.
  std::set<std::filesystem::path> listed_;
  bool gathered_ = false;  // document queue
  // Main: a file the manager wrote or renamed to, handed to the folder's query on the document
  // queue, so that it is reported removed once it goes, even before a batch of the watcher saw it.
  void announce(const std::filesystem::path& url);
  void announced(const std::filesystem::path& url);  // document queue
};

}  // namespace velto
