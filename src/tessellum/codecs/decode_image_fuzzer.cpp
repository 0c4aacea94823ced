// Feeds arbitrary bytes to the still-image decoders (format chosen by the leading bytes).
#include <cstddef>
#include <cstdint>

#include "platform/log.h"
#include "tessellum/codecs/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The TIFF reader logs every complaint about a broken file; millions of inputs need none of them.
  static const bool quiet = [] {
    platform::log::setSink(platform::log::Stream::system, [](const platform::log::Line&) {});
    return true;
  }();
  (void)quiet;
  const auto image = vl::decodeImageData(data, size);
  if (image && !vl::isValidCanvasSize(image->size())) __builtin_trap();
  return 0;
}
