#pragma once
// A deployment setting: the environment variable when it is set and not blank, then the
// user-defaults string under `defaultsKey` when not blank, else none (the caller's own default).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::string> configuredValue(const char* variable, const std::string& defaultsKey);

// What a setting in seconds may say, each caller keeping its own: from `least` up to `most`, and
// only whole seconds when `whole`. A day at most by default: a longer one would mean never, which
// such a setting is not meant to give.
struct SecondsBounds {
  std::chrono::milliseconds least{1};
  std::chrono::milliseconds most = std::chrono::hours{24};
  bool whole = false;
};

// How every setting in seconds is read: a number with a point for the decimals whatever the
// locale (Qt sets the environment's), an exponent allowed ("90", "0.5", "1e1"); a positive one
// never rounds down to no time at all (a millisecond at least). The span when the text is such a
// number within `bounds`, else none. Any thread.
std::optional<std::chrono::milliseconds> secondsSetting(std::string_view text, const SecondsBounds& bounds = {});

// A delay set the same way as configuredValue, read by secondsSetting: the setting when it fits
// `bounds`, else `fallback`; a setting that does not fit is said on standard error, naming
// `variable`. Any thread.
std::chrono::milliseconds configuredSeconds(const char* variable, const std::string& defaultsKey,
                                            std::chrono::milliseconds fallback, const SecondsBounds& bounds = {});
// The same from the environment alone, for a process that must not touch the data root (the user
// defaults live there). Any thread.
std::chrono::milliseconds environmentSeconds(const char* variable, std::chrono::milliseconds fallback,
                                             const SecondsBounds& bounds = {});

}  // namespace platform
