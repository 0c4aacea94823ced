#include "animation/frame_image_cache.h"

namespace velto {

std::shared_ptr<const vl::Image> FrameImageCache::image(const std::shared_ptr<vl::Canvas>& canvas) {
  if (!canvas) return nullptr;
  // Read before compositing: a change made meanwhile leaves the entry stale, never wrongly fresh.
  const std::uint64_t generation = canvas->changeGeneration();
  if (auto entry = entries_.object(canvas.get())) {
    // The address alone could be a new canvas where a freed one stood.
    if (entry->generation == generation && entry->canvas.lock() == canvas) return entry->image;
  }
  auto image = canvas->createImageRepWithTransparency(true);
  if (image) entries_.set(canvas.get(), Entry{canvas, generation, image});
  return image;
}

}  // namespace velto
