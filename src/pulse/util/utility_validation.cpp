// Property validation: the limits every log's properties share.
#include <fmt/format.h>

#include "pulse/util/logger.h"
#include "pulse/util/text.h"
#include "pulse/util/utility.h"

namespace tlm {

namespace {

// `text` cut to at most `limit` UTF-16 units when it is longer, after `warn` has logged the cut.
template <typename Warn>
std::string limited(const std::string& text, std::size_t limit, Warn warn) {
  if (utf16Length(text) <= limit) return text;
  warn();
  return truncateUtf16(text, limit);
}

}  // namespace

Properties Utility::validateProperties(const Properties& properties, std::string_view logName,
                                       std::string_view type) {
  Properties valid;
  for (const auto& entry : properties) {
    const std::string& key = entry.first;
    const std::string& value = entry.second;
    if (valid.size() >= kMaxPropertiesPerLog) {
      TLM_LOG_WARNING(kPulseLogTag, fmt::format("{} '{}' : properties cannot contain more than {} items. "
                                                "Skipping other properties.",
                                                type, logName, kMaxPropertiesPerLog));
      break;
    }
    if (key.empty()) {
      TLM_LOG_WARNING(kPulseLogTag, fmt::format("{} '{}' : a property key cannot be null or empty. "
                                                "Property will be skipped.",
                                                type, logName));
      continue;
    }
    // Lengths count UTF-16 units; the cut stops at a character boundary so it never leaves half
    // of a surrogate pair (which would be invalid UTF-8 and break the JSON of the whole batch).
    std::string validKey = limited(key, kMaxPropertyKeyLength, [&] {
      TLM_LOG_WARNING(kPulseLogTag, fmt::format("{} '{}' : property {} : property key length cannot be longer "
                                                "than {} characters. Property key will be truncated.",
                                                type, logName, key, kMaxPropertyKeyLength));
    });
    std::string validValue = limited(value, kMaxPropertyValueLength, [&] {
      TLM_LOG_WARNING(kPulseLogTag, fmt::format("{} '{}' : property '{}' : property value cannot be longer "
                                                "than {} characters. Property value will be truncated.",
                                                type, logName, validKey, kMaxPropertyValueLength));
    });
    valid.insert_or_assign(std::move(validKey), std::move(validValue));
  }
  return valid;
}

}  // namespace tlm
