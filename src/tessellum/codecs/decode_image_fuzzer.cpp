// Feeds arbitrary bytes to the still-image decoders (format chosen by the leading bytes).
#include <cstddef>
#include <cstdint>

#include "tessellum/codecs/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = vl::decodeImageData(data, size);
  if (image && !vl::isValidCanvasSize(image->size())) __builtin_trap();
  return 0;
}
