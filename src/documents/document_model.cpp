/*
 * Converts document file bytes to and from an in-memory model that is either a canvas or an
 * animation, and derives detached snapshots and thumbnails from such a model. Reading goes from
 * readDocumentFile, which loads the bytes and maps the extension to a type, into
 * readDocumentModel, which picks the unarchiver by type name. wholeDocumentFormat probes the bytes
 * by reading them as each kind in turn. Archiving, snapshots and thumbnails each branch on the
 * variant's alternative at compile time. Failures become platform errors in one domain, and
 * documentError turns them back into cases.
 */
#include "documents/document_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/document.h"
#include "platform/file_manager.h"
#include "platform/type_registry.h"
#include "platform/undo_manager.h"
#include "tessellum/core/context.h"
#include "tessellum/core/serializer.h"

namespace velto {

// The error's code is the case's enum value, and its text is empty, so documentError can recover
// the case from the code alone.
platform::Error makeError(DocumentError error) {
  return platform::Error{kDocumentErrorDomain, static_cast<long>(error), std::string(), nullptr};
}

std::optional<DocumentError> documentError(const platform::Error& error) {
  if (error.domain != kDocumentErrorDomain) return std::nullopt;
  // Only codes from cannotRead through unknownType count, so a code of 4 in this domain gives
  // none; the enum's cases must stay contiguous between those two.
  if (error.code < long(DocumentError::cannotRead) || error.code > long(DocumentError::unknownType))
    return std::nullopt;
  return static_cast<DocumentError>(error.code);
}

platform::Result<DocumentModel> readDocumentModel(const platform::Data& bytes, std::string_view typeName,
                                                  const std::shared_ptr<platform::UndoManager>& undoManager) {
  using platform::TypeRegistry;
  // An empty type is refused before it reaches the registry comparison.
  if (typeName.empty()) return makeError(DocumentError::unknownType);
  if (TypeRegistry::equal(typeName, platform::types::kVeltoImage)) {
    auto model = vl::NSerializer::unarchiveCanvasFromData(bytes);
    if (!model) return makeError(DocumentError::cannotRead);
    // The undo manager is attached before the model is returned, so no change can happen without
    // it.
    model->canvas()->setUndoManager(undoManager);
    return DocumentModel{std::move(model)};
  }
  if (TypeRegistry::equal(typeName, platform::types::kVeltoAnimation)) {
    auto model = vl::NSerializer::unarchiveAnimationFromData(bytes);
    if (!model) return makeError(DocumentError::cannotRead);
    model->animation()->setUndoManager(undoManager);
    return DocumentModel{std::move(model)};
  }
  return makeError(DocumentError::unknownType);
}

// Each probe decodes all the bytes without an undo manager, so an unreadable file costs two full
// decodes; the first kind that reads wins.
std::optional<DocumentFormat> wholeDocumentFormat(const platform::Data& bytes, const std::filesystem::path& file) {
  // The kind the name gives first, then the other.
  const bool animationFirst = isDocumentFile(file) && documentFormatOf(file) == DocumentFormat::animation;
  // For a name that says animation, animation is tried first and then image; for any other name,
  // including one with no document extension, image is tried first.
  for (const DocumentFormat format : animationFirst ? std::array{DocumentFormat::animation, DocumentFormat::image}
                                                    : std::array{DocumentFormat::image, DocumentFormat::animation}) {
    if (readDocumentModel(bytes, documentTypeIdentifier(format), nullptr)) return format;
  }
  return std::nullopt;
}

platform::Result<DocumentModel> readDocumentFile(const std::filesystem::path& path) {
  // The read is bounded by the document's size limit, and a read failure is passed through
  // unchanged rather than mapped to a DocumentError.
  auto bytes = platform::FileManager::defaultManager().readFile(path, platform::Document::kMaxFileBytes);
  if (!bytes) return bytes.error();
  // The type the document class would open it as; an unknown extension is plain data, which
  // readDocumentModel refuses.
  std::string extension = path.extension().string();
  // path::extension keeps the leading dot, which the registry lookup does not expect, so it is
  // dropped here; a path without an extension stays empty.
  if (!extension.empty()) extension.erase(0, 1);
  auto type = platform::TypeRegistry::shared().typeForExtension(extension);
  // An extension the registry does not know falls back to the plain data type, which
  // readDocumentModel reports as unknownType.
  return readDocumentModel(*bytes, type ? type->identifier : std::string(platform::types::kData), nullptr);
}

std::shared_ptr<vl::DocumentModelBase> modelBase(const std::optional<DocumentModel>& model) {
  if (!model) return nullptr;
  // Either alternative converts to the shared base pointer, which refers to the same object as the
  // model.
  return std::visit([](const auto& m) -> std::shared_ptr<vl::DocumentModelBase> { return m; }, *model);
}

platform::Result<platform::Data> archiveDocumentModel(const std::optional<DocumentModel>& model) {
  if (!model) return makeError(DocumentError::noModel);
  std::optional<platform::Data> data = std::visit(
      [](const auto& documentModel) -> std::optional<platform::Data> {
        using Model = typename std::decay_t<decltype(documentModel)>::element_type;
        // A null pointer held in the variant gives no data, which is reported as cannotArchive.
        if (!documentModel) return std::nullopt;
        // The serializer call is chosen at compile time from the alternative's element type.
        if constexpr (std::is_same_v<Model, vl::CanvasDocumentModel>)
          return vl::NSerializer::archivedDataWithCanvasModel(*documentModel);
        else
          return vl::NSerializer::archivedDataWithAnimationModel(*documentModel);
      },
      *model);
  if (!data) return makeError(DocumentError::cannotArchive);
  return std::move(*data);
}

namespace {

// The canvas's layers as committed now, in a canvas of their own: pixels that only show until
// something ends (a filter's live preview, a move being dragged, a live stroke) are left out.
std::shared_ptr<vl::Canvas> detachedCanvas(const vl::Canvas& canvas) { return canvas.committedCopy(); }

// A copy that is written the same: copies are never built in, the original may be.
std::shared_ptr<vl::Background> detachedBackground(const std::shared_ptr<vl::Background>& background) {
  // A null background stays null in the copy, so the snapshot keeps the original's empty slots.
  if (!background) return nullptr;
  auto copy = background->copy();
  // The built-in flag is carried over because copies are never built in, and the archive would
  // otherwise differ from the original's.
  if (copy) copy->setBuiltIn(background->isBuiltIn());
  return copy;
}

}  // namespace

std::optional<DocumentModel> snapshotDocumentModel(const DocumentModel& model) {
  // Only allocation failure is turned into none; any other exception thrown while copying
  // propagates to the caller.
  try {
    return std::visit(
        [](const auto& documentModel) -> std::optional<DocumentModel> {
          using Model = typename std::decay_t<decltype(documentModel)>::element_type;
          if (!documentModel) return std::nullopt;
          // Backgrounds are copied because their editors change them in place, which would
          // otherwise reach the snapshot.
          const auto main = detachedBackground(documentModel->mainBackground());
          const auto alternate = detachedBackground(documentModel->alternateBackground());
          const auto preview = detachedBackground(documentModel->previewBackground());
          const auto window = detachedBackground(documentModel->windowBackground());
          if constexpr (std::is_same_v<Model, vl::CanvasDocumentModel>) {
            // Export info and grid are passed as they are, while the canvas is replaced by its
            // committed copy.
            auto copy = vl::CanvasDocumentModel::initWithExportInfo(documentModel->exportInfo(), main, alternate, preview,
                                                                    window, documentModel->grid(),
                                                                    detachedCanvas(*documentModel->canvas()));
            if (!copy) return std::nullopt;
            return DocumentModel{std::move(copy)};
          } else {
            const auto& animation = *documentModel->animation();
            std::vector<std::shared_ptr<vl::Cel>> frames;
            for (const auto& cel : animation.frames()) {
              auto canvas = detachedCanvas(*cel->canvas());
              // If any frame's canvas or cel cannot be built, the whole snapshot fails rather than
              // dropping that frame.
              auto frame = canvas ? vl::Cel::initWithCanvas(std::move(canvas), cel->duration()) : nullptr;
              if (!frame) return std::nullopt;
              // The skipped flag and, below, the loop flag are copied so that the snapshot
              // archives exactly as the animation does.
              frame->basicSetSkipped(cel->isSkipped());
              frames.push_back(std::move(frame));
            }
            auto frozen = vl::Animation::initWithFrames(std::move(frames));
            if (!frozen) return std::nullopt;
            frozen->basicSetShouldLoop(animation.shouldLoop());
            auto copy = vl::AnimationDocumentModel::initWithExportInfo(documentModel->exportInfo(), main, alternate,
                                                                       preview, window, documentModel->grid(), frozen);
            if (!copy) return std::nullopt;
            return DocumentModel{std::move(copy)};
          }
        },
        model);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

vl::Size thumbnailSize(vl::Size source, vl::Size box) {
  const double w = source.width, h = source.height;
  // A square source takes the box exactly as given.
  if (w == h) return box;
  // Truncated toward zero, but never to an empty side: a 1×1000 strip still shows as 1×220.
  const auto fit = [](double side) { return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::trunc(side))); };
  // For example, 100×300 in a 220 box has height 220 and width 220/300×100 = 73.3, truncated to
  // 73; 1×1000 gives 0.22, which is raised to 1.
  if (h > w) return vl::Size{fit(box.height / h * w), box.height};
  return vl::Size{box.width, fit(box.width / w * h)};
}

std::shared_ptr<const vl::Image> documentThumbnail(vl::Size box, const DocumentModel& model) {
  std::shared_ptr<const vl::Image> source = std::visit(
      [](const auto& documentModel) -> std::shared_ptr<const vl::Image> {
        using Model = typename std::decay_t<decltype(documentModel)>::element_type;
        if (!documentModel) return nullptr;
        if constexpr (std::is_same_v<Model, vl::CanvasDocumentModel>) {
          return documentModel->canvas()->createImageRep();
        } else {
          // Only the first frame is drawn; an animation without frames, or one whose first canvas
          // is null, yields no thumbnail.
          const auto canvases = documentModel->animation()->canvases();
          if (canvases.empty() || !canvases.front()) return nullptr;
          return canvases.front()->createImageRep();
        }
      },
      model);
  if (!source) return nullptr;
  // The size comes from the rendered image rather than the model, so the thumbnail matches what
  // createImageRep produced.
  const vl::Size size = thumbnailSize(vl::CGImageGetVeltoSize(*source), box);
  return vl::CGImageCreateWithDrawingHandler(size, [&](vl::Context& context) {
    // Pixel art: every pixel a block of one colour, alpha copied rather than composited.
    context.setInterpolation(vl::Interpolation::None);
    context.setBlendMode(vl::BlendMode::Copy);
    // The destination rectangle covers the whole thumbnail, so the source is stretched to fill it.
    context.drawImage(*source, vl::RectD{0, 0, double(size.width), double(size.height)});
  });
}

}  // namespace velto
