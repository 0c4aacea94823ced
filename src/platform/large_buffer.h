#pragma once
#include <cstddef>

#include "platform/data.h"

namespace platform {

// Makes room for `capacity` bytes in `data` (as reserve does). Room of several megabytes is
// asked to be backed by large pages where the system offers them: filling fresh memory then
// takes a few page faults instead of one per 4 KB (a canvas's pixels run to tens of megabytes,
// and a fault costs microseconds).
void reserveLarge(Data& data, std::size_t capacity);

}  // namespace platform
