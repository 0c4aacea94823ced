// Feeds arbitrary bytes to the animated GIF importer.
#include <cstddef>
#include <cstdint>

#include "tessellum/core/animation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto animation = vl::Animation::initWithFrames({});
  const bool imported = animation->importFramesFromAnimatedGIFData(vl::Data(data, data + size));
  // Complete or nothing: a refused file leaves no frame behind.
  if (imported != (animation->countOfFrames() > 0)) __builtin_trap();
  for (const auto& cel : animation->frames())
    if (!vl::isValidCanvasSize(cel->canvas()->size())) __builtin_trap();
  return 0;
}
