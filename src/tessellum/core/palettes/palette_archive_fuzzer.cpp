// Fuzz target: palette files, read with and without the older JSON form, never fault; whatever
// is accepted archives again to bytes that read back to the same palette.
#include <cstdint>
#include <cstdlib>

#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vl::Data bytes(data, data + size);
  for (const bool allowLegacy : {false, true}) {
    auto palette = vl::NSerializer::unarchivePaletteFromData(bytes, allowLegacy);
    if (!palette) continue;
    auto again = vl::NSerializer::archivedDataWithPalette(*palette);
    if (!again) std::abort();
    auto reread = vl::NSerializer::unarchivePaletteFromData(*again, false);
    if (!reread || reread->colors() != palette->colors() || reread->name() != palette->name() ||
        reread->isSystemPalette() != palette->isSystemPalette()) {
      std::abort();
    }
  }
  return 0;
}
