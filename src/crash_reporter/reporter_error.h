#pragma once
// Errors of the crash reporter's domain.
#include <string>

#include "crash_reporter/os/os.h"
#include "platform/error.h"

namespace crash {

inline constexpr const char* ReporterErrorDomain = "CrashReporterErrorDomain";
// Domains of the operating-system errors the reporter's errors wrap.
inline constexpr const char* PosixErrorDomain = "PosixErrorDomain";
inline constexpr const char* MachErrorDomain = "MachErrorDomain";

enum class ReporterError : long {
  Unknown = 0,
  OperatingSystem = 1,
  CrashReportInvalid = 2,
  ResourceBusy = 3,
};

// An error of the reporter's domain with `code` and `description`.
platform::Error makeReporterError(ReporterError code, std::string description);

}  // namespace crash

// Set-up side: an OperatingSystem error described by `description`, wrapping the POSIX error
// `errnum` (its text from strerror).
platform::Error crash_populate_posix_error(int errnum, std::string description);
// Set-up side: the same for a kernel return code of the OS interface.
platform::Error crash_populate_mach_error(crash::os::kern_return_t kr, std::string description);
