// Fuzz target: JASC-PAL palette files from other applications never fault, and whatever is accepted writes
// back to bytes that read again to the same colours.
#include <cstdint>
#include <cstdlib>

#include "tessellum/core/palettes/palette_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto palette = vl::OSJASCPALReader().paletteWithData(vl::Data(data, data + size));
  if (!palette) return 0;
  if (std::size_t(palette->colorCount()) > vl::kMaxPaletteColors) std::abort();
  auto written = vl::OSJASCPALWriter().dataForPalette(*palette);
  if (!written) return 0;  // more colours than the writer's format holds
  auto again = vl::OSJASCPALReader().paletteWithData(*written);
  if (!again || again->colors() != palette->colors()) std::abort();
  return 0;
}
