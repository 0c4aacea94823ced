#pragma once
#include <string_view>

namespace platform {

// Writes every byte to `fd`, retrying short writes and interrupted calls. False (errno set) on
// failure. Any thread; takes no lock and allocates nothing.
bool writeAll(int fd, std::string_view bytes);

}  // namespace platform
