// Feeds arbitrary bytes to the quick check of whether a GIF is animated.
#include <cstddef>
#include <cstdint>

#include "tessellum/codecs/animated_importers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vl::GifImporter::isFileAnimatedWithData(vl::Data(data, data + size));
  return 0;
}
