#pragma once
#include <chrono>

namespace platform {

// A point on the wall clock (can jump; see Clock::wallNow()).
using WallTime = std::chrono::system_clock::time_point;

// Seconds since 1970 as a double, and back: the form dates take in stored values.
inline double secondsSince1970(WallTime t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}
inline WallTime wallTimeFromSecondsSince1970(double seconds) {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace platform
