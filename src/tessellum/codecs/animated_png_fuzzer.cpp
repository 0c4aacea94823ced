// Feeds arbitrary bytes to the animated PNG importer and its quick check.
#include <cstddef>
#include <cstdint>

#include "tessellum/codecs/animated_importers.h"
#include "tessellum/core/animation.h"

// The quick check and the full import get the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vl::Data bytes(data, data + size);
  (void)vl::PNGImporter::isDataAnimated(bytes);
  auto animation = vl::Animation::initWithFrames({});
  const bool imported = animation->importFramesFromAnimatedPNGData(bytes);
  // A true result must leave at least one frame and a false one none.
  if (imported != (animation->countOfFrames() > 0)) __builtin_trap();
  for (const auto& cel : animation->frames())
    if (!vl::isValidCanvasSize(cel->canvas()->size())) __builtin_trap();
  return 0;
}
