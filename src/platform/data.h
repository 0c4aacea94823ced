#pragma once
#include <cstdint>
#include <vector>

namespace platform {

// A byte buffer (the drawing core's vl::Data aliases it).
using Data = std::vector<std::uint8_t>;

}  // namespace platform
