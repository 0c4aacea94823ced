// Fuzz target: decode takes any bytes without fault (libplist included, behind our shape
// checks), and whatever it accepts that can be written again reads back.
#include <cstdint>
#include <cstdlib>

#include "platform/property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace plist = platform::plist;
  auto value = plist::decode(std::span<const std::uint8_t>(data, size));
  if (!value) return 0;
  auto binary = plist::encodeBinary(*value);
  if (binary && !plist::decode(*binary)) std::abort();
  return 0;
}
