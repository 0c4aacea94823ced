#include "documents/velto_document.h"

#include "documents/cloud_manager.h"
#include "documents/document_format.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "platform/container.h"
#include "platform/file_coordinator.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/undo_manager.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "tessellum/core/tools/tool.h"

namespace velto {

namespace {

void fail(platform::Error* out, const platform::Error& error) {
  if (out) *out = error;
}

// What decode made of a file's bytes, for the type it was read as.
struct DecodedModel {
  std::string typeName;
  platform::Result<DocumentModel> model;
};

// The undo manager is the main thread's (made there on first use), so the model decoded without
// one gets it here.
void adoptUndoManager(const DocumentModel& model, const std::shared_ptr<platform::UndoManager>& undoManager) {
  std::visit(
      [&](const auto& documentModel) {
        using Model = typename std::decay_t<decltype(documentModel)>::element_type;
        if (!documentModel) return;
        if constexpr (std::is_same_v<Model, vl::CanvasDocumentModel>)
          documentModel->canvas()->setUndoManager(undoManager);
        else
          documentModel->animation()->setUndoManager(undoManager);
      },
      model);
}

}  // namespace

std::any VeltoDocument::decode(const platform::DocumentContents& contents, const std::string& typeName) {
  const auto* bytes = std::get_if<platform::Data>(&contents);
  if (!bytes) return {};
  return std::make_shared<const DecodedModel>(DecodedModel{typeName, readDocumentModel(*bytes, typeName, nullptr)});
}

bool VeltoDocument::load(const platform::DocumentContents& contents, const std::string& typeName,
                         platform::Error* error) {
  const auto* bytes = std::get_if<platform::Data>(&contents);
  if (!bytes) {
    fail(error, makeError(DocumentError::cannotRead));
    return false;
  }
  // The file queue's result when it was made for the same type (the file may have been renamed
  // in between); otherwise the bytes are read here.
  std::optional<platform::Result<DocumentModel>> decoded;
  if (const auto* made = std::any_cast<std::shared_ptr<const DecodedModel>>(&decodedContents());
      made && *made && (*made)->typeName == typeName)
    decoded.emplace((*made)->model);
  decodedContents().reset();
  if (decoded && *decoded) adoptUndoManager(**decoded, undoManager());
  auto model = decoded ? std::move(*decoded) : readDocumentModel(*bytes, typeName, undoManager());
  if (!model) {
    // The earlier model, if any, stays.
    fail(error, model.error());
    return false;
  }
  model_ = std::move(model).value();
  platform::NotificationCenter::defaultCenter().post(kDidReloadNotification, this);
  return true;
}

std::optional<platform::Data> VeltoDocument::contents(const std::string& typeName, platform::Error* error) {
  auto snapshot = snapshotContents(typeName, error);
  if (!snapshot) return std::nullopt;
  return encode(std::move(*snapshot), typeName, error);
}

std::optional<std::any> VeltoDocument::snapshotContents(const std::string&, platform::Error* error) {
  if (!model_) {
    fail(error, makeError(DocumentError::noModel));
    return std::nullopt;
  }
  auto snapshot = snapshotDocumentModel(*model_);
  if (!snapshot) {
    // Out of memory: the archive could not have been made either.
    fail(error, makeError(DocumentError::cannotArchive));
    return std::nullopt;
  }
  return std::any(std::move(*snapshot));
}

std::optional<platform::Data> VeltoDocument::encode(std::any snapshot, const std::string&, platform::Error* error) {
  auto* model = std::any_cast<DocumentModel>(&snapshot);
  auto data = archiveDocumentModel(model ? std::optional<DocumentModel>(std::move(*model)) : std::nullopt);
  if (!data) {
    fail(error, data.error());
    return std::nullopt;
  }
  return std::move(data).value();
}

void VeltoDocument::commitEditing() {
  if (!model_) return;
  // A gesture under way is ended by the view that runs it, on the platform's notice before this;
  // one still under way here has no view to end it, and its own release commits it.
  if (const auto* image = std::get_if<std::shared_ptr<vl::CanvasDocumentModel>>(&*model_)) {
    if (*image && (*image)->canvas()) vl::endPendingToolState(*(*image)->canvas());
  } else if (const auto& animation = std::get<std::shared_ptr<vl::AnimationDocumentModel>>(*model_);
             animation && animation->animation()) {
    vl::endPendingToolStates(*animation->animation());
  }
}

void VeltoDocument::accommodatePresentedItemDeletion(std::function<void(std::optional<platform::Error>)> done) {
  // The platform's reaction first; its result reaches the caller unchanged. The file can no longer
  // take what the person did since the last save (the platform committed a stroke under way and a
  // text being typed first): the platform has it written elsewhere.
  platform::Document::accommodatePresentedItemDeletion(
      [done = std::move(done)](std::optional<platform::Error> result) {
        if (done) done(std::move(result));
      });
  platform::log::system("Presented item did delete URL");
  // Told once that writing has ended, so that the alert can say where.
  if (isKeepingChanges()) {
    deletionAwaitsCopy_ = true;
    return;
  }
  // Always a later main-queue turn, whichever thread reported the deletion.
  platform::MainQueue::shared()->async([self = shared_from_this()] {
    static_cast<VeltoDocument*>(self.get())->postDeletion();
  });
}

void VeltoDocument::keptChangesDidEnd() {
  if (!deletionAwaitsCopy_) return;
  deletionAwaitsCopy_ = false;
  postDeletion();
}

void VeltoDocument::postDeletion() {
  platform::NotificationCenter::defaultCenter().post(kDeletionNotification, static_cast<const VeltoDocument*>(this));
}

void VeltoDocument::writeKeptChanges(std::any snapshot, std::optional<std::filesystem::path> again,
                                     KeptChangesLanded landed) {
  const std::filesystem::path url = fileURL();
  const std::string name = localizedName() + platform::kRecoveredSuffix;
  const DocumentFormat format = documentFormatOf(url);
  const bool inCloud = CloudManager::isCloudEnabled();
  DocumentQueue::shared().addOperation([snapshot = std::move(snapshot), url, name, format, inCloud,
                                        files = fileManager(), again = std::move(again),
                                        landed = std::move(landed)]() mutable {
    // On the document queue.
    auto* model = std::any_cast<DocumentModel>(&snapshot);
    auto data = archiveDocumentModel(model ? std::optional<DocumentModel>(std::move(*model)) : std::nullopt);
    if (!data) {
      landed(changesNotKept({{url, data.error()}}));
      return;
    }
    auto bytes = std::make_shared<const platform::Data>(std::move(data).value());
    const std::filesystem::path library =
        again      ? again->parent_path()
        : inCloud ? DocumentManager::shared().documentsDirectory(true).value_or(std::filesystem::path())
                  : platform::Container::documents();
    // Where the library cannot take them, the recovery folder of the data root does.
    auto written = [landed, bytes, url, library, files](platform::Result<std::filesystem::path> where) {
      if (where) {
        landed(std::move(where));
        return;
      }
      auto kept = keepInRecoveryFolder(*bytes, url, files);
      if (kept) {
        landed(std::move(kept));
        return;
      }
      landed(changesNotKept({{library, where.error()}, {recoveryFolder(), kept.error()}}));
    };
    if (!again) {
      DocumentManager::shared().enqueueNewDocumentWrite(
          *bytes, name, format, std::function<void(platform::Result<std::filesystem::path>)>(std::move(written)));
      return;
    }
    // Changes made since the last copy: the same file takes them.
    std::optional<platform::Error> failure;
    auto refused = platform::FileCoordinator().coordinateWriting(*again, 0, [&](const std::filesystem::path& path) {
      auto rewritten = files.writeAtomically(path, *bytes);
      if (!rewritten) failure = rewritten.error();
    });
    if (refused) failure = std::move(refused);
    if (failure) {
      written(std::move(*failure));
    } else {
      written(*again);
    }
  });
}

void VeltoDocument::presentedItemDidMove(const std::filesystem::path& newURL) {
  platform::Document::presentedItemDidMove(newURL);
  platform::log::system("Presented item did move to URL: " + newURL.string());
}

}  // namespace velto
