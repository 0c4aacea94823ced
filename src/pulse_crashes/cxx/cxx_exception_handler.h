#pragma once
// Capture of C++ exceptions that nobody catches: the registry of handlers that installs the
// terminate handler, the terminate handler that describes the exception with its throw-site
// frames, the crash service's handler and the language exception that carries the description
// to the crash reporter's uncaught-exception handler.
#include <cstdint>
#include <vector>

#include "platform/language_exception.h"

namespace tlm {

struct CrashesCXXExceptionInfo {
  const void* exception = nullptr;     // the terminate handler's reference to the current exception
  const char* typeName = nullptr;      // mangled type name
  const char* message = nullptr;       // see the terminate handler
  std::uint32_t frameCount = 0;
  const std::uint64_t* frames = nullptr;  // throw-site return addresses, innermost first
};

using CrashesUncaughtCXXExceptionHandler = void (*)(const CrashesCXXExceptionInfo* info);

class CrashesUncaughtCXXExceptionHandlerManager {
 public:
  // Appends the handler; the first one installs the terminate handler. A handler must not call
  // the registry (its lock is not recursive).
  static void addCXXExceptionHandler(CrashesUncaughtCXXExceptionHandler handler);
  // Removes its first occurrence; after the last one the previous terminate handler comes back.
  static void removeCXXExceptionHandler(CrashesUncaughtCXXExceptionHandler handler);
  static std::size_t countCXXExceptionHandler();
};

// A C++ exception described as a language exception: the demangled type name, the message and
// the throw-site frames.
class CrashesCXXExceptionWrapperException : public platform::LanguageException {
 public:
  explicit CrashesCXXExceptionWrapperException(const CrashesCXXExceptionInfo* info);
  std::vector<std::uint64_t> callStackReturnAddresses() const override;
  const CrashesCXXExceptionInfo* info() const { return info_; }

 private:
  const CrashesCXXExceptionInfo* info_;
};

}  // namespace tlm

extern "C" {
[[noreturn]] void tlm_cxx_terminate_handler();
// The crash service's handler: hands the wrapper to the uncaught-exception handler, then aborts.
[[noreturn]] void tlm_report_cxx_exception(const tlm::CrashesCXXExceptionInfo* info);
}

namespace tlm::testing {
// The calling thread's recorded throw (object and frame count), for tests.
struct ThrowRecordView {
  bool present = false;
  const void* object = nullptr;
  std::uint32_t frameCount = 0;
};
ThrowRecordView currentThrowRecord();
// Counts records freed by the key's destructor.
std::size_t freedThrowRecords();
}  // namespace tlm::testing
