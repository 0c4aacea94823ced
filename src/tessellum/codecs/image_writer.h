#pragma once
// Still-image export: a canvas document in any of the writer's output types.
#include <cstdint>
#include <optional>

#include "tessellum/codecs/image_type.h"
#include "tessellum/core/document_model.h"

namespace vl {

class ImageWriter {
 public:
  // The composite of the visible layers of a canvasForDrawing() snapshot, enlarged by the integer
  // scale (nearest neighbour) and encoded as the type asks; the native type is the model's archive
  // (scale ignored), Photoshop keeps every layer. None for a scale below 1, an output side above
  // kMaxSide, or any failure (never partial bytes). Share queue or main thread.
  static std::optional<Data> dataForCanvas(const CanvasDocumentModel& model, std::int32_t scale, const ImageType& type);
};

// The image enlarged `scale` times with nearest neighbour; null when a side would pass kMaxSide.
std::shared_ptr<const Image> scaledByRepeating(const Image& image, std::int32_t scale);

}  // namespace vl
