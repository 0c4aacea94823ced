/*
 * Gives the crash service's folder names, creating each folder through its own once-guard on first
 * request; resetDirectory rearms all three guards so the next request creates the folder again.
 */
#include "pulse_crashes/crashes_util.h"

#include "platform/resettable_once.h"
#include "pulse/util/utility.h"

namespace tlm {

namespace {

// A function-local static, so the guard is built on first use, and that initialization is
// thread-safe.
platform::ResettableOnce& crashesOnce() {
  static platform::ResettableOnce once;
  return once;
}
platform::ResettableOnce& logBufferOnce() {
  static platform::ResettableOnce once;
  return once;
}
platform::ResettableOnce& wrapperExceptionsOnce() {
  static platform::ResettableOnce once;
  return once;
}

// Returns the name even if creating the folder fails.
std::string created(platform::ResettableOnce& once, const char* name) {
  once.call([name] { Utility::createDirectoryForPathComponent(name); });
  return name;
}

}  // namespace

std::string CrashesUtil::crashesDir() { return created(crashesOnce(), kCrashesDir); }
std::string CrashesUtil::logBufferDir() { return created(logBufferOnce(), kLogBufferDir); }
std::string CrashesUtil::wrapperExceptionsDir() { return created(wrapperExceptionsOnce(), kWrapperExceptionsDir); }

void CrashesUtil::resetDirectory() {
  crashesOnce().resetForTesting();
  logBufferOnce().resetForTesting();
  wrapperExceptionsOnce().resetForTesting();
}

}  // namespace tlm
