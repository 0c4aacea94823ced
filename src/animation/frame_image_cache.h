#pragma once
// The preview's frame pictures, composited once and kept: a frame change then costs a lookup
// instead of compositing every layer again. An entry serves only the same canvas object at the
// same change generation, so an edit, an undo or a reverted document (new canvases) composite
// anew. Emptied on a memory warning; `reset` drops everything (the animation was replaced). Main
// thread; no Qt.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/cache.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/image.h"

namespace velto {

class FrameImageCache {
 public:
  // The canvas's picture with transparency (`createImageRepWithTransparency(true)`); null for a
  // null canvas or when compositing fails (nothing is kept then).
  std::shared_ptr<const vl::Image> image(const std::shared_ptr<vl::Canvas>& canvas);
  void reset() { entries_.removeAll(); }
  std::size_t count() const { return entries_.count(); }

 private:
  struct Entry {
    std::weak_ptr<const vl::Canvas> canvas;
    std::uint64_t generation = 0;
    std::shared_ptr<const vl::Image> image;
  };
  platform::Cache<const vl::Canvas*, Entry> entries_;
};

}  // namespace velto
