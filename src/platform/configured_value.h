#pragma once
// A deployment setting: the environment variable when it is set and not blank, then the
// user-defaults string under `defaultsKey` when not blank, else none (the caller's own default).
#include <optional>
#include <string>

namespace platform {

std::optional<std::string> configuredValue(const char* variable, const std::string& defaultsKey);

}  // namespace platform
