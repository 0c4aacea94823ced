// Fuzz target: both document unarchivers take any bytes without fault, and whatever they accept
// archives again to bytes that decode to the same archive.
#include <cstdint>
#include <cstdlib>

#include "tessellum/core/serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vl::Data bytes(data, data + size);
  if (auto model = vl::NSerializer::unarchiveCanvasFromData(bytes)) {
    auto again = vl::NSerializer::archivedDataWithCanvasModel(*model);
    if (!again) std::abort();
    auto reread = vl::NSerializer::unarchiveCanvasFromData(*again);
    if (!reread || vl::NSerializer::archivedDataWithCanvasModel(*reread) != again) std::abort();
  }
  if (auto model = vl::NSerializer::unarchiveAnimationFromData(bytes)) {
    auto again = vl::NSerializer::archivedDataWithAnimationModel(*model);
    if (!again) std::abort();
    auto reread = vl::NSerializer::unarchiveAnimationFromData(*again);
    if (!reread || vl::NSerializer::archivedDataWithAnimationModel(*reread) != again) std::abort();
  }
  return 0;
}
