#pragma once
// The one owner of the document files: finds the documents folder (local, or the cloud
// folder's Documents while cloud storage is on), lists local documents, tests names, creates,
// duplicates, copies in, renames and deletes (into the desktop's trash) documents, moves local documents into the cloud
// folder and turns foreign picture files into new documents. Every operation runs on the document
// queue and changes files under file coordination; changes of local files are announced on the
// main queue with kNewDocNotification, kDelDocNotification and kRenDocNotification. Files in the
// cloud folder are announced by nobody here: the cloud list's metadata query sees them.
//
// Completions of create, duplicate, copy-in, listing and name test run on the document queue,
// never on the main queue: callers hop to main themselves. Failures are log lines and
// completions with none; nothing here reaches the user.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/document_format.h"
#include "platform/data.h"
#include "platform/file_manager.h"
#include "platform/result.h"
#include "platform/operation_queue.h"
#include "tessellum/core/document_model.h"

namespace velto {

// Posted on the main queue, no object. User info: kUrlKey, or kSourceKey and kDestKey, each a
// std::filesystem::path.
inline constexpr const char* kNewDocNotification = "NewDoc";
inline constexpr const char* kDelDocNotification = "DelDoc";
inline constexpr const char* kRenDocNotification = "RenDoc";
inline constexpr const char* kUrlKey = "url";
inline constexpr const char* kSourceKey = "source";
inline constexpr const char* kDestKey = "dest";

using UrlCompletion = std::function<void(std::optional<std::filesystem::path>)>;
// What an import ends with: the new file, or why none came: the file layer's error
// (platform::kFileErrorDomain, with the system's code) when writing what the file became failed (a
// full disk, a folder that refuses), importNotRead when the file itself could not be taken in (it
// does not read as what it claims to be), which its caller then judges from the file.
using ImportCompletion = std::function<void(platform::Result<std::filesystem::path>)>;
inline constexpr const char* kImportErrorDomain = "documents.import";
inline constexpr long kImportNotRead = 1;
platform::Error importNotRead(const std::filesystem::path& file, std::optional<platform::Error> why = std::nullopt);

// Which animated-picture reader an animated import uses.
enum class AnimatedImporter { gif, png };

// What became of a document asked to be deleted.
enum class DeleteOutcome { trashed, noTrash, failed };

class DocumentManager {
 public:
  // Made on first use and kept for the life of the process. Holds no state but its queue.
  static DocumentManager& shared();
  // DocumentQueue::shared().
  platform::OperationQueue& queue() const;
  // The file manager the new documents and copies are written through; nullptr restores the
  // default one. Any thread.
  void setFileManagerForTesting(const platform::FileManager* files);

  // Any thread. The local folder (made when missing), or the cloud folder's Documents while an
  // account is signed in (made by the account on demand); none when there is no such folder or
  // something other than a folder stands in its place.
  std::optional<std::filesystem::path> documentsDirectory(bool cloud) const;

  // The operations below marked "where called" run on the caller's thread, which must be the
  // document queue (the browser wraps each in an operation on queue()).
  // Duplicate, rename, delete and the move into the cloud folder first wait, where called, for
  // this process's writes to the file still on their way (a document's closing save, when the
  // browser acts right after the editor): they act on what those writes leave, and none of those
  // writes brings the file back under a name it left. Writes alone: a close ends on the main
  // thread, which quitting holds while it waits for this queue.

  // Where called. The local documents (extension "vli" or "vla" in any case, hidden items left
  // out) in listing order. Without a local folder the completion is not called.
  void loadLocalDocuments(const std::function<void(std::vector<std::filesystem::path>)>& completion) const;
  // Where called. True when no item is reachable at <folder>/<name>.<extension of format>; false
  // without a folder or for a name isValidDocumentName refuses.
  void isNameAvailable(const std::string& name, DocumentFormat format, bool inCloud,
                       const std::function<void(bool)>& completion) const;

  // Where called: the provider runs here, then the write is enqueued (enqueueNewDocumentWrite).
  // A provider that gives nothing is logged and the completion is never called.
  void createImageDocument(const std::string& name, const std::function<std::shared_ptr<vl::Canvas>()>& provider,
                           UrlCompletion completion);
  void createAnimationDocument(const std::string& name,
                               const std::function<std::shared_ptr<vl::Animation>()>& provider,
                               UrlCompletion completion);
  // Any thread. Reads the storage switch now, then on the queue writes `data` under a unique name
  // in that storage, posts kNewDocNotification for a local file, and calls the completion with the
  // new file (none on failure) from a later operation of the queue. The file never replaces an
  // item: one another program puts under the name while the file is written keeps it, and the
  // file takes the next free name, which the notification and the completion give.
  void enqueueNewDocumentWrite(platform::Data data, const std::string& name, DocumentFormat format,
                               UrlCompletion completion);
  // The same, with why it failed.
  void enqueueNewDocumentWrite(platform::Data data, const std::string& name, DocumentFormat format,
                               std::function<void(platform::Result<std::filesystem::path>)> completion);
  // Where called. Copies `source` under a unique name into the local folder, or the cloud one
  // when `inCloud`, placed as enqueueNewDocumentWrite places a file; the completion runs before
  // this returns.
  void duplicateDocument(const std::filesystem::path& source, bool inCloud, const UrlCompletion& completion);
  // Any thread. Reads the storage switch now, then duplicates into that storage on the queue.
  void copyDocumentIntoStorage(const std::filesystem::path& source, UrlCompletion completion);
  // Any thread. A native document from outside, copied in like copyDocumentIntoStorage (the storage
  // switch read now) once it reads as a document the way opening it would (readDocumentFile, on
  // the queue); one that does not is refused: "Could not read document: " and the error are
  // logged, nothing is copied and the completion gets none.
  void importDocument(const std::filesystem::path& source, ImportCompletion completion);
  // Where called. Gives the document the first free name from `newName` on; the move itself
  // happens in a later operation of the queue. A name isValidDocumentName refuses moves nothing.
  void renameDocument(const std::filesystem::path& source, const std::string& newName, bool inCloud);
  // Where called. Moves the document into the desktop's trash, after its presenters (an open
  // document) let go of it. Where no trash can take it (the home trash is a symbolic link or
  // another user's folder, the file system's own trash cannot be made, the move would cross file
  // systems) nothing is removed and the answer is noTrash: the person is asked before
  // deleteDocumentPermanently. Any other failure is a "The doc could not be removed: " line.
  DeleteOutcome deleteDocument(const std::filesystem::path& url, bool inCloud);
  // Where called. Removes the document for good (the person agreed to it), after its presenters
  // let go of it, and announces it as deleteDocument does; a failure is the same log line.
  void deleteDocumentPermanently(const std::filesystem::path& url, bool inCloud);

  // Where called. Moves a local document into the cloud folder's Documents under the first free
  // name (the extension lower-cased, as the cloud list wants it) and announces kDelDocNotification
  // for the source; the cloud list finds the new file itself. Signed out: nothing happens. The
  // account's move tells presenters of the file (an open document) its new path. A failure is a
  // "Could not move document to iCloud: " line and leaves the source where it was.
  void moveDocumentToCloud(const std::filesystem::path& source);
  // Any thread. One operation on the queue per document, in order, each moving one.
  void moveDocumentsToCloud(const std::vector<std::filesystem::path>& sources);

  // Where called. A new image document, named after the file without its extension, holding the
  // picture: a Photoshop file (extension "psd" in any case) with its layers, any other picture the
  // installed codecs read as one layer. Written like a created document (enqueueNewDocumentWrite),
  // which calls the completion. An unreadable file is logged to the system log and completes with
  // none, before this returns.
  void importImage(const std::filesystem::path& url, ImportCompletion completion);
  // Where called. A GIF or PNG holding an animation becomes an animation document named after the
  // file; a still one goes through importImage. A file that cannot be read completes with none; an
  // animation whose frames cannot be decoded (a damaged file) is logged to the system log and
  // completes with none, and nothing is written.
  void importAnimatedImage(const std::filesystem::path& url, AnimatedImporter importer, ImportCompletion completion);

  // False for a name that is empty once white space is trimmed, that holds "/" or NUL (which
  // would move the file elsewhere or cut its name), or that begins with "." (a hidden file,
  // which the listing drops). The rename prompt asks this before it offers a name.
  static bool isValidDocumentName(const std::string& name);

  // The defaults of every new document: plain export info, a slashed main background, no
  // alternate, a flat preview background, no window background and a plain grid.
  static std::shared_ptr<vl::CanvasDocumentModel> makeDocumentModel(std::shared_ptr<vl::Canvas> canvas);
  static std::shared_ptr<vl::AnimationDocumentModel> makeDocumentModel(std::shared_ptr<vl::Animation> animation);

  DocumentManager(const DocumentManager&) = delete;
  DocumentManager& operator=(const DocumentManager&) = delete;

 private:
  DocumentManager() = default;
  const platform::FileManager& files() const;
  // duplicateDocument, saying why it failed.
  void duplicate(const std::filesystem::path& source, bool inCloud, const ImportCompletion& completion);

  std::atomic<const platform::FileManager*> files_{nullptr};
};

}  // namespace velto
