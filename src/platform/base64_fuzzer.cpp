// Fuzz target: both decoders accept any text without fault, and whatever the strict decoder
// accepts encodes back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto strict = platform::base64Decode(text)) {
    if (platform::base64Encode(*strict) != text) std::abort();
  }
  (void)platform::base64DecodeLenient(text);
  return 0;
}
