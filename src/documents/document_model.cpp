#include "documents/document_model.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "platform/type_registry.h"
#include "platform/undo_manager.h"
#include "tessellum/core/context.h"
#include "tessellum/core/serializer.h"

namespace velto {

platform::Error makeError(DocumentError error) {
  return platform::Error{kDocumentErrorDomain, static_cast<long>(error), std::string(), nullptr};
}

std::optional<DocumentError> documentError(const platform::Error& error) {
  if (error.domain != kDocumentErrorDomain) return std::nullopt;
  if (error.code < long(DocumentError::cannotRead) || error.code > long(DocumentError::unknownType))
    return std::nullopt;
  return static_cast<DocumentError>(error.code);
}

platform::Result<DocumentModel> readDocumentModel(const platform::Data& bytes, std::string_view typeName,
                                                  const std::shared_ptr<platform::UndoManager>& undoManager) {
  using platform::TypeRegistry;
  if (typeName.empty()) return makeError(DocumentError::unknownType);
  if (TypeRegistry::equal(typeName, platform::types::kVeltoImage)) {
    auto model = vl::NSerializer::unarchiveCanvasFromData(bytes);
    if (!model) return makeError(DocumentError::cannotRead);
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

platform::Result<platform::Data> archiveDocumentModel(const std::optional<DocumentModel>& model) {
  if (!model) return makeError(DocumentError::noModel);
  std::optional<platform::Data> data = std::visit(
      [](const auto& documentModel) -> std::optional<platform::Data> {
        using Model = typename std::decay_t<decltype(documentModel)>::element_type;
        if (!documentModel) return std::nullopt;
        if constexpr (std::is_same_v<Model, vl::CanvasDocumentModel>)
          return vl::NSerializer::archivedDataWithCanvasModel(*documentModel);
        else
          return vl::NSerializer::archivedDataWithAnimationModel(*documentModel);
      },
      *model);
  if (!data) return makeError(DocumentError::cannotArchive);
  return std::move(*data);
}

vl::Size thumbnailSize(vl::Size source, vl::Size box) {
  const double w = source.width, h = source.height;
  if (w == h) return box;
  // Truncated toward zero, but never to an empty side: a 1×1000 strip still shows as 1×220.
  const auto fit = [](double side) { return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::trunc(side))); };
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
          const auto canvases = documentModel->animation()->canvases();
          if (canvases.empty() || !canvases.front()) return nullptr;
          return canvases.front()->createImageRep();
        }
      },
      model);
  if (!source) return nullptr;
  const vl::Size size = thumbnailSize(vl::CGImageGetVeltoSize(*source), box);
  return vl::CGImageCreateWithDrawingHandler(size, [&](vl::Context& context) {
    // Pixel art: every pixel a block of one colour, alpha copied rather than composited.
    context.setInterpolation(vl::Interpolation::None);
    context.setBlendMode(vl::BlendMode::Copy);
    context.drawImage(*source, vl::RectD{0, 0, double(size.width), double(size.height)});
  });
}

}  // namespace velto
