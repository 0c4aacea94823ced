// Fuzz target: the user-defaults file decoder accepts any bytes without fault, and whatever it
// accepts writes back to a file that reads as the same values.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/user_defaults.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto values = platform::defaults::decodeJson(text);
  if (!values) return 0;
  auto again = platform::defaults::decodeJson(platform::defaults::encodeJson(*values));
  if (!again || !(*again == *values)) std::abort();
  return 0;
}
