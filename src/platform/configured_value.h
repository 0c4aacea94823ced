#pragma once
// A deployment setting: the environment variable when it is set and not blank, then the
// user-defaults string under `defaultsKey` when not blank, else none (the caller's own default).
#include <chrono>
#include <optional>
#include <string>

namespace platform {

std::optional<std::string> configuredValue(const char* variable, const std::string& defaultsKey);

// A delay set the same way, in seconds: the setting when it is a positive number of seconds up to
// a day (a longer one would mean never, which such a setting is not meant to give), else
// `fallback`; a setting that is not such a number is said on standard error. Any thread.
std::chrono::milliseconds configuredSeconds(const char* variable, const std::string& defaultsKey,
                                            std::chrono::milliseconds fallback);

}  // namespace platform
