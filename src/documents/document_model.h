#pragma once
// A document's content as the application holds it, and its conversions to and from the bytes
// of a document file, through the drawing core's serializer. These functions keep no state and
// run on any thread, on models that no other thread changes meanwhile (the document class, the
// document queue and the thumbnail queue call them).
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "documents/document_format.h"
#include "platform/data.h"
#include "platform/error.h"
#include "platform/result.h"
#include "tessellum/core/document_model.h"
#include "tessellum/core/image.h"

namespace platform {
class UndoManager;
}

namespace velto {

// A canvas (image document) or an animation; its identity is the model's pointer.
using DocumentModel =
    std::variant<std::shared_ptr<vl::CanvasDocumentModel>, std::shared_ptr<vl::AnimationDocumentModel>>;

enum class DocumentError { cannotRead = 0, noModel = 1, cannotArchive = 2, unknownType = 3 };

inline constexpr const char* kDocumentErrorDomain = "Velto.DocumentError";

// Domain kDocumentErrorDomain, the case's value as code, no text.
platform::Error makeError(DocumentError error);
// The case an error bridged by makeError stands for; none for any other error.
std::optional<DocumentError> documentError(const platform::Error& error);

// The model of a document file's bytes. The kind comes from `typeName` alone (compared as type
// identifiers, ignoring case), never from the bytes: the image type reads a canvas model, the
// animation type an animation model; an empty or any other type gives unknownType, bytes the
// serializer refuses give cannotRead. `undoManager` (may be null) is handed to the canvas or the
// animation before anyone can change it.
platform::Result<DocumentModel> readDocumentModel(const platform::Data& bytes, std::string_view typeName,
                                                  const std::shared_ptr<platform::UndoManager>& undoManager);

// The kind of document `bytes` are whole as, for a file named `file`: the kind its extension
// says, else the other (the name may say none: an older build cut a temporary's name short before
// its extension); none when they are no whole document of either kind. Any thread.
std::optional<DocumentFormat> wholeDocumentFormat(const platform::Data& bytes, const std::filesystem::path& file);

// The model of the document file at `path`, read as opening it reads it: the whole file within
// the document's bound (platform::Document::kMaxFileBytes), its kind from the type the registry
// gives its extension, no undo manager. A file that cannot be read fails with the file's error
// (missing, too large); bytes the serializer refuses, or an extension of no document type, as
// readDocumentModel. Any thread; it blocks on the disk and the decoding.
platform::Result<DocumentModel> readDocumentFile(const std::filesystem::path& path);

// The part both kinds of model share; none without a model.
std::shared_ptr<vl::DocumentModelBase> modelBase(const std::optional<DocumentModel>& model);

// The file bytes of a model; noModel without one, cannotArchive when the serializer gives none.
platform::Result<platform::Data> archiveDocumentModel(const std::optional<DocumentModel>& model);

// A model of its own holding what `model` holds committed now, which later changes to `model` do
// not touch: archived on another thread it gives the bytes `model` would have given at this
// moment, without pixels that only show until a gesture or a live preview ends. Cheap:
// the layers' tile tables are immutable and shared, not copied; the backgrounds, which their
// editors change in place, are copied. It has no undo manager and nothing observes it. Main
// thread (or wherever `model` is changed). None when memory runs out.
std::optional<DocumentModel> snapshotDocumentModel(const DocumentModel& model);

// The picture of a document fitted into `box` (aspect kept, each side at least 1 pixel), copied
// pixel for pixel by nearest neighbour with alpha as it is: the canvas's composited layers, or the
// first frame of an animation. Null when there is no picture (an animation without frames) or
// the box is not a valid image size. The caller owns the image.
std::shared_ptr<const vl::Image> documentThumbnail(vl::Size box, const DocumentModel& model);

// The size documentThumbnail gives a `source` picture in `box`.
vl::Size thumbnailSize(vl::Size source, vl::Size box);

}  // namespace velto
