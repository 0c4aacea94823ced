// Feeds outside text to the telemetry's text utilities: UTF-8 cleaning and UTF-16 cuts, the strict
// ISO-8601 parser, the secret-string parser and JSON pretty printing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/utf8.h"
#include "pulse/util/text.h"
#include "pulse/util/utility.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string clean = tlm::sanitizeUtf8(raw);
  if (!platform::isValidUTF8(clean)) std::abort();
  const std::size_t units = tlm::utf16Length(clean);
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{125}, units}) {
    const std::string cut = tlm::truncateUtf16(clean, limit);
    if (!platform::isValidUTF8(cut) || tlm::utf16Length(cut) > limit) std::abort();
  }
  if (const auto date = tlm::Utility::dateFromISO8601(raw)) {
    if (tlm::Utility::dateToISO8601(*date) != raw) std::abort();
  }
  (void)tlm::Utility::appSecretFrom(raw);
  (void)tlm::Utility::transmissionTargetTokenFrom(raw);
  (void)tlm::Utility::iKeyFromTargetToken(raw);
  const std::string pretty = tlm::Utility::prettyPrintJson(platform::Data(data, data + size));
  if (!platform::isValidUTF8(pretty)) std::abort();
  return 0;
}
