// Fuzz target: background bytes from other applications, read with and without the older JSON
// form, never fault; whatever is accepted archives again to bytes that read back the same.
#include <cstdint>
#include <cstdlib>

#include "tessellum/core/serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vl::Data bytes(data, data + size);
  for (const bool allowLegacy : {false, true}) {
    auto background = vl::NSerializer::unarchiveBackgroundFromData(bytes, allowLegacy);
    if (!background) continue;
    if (background->isBuiltIn()) std::abort();
    auto again = vl::NSerializer::archivedDataWithBackground(*background);
    if (!again) std::abort();
    auto reread = vl::NSerializer::unarchiveBackgroundFromData(*again, false);
    if (!reread || vl::NSerializer::archivedDataWithBackground(*reread) != again) std::abort();
  }
  return 0;
}
