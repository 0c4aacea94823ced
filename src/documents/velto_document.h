#pragma once
// The application's document: one native image or animation file while it is open. It turns the
// file's bytes into a DocumentModel and back, gives the document's undo manager to the canvas or
// animation so that every core edit counts as a change, and tells the application when the file
// was reloaded or deleted underneath it. Opening, saving, reverting and coordination are the
// platform document's. Main thread, like the platform document, except decode and encode (the
// file queue).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "documents/document_model.h"
#include "platform/document.h"

namespace velto {

// Posted with the document as object after every successful load, on the thread that ran the
// load (the platform loads on the main thread).
inline constexpr const char* kDidReloadNotification = "didReload";
// Posted with the document as object on the main queue after the platform reports its file
// deleted (or moved where it cannot be followed); the editor closes the document in reaction. A
// document with unsaved changes posts it once the first writing of them has ended (keptChanges,
// keptChangesFailed; later ones post kDocumentKeptChangesNotification only).
inline constexpr const char* kDeletionNotification = "Deletion";

class VeltoDocument : public platform::Document {
 public:
  explicit VeltoDocument(std::filesystem::path fileURL) : platform::Document(std::move(fileURL)) {}

  // Empty until the first successful load; replaced by every later one, never cleared.
  const std::optional<DocumentModel>& model() const { return model_; }

  void accommodatePresentedItemDeletion(std::function<void(std::optional<platform::Error>)> done) override;
  void presentedItemDidMove(const std::filesystem::path& newURL) override;

 protected:
  // The file's bytes are unarchived here, on the file queue, so that a large document does not
  // hold the main thread; load only takes the result and gives it the undo manager.
  std::any decode(const platform::DocumentContents& contents, const std::string& typeName) override;
  bool load(const platform::DocumentContents& contents, const std::string& typeName,
            platform::Error* error) override;
  // The requested type is ignored: the model decides what is written. The bytes of the model as
  // it is now, made here and now.
  std::optional<platform::Data> contents(const std::string& typeName, platform::Error* error) override;
  // What saves use instead: archiving a large document takes far longer than a frame, so a save
  // takes only a snapshot of the model on main (its tiles shared, not copied) and the file queue
  // archives that. noModel without a model; cannotArchive from encode when the serializer
  // gives nothing.
  std::optional<std::any> snapshotContents(const std::string& typeName, platform::Error* error) override;
  std::optional<platform::Data> encode(std::any snapshot, const std::string& typeName,
                                       platform::Error* error) override;
  // What a tool keeps pending on a canvas of the model between gestures (a text being typed) is
  // committed as that tool commits it, so that closing and quitting keep it.
  void commitEditing() override;
  // The unsaved changes of a document whose file went become a new document of the library,
  // "<name> (recovered)" (or go again into the one written before, for changes made since), on
  // the document queue like every new document; where the library cannot take them, into the
  // recovery folder.
  void writeKeptChanges(std::any snapshot, std::optional<std::filesystem::path> again,
                        KeptChangesLanded landed) override;
  // "Deletion" waits for the first writing of the unsaved changes, so that the alert says where.
  void keptChangesDidEnd() override;

 private:
  void postDeletion();

  std::optional<DocumentModel> model_;
  bool deletionAwaitsCopy_ = false;
};

}  // namespace velto
