#pragma once
// Document files: the two document models to and from bytes (the native archive, archive.h).
// Any thread, on models that no other thread changes meanwhile; archiving reads canvases
// through their snapshots, so it is also safe on a share-writer thread while the main thread
// holds the document.
#include <memory>
#include <optional>

#include "tessellum/core/document_model.h"

namespace vl {

class NSerializer {
 public:
  // Null on any fault (truncated, foreign or damaged bytes, another kind of archive).
  static std::shared_ptr<CanvasDocumentModel> unarchiveCanvasFromData(const Data& data);
  static std::shared_ptr<AnimationDocumentModel> unarchiveAnimationFromData(const Data& data);
  // Deterministic: the same model gives the same bytes.
  static std::optional<Data> archivedDataWithCanvasModel(const CanvasDocumentModel& model);
  static std::optional<Data> archivedDataWithAnimationModel(const AnimationDocumentModel& model);
};

}  // namespace vl
