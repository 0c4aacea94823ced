/*
 * Reads deployment settings from the environment first and the user defaults second, and turns
 * settings given in seconds into millisecond spans checked against bounds that each caller
 * supplies. secondsSetting only parses and checks. secondsOr adds the fallback and the warning
 * that names the variable. configuredSeconds and environmentSeconds both go through secondsOr and
 * differ only in whether the user defaults are consulted.
 */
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

// An empty string counts as blank because all_of over no characters is true. The cast to unsigned
// char keeps isspace defined for bytes above 0x7F.
bool blank(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// A bound as the warning says it: "6", "0.5".
std::string secondsNumber(std::chrono::milliseconds span) {
  const long long ms = span.count();
  // Whole seconds print with no point, so 6000 ms gives "6".
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  // Adding 1000 and dropping the first digit keeps the leading zeros: 1050 ms gives "1050", then
  // "050", which is trimmed to "05", giving "1.05". Likewise 500 ms gives "0.5".
  std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
  while (fraction.back() == '0') fraction.pop_back();
  return std::to_string(ms / 1000) + "." + fraction;
}

// The setting's value, or the warning naming `variable` and `fallback`.
std::chrono::milliseconds secondsOr(const char* variable, const std::optional<std::string>& setting,
                                    std::chrono::milliseconds fallback, const SecondsBounds& bounds) {
  if (!setting) return fallback;
  if (const auto seconds = secondsSetting(*setting, bounds)) return *seconds;
  // With the default 1 ms floor and fractions allowed, the warning says "above 0", because
  // secondsSetting already turns any positive number into at least 1 ms. With bounds {6s, 24h,
  // whole} it says "whole number of seconds from 6 up to 86400".
  const std::string least = bounds.least <= std::chrono::milliseconds{1} && !bounds.whole
                                ? std::string("above 0")
                                : "from " + secondsNumber(bounds.least);
  log::system(std::string(variable) + " is not a " + (bounds.whole ? "whole " : "") + "number of seconds " + least +
                  " up to " + secondsNumber(bounds.most) + ": \"" + *setting + "\"",
              log::kLevelWarning);
  return fallback;
}

}  // namespace

std::optional<std::string> configuredValue(const char* variable, const std::string& defaultsKey) {
  // A set but blank variable falls through to the user defaults instead of hiding them.
  if (const char* value = std::getenv(variable); value != nullptr && !blank(value)) return std::string(value);
  if (auto value = UserDefaults::standard().string(defaultsKey); value && !blank(*value)) return value;
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> secondsSetting(std::string_view text, const SecondsBounds& bounds) {
  double seconds = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars reads with a point whatever the locale.
  const auto [stop, error] = std::from_chars(first, last, seconds, std::chars_format::general);
  // A stop short of the end rejects trailing text: "5s" stops at 's', and "0,5" stops at the comma
  // in every locale. "nan" and "inf" parse, but isfinite rejects them.
  if (error != std::errc() || stop != last || !std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  // "7.5" fails a whole-seconds bound, while "1e1" reads as 10 and passes.
  if (bounds.whole && seconds != std::floor(seconds)) return std::nullopt;
  // Compared before the conversion, which a huge number would overflow.
  constexpr double kMillisecondsPerSecond = 1000;
  // "99999999999" is about 1e14 ms, which is over a day, so it is rejected here while it is still
  // a double, before any cast to an integer.
  if (seconds * kMillisecondsPerSecond > double(bounds.most.count())) return std::nullopt;
  const std::chrono::milliseconds span{
      std::max(1LL, static_cast<long long>(std::ceil(seconds * kMillisecondsPerSecond)))};
  // The lower bound is checked after rounding, so with least at 6s, "5" becomes 5000 ms and is
  // refused.
  if (span < bounds.least || span > bounds.most) return std::nullopt;
  return span;
}

std::chrono::milliseconds configuredSeconds(const char* variable, const std::string& defaultsKey,
                                            std::chrono::milliseconds fallback, const SecondsBounds& bounds) {
  return secondsOr(variable, configuredValue(variable, defaultsKey), fallback, bounds);
}

std::chrono::milliseconds environmentSeconds(const char* variable, std::chrono::milliseconds fallback,
                                             const SecondsBounds& bounds) {
  const char* value = std::getenv(variable);
  // A blank or unset variable returns the fallback without a warning, and the user defaults are
  // never read.
  if (value == nullptr || blank(value)) return fallback;
  return secondsOr(variable, std::string(value), fallback, bounds);
}

}  // namespace platform
