#include "platform/configured_value.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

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
    // Read with a point for the decimals whatever the locale (Qt sets the environment's).
    double seconds = 0;
    const char* first = setting->data();
    const char* last = first + setting->size();
    const auto [stop, error] = std::from_chars(first, last, seconds, std::chars_format::general);
    constexpr double kLongestSeconds = 24 * 60 * 60;
    if (error == std::errc() && stop == last && seconds > 0 && seconds <= kLongestSeconds) {
      // A positive setting never rounds down to no delay at all.
      return std::max(std::chrono::milliseconds{1},
                      std::chrono::milliseconds{static_cast<long long>(std::ceil(seconds * 1000))});
    }
    log::system(std::string(variable) + " is not a number of seconds up to a day: \"" + *setting + "\"",
                log::kLevelWarning);
  }
  return fallback;
}

}  // namespace platform
