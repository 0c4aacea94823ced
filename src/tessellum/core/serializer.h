#pragma once
// Document files: the two document models to and from bytes (the native archive, archive.h).
// Any thread, on models that no other thread changes meanwhile; archiving reads canvases
// through their snapshots, so it is also safe on a share-writer thread while the main thread
// holds the document.
#include <memory>
#include <optional>

#include "tessellum/core/document_model.h"

namespace vl {

class Palette;

class NSerializer {
 public:
  // Null on any fault (truncated, foreign or damaged bytes, another kind of archive).
  static std::shared_ptr<CanvasDocumentModel> unarchiveCanvasFromData(const Data& data);
  static std::shared_ptr<AnimationDocumentModel> unarchiveAnimationFromData(const Data& data);
  // Deterministic: the same model gives the same bytes.
  static std::optional<Data> archivedDataWithCanvasModel(const CanvasDocumentModel& model);
  static std::optional<Data> archivedDataWithAnimationModel(const AnimationDocumentModel& model);

  // Background files and transfers (background_serializer.cpp). The record of one background;
  // whether it is built in is not stored. Main thread or a background executor.
  static std::optional<Data> archivedDataWithBackground(const Background& background);
  // A user background, or null on any fault. With `allowLegacy`, bytes of the older JSON form
  // are read too. Bytes come from other applications: every length and side is bounded.
  static std::shared_ptr<Background> unarchiveBackgroundFromData(const Data& data, bool allowLegacy);

  // Palette files (palettes/palette_serializer.cpp): kind 3 with the name, the system flag and
  // the colours, taken as one consistent state under the palette's lock. Any thread.
  static std::optional<Data> archivedDataWithPalette(const Palette& palette);
  // The palette as stored (system flag included), or null on any fault. With `allowLegacy`,
  // the older JSON form {"name": …, "colors": ["RRGGBBAA", …]} is read too.
  static std::shared_ptr<Palette> unarchivePaletteFromData(const Data& data, bool allowLegacy);
};

}  // namespace vl
