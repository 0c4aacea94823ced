#include "documents/document_manager.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "documents/cloud_manager.h"
#include "documents/document_model.h"
#include "documents/document_queue.h"
#include "documents/unique_url.h"
#include "platform/cloud_account.h"
#include "platform/container.h"
#include "platform/file_coordinator.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/writes_under_way.h"
#include "tessellum/codecs/animated_importers.h"
#include "tessellum/codecs/psd_serializer.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/serializer.h"

namespace fs = std::filesystem;

namespace velto {

namespace {

constexpr const char* kLoadFailure = "Could not load docs: ";
constexpr const char* kCopyFailure = "Could not copy file: ";
constexpr const char* kWriteFailure = "Unexpected error during trivial file operations: ";
constexpr const char* kRemoveFailure = "The doc could not be removed: ";
constexpr const char* kUnreadableDocument = "Could not read document: ";
constexpr const char* kNoCanvas = "No canvas obtained from canvas provider";
constexpr const char* kInvalidName = "Refusing to rename a document to an invalid name";
constexpr const char* kMoveToCloudFailure = "Could not move document to iCloud: ";
constexpr const char* kNoPSDCanvas = "Could not create canvas with contents of PSD";
constexpr const char* kNoCanvasFromURL = "Could not create canvas with contents of URL";
constexpr const char* kNoAnimationFromURL = "Could not create animation with contents of URL";

// The most bytes an animated import reads. The importers hold at most kMaxImportedPixels pixels,
// which no sensible GIF or PNG needs more than this to encode.
constexpr std::size_t kMaxAnimatedFileBytes = std::size_t{1} << 30;

// Any thread: the notification reaches its observers on a later main-queue turn.
void postOnMain(const char* name, platform::UserInfo userInfo) {
  platform::MainQueue::shared()->async([name, userInfo = std::move(userInfo)]() mutable {
    platform::NotificationCenter::defaultCenter().post(name, nullptr, std::move(userInfo));
  });
}

std::shared_ptr<platform::OperationQueue> documentQueue() { return DocumentQueue::shared().shared_from_this(); }

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The extension without its dot, as the file has it.
std::string extensionOf(const fs::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  return extension;
}

// The cloud list matches extensions exactly and in lower case, so whatever goes into the cloud
// folder gets its extension lower-cased or it would never be listed there.
std::string targetExtension(const fs::path& source, bool inCloud) {
  return inCloud ? lowercased(extensionOf(source)) : extensionOf(source);
}

bool isFolder(const fs::path& path) {
  bool directory = false;
  return platform::FileManager::defaultManager().fileExists(path, &directory) && directory;
}

// The hidden extension only changes how the name is shown, so its failure after the file was
// written does not undo the operation: it is logged and the operation carries on as a success.
void hideExtension(const fs::path& path, const char* failurePrefix) {
  auto hidden = platform::FileManager::defaultManager().setHasHiddenExtension(path, true);
  if (!hidden) platform::log::out(failurePrefix + hidden.error().description);
}

// The names a new document tries when the one chosen was taken meanwhile: uniqueURL's counting,
// which also steps over cloud placeholders, chosen afresh from the folder as it is then.
platform::FileManager::NextName freeNamesAfter(const fs::path& base, const std::string& extension) {
  return [base, extension](const fs::path&) -> std::optional<fs::path> { return uniqueURL(base, extension); };
}

// On the document queue. A document of this process may still be writing the file (its close, when
// the browser acts right after the editor): what that write leaves is what a copy, move or
// deletion must act on, and a move or deletion before it would let the write bring the file back
// under the name it left. Waited for before any claim, which the write needs too; for writes
// alone, since a close reports on the main thread, which quitting holds while it waits for this
// queue.
void waitForWritesUnderWay(const fs::path& url) { platform::ReadAfterWrites(url, nullptr, false).wait(); }

}  // namespace

DocumentManager& DocumentManager::shared() {
  static DocumentManager* manager = new DocumentManager();  // never destroyed, like its queue
  return *manager;
}

platform::OperationQueue& DocumentManager::queue() const { return DocumentQueue::shared(); }

void DocumentManager::setFileManagerForTesting(const platform::FileManager* files) { files_ = files; }

const platform::FileManager& DocumentManager::files() const {
  const platform::FileManager* files = files_.load();
  return files != nullptr ? *files : platform::FileManager::defaultManager();
}

std::optional<fs::path> DocumentManager::documentsDirectory(bool cloud) const {
  if (cloud) {
    auto container = platform::cloud::Account::shared().containerURL();
    if (!container) return std::nullopt;
    fs::path folder = *container / platform::cloud::kDocumentsFolderName;
    if (!isFolder(folder)) return std::nullopt;
    return folder;
  }
  const fs::path folder = platform::Container::documents();
  if (!platform::FileManager::defaultManager().createDirectory(folder, true) || !isFolder(folder)) {
    return std::nullopt;
  }
  return folder;
}

void DocumentManager::loadLocalDocuments(const std::function<void(std::vector<fs::path>)>& completion) const {
  auto folder = documentsDirectory(false);
  if (!folder) return;
  std::vector<fs::path> documents;
  auto listed = platform::FileManager::defaultManager().contentsOfDirectory(*folder, true);
  if (!listed) {
    platform::log::out(kLoadFailure + listed.error().description);
  } else {
    for (auto& url : *listed) {
      if (isDocumentFile(url)) documents.push_back(std::move(url));
    }
  }
  if (completion) completion(std::move(documents));
}

void DocumentManager::isNameAvailable(const std::string& name, DocumentFormat format, bool inCloud,
                                      const std::function<void(bool)>& completion) const {
  bool available = false;
  if (isValidDocumentName(name)) {
    if (auto folder = documentsDirectory(inCloud)) {
      const fs::path candidate = *folder / (name + "." + documentExtension(format));
      available = !platform::FileManager::defaultManager().isReachable(candidate);
    }
  }
  if (completion) completion(available);
}

void DocumentManager::createImageDocument(const std::string& name,
                                          const std::function<std::shared_ptr<vl::Canvas>()>& provider,
                                          UrlCompletion completion) {
  auto canvas = provider ? provider() : nullptr;
  if (!canvas) {
    platform::log::system(kNoCanvas);
    return;
  }
  auto model = makeDocumentModel(std::move(canvas));
  auto data = model ? vl::NSerializer::archivedDataWithCanvasModel(*model) : std::nullopt;
  if (!data) {
    if (completion) completion(std::nullopt);
    return;
  }
  enqueueNewDocumentWrite(std::move(*data), name, DocumentFormat::image, std::move(completion));
}

void DocumentManager::createAnimationDocument(const std::string& name,
                                              const std::function<std::shared_ptr<vl::Animation>()>& provider,
                                              UrlCompletion completion) {
  auto animation = provider ? provider() : nullptr;
  auto model = animation ? makeDocumentModel(std::move(animation)) : nullptr;
  auto data = model ? vl::NSerializer::archivedDataWithAnimationModel(*model) : std::nullopt;
  if (!data) {
    if (completion) completion(std::nullopt);
    return;
  }
  enqueueNewDocumentWrite(std::move(*data), name, DocumentFormat::animation, std::move(completion));
}

void DocumentManager::enqueueNewDocumentWrite(platform::Data data, const std::string& name, DocumentFormat format,
                                              UrlCompletion completion) {
  enqueueNewDocumentWrite(std::move(data), name, format,
                          [completion = std::move(completion)](platform::Result<fs::path> written) {
                            if (!completion) return;
                            if (written) {
                              completion(std::move(*written));
                            } else {
                              completion(std::nullopt);
                            }
                          });
}

void DocumentManager::enqueueNewDocumentWrite(platform::Data data, const std::string& name, DocumentFormat format,
                                              std::function<void(platform::Result<fs::path>)> completion) {
  const bool inCloud = CloudManager::isCloudEnabled();
  queue().addOperation([this, data = std::move(data), name, format, inCloud,
                        completion = std::move(completion)]() mutable {
    // On the document queue.
    auto folder = documentsDirectory(inCloud);
    if (!folder) {
      if (completion) completion(platform::fileError(ENOENT, "No documents folder for", name));
      return;
    }
    const fs::path base = *folder / name;
    const std::string extension = documentExtension(format);
    const fs::path chosen = uniqueURL(base, extension);
    platform::FileCoordinator coordinator;
    coordinator.coordinate(
        {platform::FileAccessIntent::writingIntent(chosen)}, documentQueue(),
        [chosen, base, extension, inCloud, data = std::move(data),
         completion = std::move(completion)](std::optional<platform::Error> error) mutable {
          // On the document queue, a later operation than the one that asked.
          if (error) {
            if (completion) completion(std::move(*error));
            return;
          }
          // Operations that ran since the name was chosen (another create of the same name)
          // may have taken it: choose again. Another program may still take the name while the
          // file is written and synced; the file then takes the next free one and never
          // replaces theirs, and everything that follows names the file where it really is.
          auto written = DocumentManager::shared().files().writeToFreeName(
              platform::FileManager::defaultManager().isReachable(chosen) ? uniqueURL(base, extension) : chosen, data,
              freeNamesAfter(base, extension));
          if (!written) {
            platform::log::out(kWriteFailure + written.error().description);
            if (completion) completion(written.error());
            return;
          }
          const fs::path target = *written;
          hideExtension(target, kWriteFailure);
          if (!inCloud) postOnMain(kNewDocNotification, {{kUrlKey, target}});
          // The announcement is queued on main before the completion can run.
          DocumentQueue::shared().addOperation([target, completion = std::move(completion)] {
            if (completion) completion(target);
          });
        });
  });
}

platform::Error importNotRead(const fs::path& file, std::optional<platform::Error> why) {
  return platform::Error{kImportErrorDomain, kImportNotRead, "Could not take in " + file.string(),
                         why ? std::make_shared<const platform::Error>(std::move(*why)) : nullptr};
}

void DocumentManager::duplicateDocument(const fs::path& source, bool inCloud, const UrlCompletion& completion) {
  duplicate(source, inCloud, [&completion](platform::Result<fs::path> copied) {
    if (!completion) return;
    if (copied) {
      completion(std::move(*copied));
    } else {
      completion(std::nullopt);
    }
  });
}

void DocumentManager::duplicate(const fs::path& source, bool inCloud, const ImportCompletion& completion) {
  auto folder = documentsDirectory(inCloud);
  if (!folder) {
    if (completion) completion(platform::fileError(ENOENT, "No documents folder for", source.filename()));
    return;
  }
  const fs::path base = *folder / source.stem();
  const std::string extension = targetExtension(source, inCloud);
  const fs::path target = uniqueURL(base, extension);
  // The copy holds what a write of the source still on its way leaves.
  waitForWritesUnderWay(source);
  bool called = false;
  platform::FileCoordinator coordinator;
  auto refused = coordinator.coordinateReadingWriting(
      source, 0, target, 0, [&](const fs::path& reading, const fs::path& writing) {
        // Copied beside the name and then placed: a file another program puts under the name
        // meanwhile stays, and the copy takes the next free name.
        auto copied =
            files().copyToFreeName(reading, writing, freeNamesAfter(base, extension));
        called = true;
        if (!copied) {
          platform::log::out(kCopyFailure + copied.error().description);
          if (completion) completion(copied.error());
          return;
        }
        hideExtension(*copied, kCopyFailure);
        if (!inCloud) postOnMain(kNewDocNotification, {{kUrlKey, *copied}});
        if (completion) completion(*copied);
      });
  if (refused && !called && completion) completion(*refused);
}

void DocumentManager::copyDocumentIntoStorage(const fs::path& source, UrlCompletion completion) {
  const bool inCloud = CloudManager::isCloudEnabled();
  queue().addOperation([this, source, inCloud, completion = std::move(completion)] {
    duplicateDocument(source, inCloud, completion);
  });
}

void DocumentManager::importDocument(const fs::path& source, ImportCompletion completion) {
  const bool inCloud = CloudManager::isCloudEnabled();
  queue().addOperation([this, source, inCloud, completion = std::move(completion)] {
    // A file that would not open is not taken in: in the list it could only ever fail to open.
    if (auto model = readDocumentFile(source); !model) {
      const std::string why = model.error().description.empty() ? "not a document it can read" : model.error().description;
      platform::log::out(kUnreadableDocument + source.string() + ": " + why);
      if (completion) completion(importNotRead(source, model.error()));
      return;
    }
    duplicate(source, inCloud, completion);
  });
}

void DocumentManager::renameDocument(const fs::path& source, const std::string& newName, bool inCloud) {
  if (!isValidDocumentName(newName)) {
    platform::log::out(kInvalidName);
    return;
  }
  auto folder = documentsDirectory(inCloud);
  if (!folder) return;
  waitForWritesUnderWay(source);
  const fs::path target = uniqueURL(*folder / newName, extensionOf(source));
  platform::FileCoordinator coordinator;
  coordinator.coordinate(
      {platform::FileAccessIntent::readingIntent(source),
       platform::FileAccessIntent::writingIntent(target, platform::kWritingForMoving)},
      documentQueue(), [source, target, inCloud](std::optional<platform::Error> error) {
        // On the document queue, a later operation than the one that asked. Presenters of the
        // source (an open document) learn the new path from the coordination.
        if (error) return;
        auto moved = platform::FileManager::defaultManager().moveItem(source, target);
        if (!moved) {
          platform::log::out(kCopyFailure + moved.error().description);
          return;
        }
        hideExtension(target, kCopyFailure);
        if (!inCloud) postOnMain(kRenDocNotification, {{kSourceKey, source}, {kDestKey, target}});
      });
}

DeleteOutcome DocumentManager::deleteDocument(const fs::path& url, bool inCloud) {
  waitForWritesUnderWay(url);
  auto& files = platform::FileManager::defaultManager();
  // Asked before the presenters are told of a deletion: a document kept for want of a trash stays
  // open as it was.
  if (files.fileExists(url) && !files.canTrashItem(url)) return DeleteOutcome::noTrash;
  DeleteOutcome outcome = DeleteOutcome::failed;
  platform::FileCoordinator coordinator;
  // A presenter's refusal is not looked at: the platform deletes after asking.
  (void)coordinator.coordinateWriting(url, platform::kWritingForDeleting, [&](const fs::path& path) {
    // Into the trash, from which the desktop's file manager puts it back after a slip.
    auto trashed = files.trashItem(path);
    if (!trashed) {
      if (trashed.error().domain == platform::kFileErrorDomain && trashed.error().code == ENOTSUP) {
        outcome = DeleteOutcome::noTrash;
      } else {
        platform::log::out(kRemoveFailure + trashed.error().description);
      }
      return;
    }
    outcome = DeleteOutcome::trashed;
    if (!inCloud) postOnMain(kDelDocNotification, {{kUrlKey, path}});
  });
  return outcome;
}

void DocumentManager::deleteDocumentPermanently(const fs::path& url, bool inCloud) {
  waitForWritesUnderWay(url);
  platform::FileCoordinator coordinator;
  (void)coordinator.coordinateWriting(url, platform::kWritingForDeleting, [&](const fs::path& path) {
    auto removed = platform::FileManager::defaultManager().removeItem(path);
    if (!removed) {
      platform::log::out(kRemoveFailure + removed.error().description);
      return;
    }
    if (!inCloud) postOnMain(kDelDocNotification, {{kUrlKey, path}});
  });
}

void DocumentManager::moveDocumentToCloud(const fs::path& source) {
  auto folder = documentsDirectory(true);
  if (!folder) return;
  waitForWritesUnderWay(source);
  const fs::path target = uniqueURL(*folder / source.stem(), targetExtension(source, true));
  // The account's move is itself a coordinated write for moving.
  auto moved = platform::cloud::Account::shared().setUbiquitous(true, source, target);
  if (!moved) {
    platform::log::out(kMoveToCloudFailure + moved.error().description);
    return;
  }
  postOnMain(kDelDocNotification, {{kUrlKey, source}});
}

void DocumentManager::moveDocumentsToCloud(const std::vector<fs::path>& sources) {
  for (const auto& source : sources) {
    queue().addOperation([this, source] { moveDocumentToCloud(source); });
  }
}

void DocumentManager::importImage(const fs::path& url, ImportCompletion completion) {
  std::shared_ptr<vl::Canvas> canvas;
  if (lowercased(extensionOf(url)) == "psd") {
    canvas = vl::PSDSerializer::canvasWithURL(url);
    if (!canvas) platform::log::system(kNoPSDCanvas);
  } else {
    canvas = vl::Canvas::initWithContentsOfURL(url);
    if (!canvas) platform::log::system(kNoCanvasFromURL);
  }
  auto model = canvas ? makeDocumentModel(std::move(canvas)) : nullptr;
  auto data = model ? vl::NSerializer::archivedDataWithCanvasModel(*model) : std::nullopt;
  if (!data) {
    if (completion) completion(importNotRead(url));
    return;
  }
  enqueueNewDocumentWrite(std::move(*data), url.stem().string(), DocumentFormat::image, std::move(completion));
}

void DocumentManager::importAnimatedImage(const fs::path& url, AnimatedImporter importer, ImportCompletion completion) {
  const bool animated = importer == AnimatedImporter::gif ? vl::GifImporter::isFileAnimatedAtURL(url)
                                                          : vl::PNGImporter::isFileAtURLAnimated(url);
  if (!animated) {
    importImage(url, std::move(completion));
    return;
  }
  auto bytes = platform::FileManager::defaultManager().readFile(url, kMaxAnimatedFileBytes);
  if (!bytes) {
    if (completion) completion(importNotRead(url, bytes.error()));
    return;
  }
  auto animation = vl::Animation::initWithFrames({});
  const bool imported = importer == AnimatedImporter::gif ? animation->importFramesFromAnimatedGIFData(*bytes)
                                                          : animation->importFramesFromAnimatedPNGData(*bytes);
  // Thumbnails, the editor and export all need a frame: a damaged file makes no document.
  if (!imported || animation->countOfFrames() < 1) {
    platform::log::system(kNoAnimationFromURL);
    if (completion) completion(importNotRead(url));
    return;
  }
  auto model = makeDocumentModel(std::move(animation));
  auto data = model ? vl::NSerializer::archivedDataWithAnimationModel(*model) : std::nullopt;
  if (!data) {
    if (completion) completion(importNotRead(url));
    return;
  }
  enqueueNewDocumentWrite(std::move(*data), url.stem().string(), DocumentFormat::animation, std::move(completion));
}

bool DocumentManager::isValidDocumentName(const std::string& name) {
  constexpr const char* kWhiteSpace = " \t\n\r\f\v";
  if (name.find_first_not_of(kWhiteSpace) == std::string::npos) return false;
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return false;
  return name.front() != '.';
}

std::shared_ptr<vl::CanvasDocumentModel> DocumentManager::makeDocumentModel(std::shared_ptr<vl::Canvas> canvas) {
  return vl::CanvasDocumentModel::initWithExportInfo(vl::ImageExportInfo{}, vl::SlashyBackground::init(), nullptr,
                                                     vl::MonotoneBackground::init(), nullptr, vl::Grid{},
                                                     std::move(canvas));
}

std::shared_ptr<vl::AnimationDocumentModel> DocumentManager::makeDocumentModel(
    std::shared_ptr<vl::Animation> animation) {
  return vl::AnimationDocumentModel::initWithExportInfo(vl::ImageExportInfo{}, vl::SlashyBackground::init(),
                                                        nullptr, vl::MonotoneBackground::init(), nullptr,
                                                        vl::Grid{}, std::move(animation));
}

}  // namespace velto
