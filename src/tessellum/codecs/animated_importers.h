#pragma once
// Quick checks of whether a GIF or PNG file holds an animation, made before an import decides
// between a still document and an animation. They read headers only, never pixels; broken or
// foreign bytes count as not animated. Any thread.
#include <filesystem>

#include "tessellum/core/values.h"

namespace vl {

class GifImporter {
 public:
  // True when the GIF holds more than one image (counted without decoding pixels).
  static bool isFileAnimatedAtURL(const std::filesystem::path& path);
  static bool isFileAnimatedWithData(const Data& data);
};

class PNGImporter {
 public:
  // True when an animation-control chunk before the image data announces two frames or more.
  static bool isFileAtURLAnimated(const std::filesystem::path& path);
  static bool isDataAnimated(const Data& data);
};

// The most frames an animated import takes; a file with more is refused whole.
inline constexpr std::int64_t kMaxImportedFrames = 10000;
// The most pixels, over all frames, an animated import holds in memory at once.
inline constexpr std::int64_t kMaxImportedPixels = std::int64_t{1} << 28;

}  // namespace vl
