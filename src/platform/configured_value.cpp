#include "platform/configured_value.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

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

}  // namespace platform
