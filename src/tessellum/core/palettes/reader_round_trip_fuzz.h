#pragma once
// The body the foreign palette readers' fuzz targets share: hostile bytes never fault, and
// whatever a reader accepts its writer writes back to bytes that read again to the same
// colours. Fuzzing only.
#include <cstdint>
#include <cstdlib>

#include "tessellum/core/palettes/palette_formats.h"

namespace vl::fuzzing {

template <typename Reader, typename Writer>
int readerRoundTrip(const std::uint8_t* data, std::size_t size) {
  auto palette = Reader().paletteWithData(Data(data, data + size));
  if (!palette) return 0;
  if (std::size_t(palette->colorCount()) > kMaxPaletteColors) std::abort();
  auto written = Writer().dataForPalette(*palette);
  if (!written) return 0;  // more colours than the writer's format holds
  auto again = Reader().paletteWithData(*written);
  if (!again || again->colors() != palette->colors()) std::abort();
  return 0;
}

}  // namespace vl::fuzzing
