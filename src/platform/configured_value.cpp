#include "platform/configured_value.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/log.h"
#include "platform/user_defaults.h"

namespace platform {

namespace {
bool blank(const std::string& value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}
}  // namespace

std::optional<std::string> configuredValue(const char* variable, const std::string& defaultsKey) {
  if (const char* value = std::getenv(variable); value != nullptr && !blank(value)) return std::string(value);
  if (auto value = UserDefaults::standard().string(defaultsKey); value && !blank(*value)) return value;
  return std::nullopt;
}

std::chrono::milliseconds configuredSeconds(const char* variable, const std::string& defaultsKey,
                                            std::chrono::milliseconds fallback) {
  if (const auto setting = configuredValue(variable, defaultsKey)) {
    char* end = nullptr;
    const double seconds = std::strtod(setting->c_str(), &end);
    constexpr double kLongestSeconds = 24 * 60 * 60;
    if (end != setting->c_str() && *end == '\0' && seconds > 0 && seconds <= kLongestSeconds)
      return std::chrono::milliseconds{static_cast<long long>(seconds * 1000)};
    log::system(std::string(variable) + " is not a number of seconds up to a day: \"" + *setting + "\"",
                log::kLevelWarning);
  }
  return fallback;
}

}  // namespace platform
