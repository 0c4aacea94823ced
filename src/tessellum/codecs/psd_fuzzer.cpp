// Feeds arbitrary bytes to the layered Photoshop reader.
#include <cstddef>
#include <cstdint>

#include "tessellum/codecs/psd_serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto canvas = vl::PSDSerializer::canvasWithData(data, size);
  if (canvas && !canvas->createImageRep()) __builtin_trap();
  return 0;
}
