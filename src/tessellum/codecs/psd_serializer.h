#pragma once
// Layered Photoshop documents (version 1, 8 bits per channel), read and written here from the
// published file format. Reading keeps layers with their names, opacity, visibility and blend
// modes; writing stores every layer (hidden ones marked hidden) plus the merged composite.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "tessellum/core/canvas.h"

namespace vl {

class PSDSerializer {
 public:
  // RGB or greyscale documents of 8 bits per channel, with or without transparency; null for other
  // depths or colour modes, a side above kMaxSide, or any fault. Without layer records the merged
  // image becomes the one layer. Document queue (any thread; touches nothing shared).
  static std::shared_ptr<Canvas> canvasWithURL(const std::filesystem::path& path);
  static std::shared_ptr<Canvas> canvasWithData(const std::uint8_t* bytes, std::size_t size);

  // The canvas (read as it is: pass a canvasForDrawing() snapshot when others may edit it) as an
  // RGB document with transparency and PackBits channels; none on failure. Any thread.
  static std::optional<Data> dataWithCanvas(const Canvas& canvas);
};

}  // namespace vl
