#pragma once
// Replays the saved inputs of a fuzz target (seeds and fixed crashers) through its entry point,
// so the normal test run keeps every fuzz finding fixed.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::testing {

using FuzzEntry = int (*)(const std::uint8_t* data, std::size_t size);

// Feeds the empty input and every regular file below `folder` (recursively, in name order) to
// `entry`. A missing folder replays only the empty input.
void replayFuzzInputs(const std::string& folder, FuzzEntry entry);

}  // namespace platform::testing
