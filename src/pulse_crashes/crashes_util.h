#pragma once
// The crash service's folders in the telemetry data folder, each created on its first use.
#include <string>

namespace tlm {

class CrashesUtil {
 public:
  static constexpr const char* kCrashesDir = "crashes";
  static constexpr const char* kLogBufferDir = "crasheslogbuffer";
  static constexpr const char* kWrapperExceptionsDir = "crasheswrapperexceptions";

  // Any thread. The folder's name; the first call creates it.
  static std::string crashesDir();
  static std::string logBufferDir();
  static std::string wrapperExceptionsDir();
  // The next call of each creates its folder again.
  static void resetDirectory();
};

}  // namespace tlm
