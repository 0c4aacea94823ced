/*
 * Builds the crash reporter's errors. A reporter-domain error carries a code and a description. An
 * OperatingSystem error additionally wraps a POSIX or kernel error as its shared, immutable
 * underlying error. The wrapped error keeps the raw number as its code, with text from strerror
 * for POSIX numbers or from a fixed table for kernel return codes.
 */
#include "crash_reporter/reporter_error.h"

#include <cstring>
#include <memory>

namespace crash {

platform::Error makeReporterError(ReporterError code, std::string description) {
  // The enum's long value becomes the code, and the null last field leaves the error with no
  // underlying error.
  return platform::Error{ReporterErrorDomain, static_cast<long>(code), std::move(description), nullptr};
}

}  // namespace crash

namespace {

// Each listed kernel return code maps to fixed text. Any other value falls to the default "unknown
// error code" text, so every call returns a non-null string.
const char* machErrorText(crash::os::kern_return_t kr) {
  switch (kr) {
    case crash::os::KERN_SUCCESS: return "(os/kern) successful";
    case crash::os::KERN_INVALID_ADDRESS: return "(os/kern) invalid address";
    case crash::os::KERN_PROTECTION_FAILURE: return "(os/kern) protection failure";
    case crash::os::KERN_NO_SPACE: return "(os/kern) no space available";
    case crash::os::KERN_INVALID_ARGUMENT: return "(os/kern) invalid argument";
    case crash::os::KERN_FAILURE: return "(os/kern) failure";
    case crash::os::KERN_RESOURCE_SHORTAGE: return "(os/kern) resource shortage";
    case crash::os::KERN_INVALID_NAME: return "(os/kern) invalid name";
    case crash::os::KERN_INVALID_RIGHT: return "(os/kern) invalid right";
    case crash::os::KERN_INVALID_VALUE: return "(os/kern) invalid value";
    case crash::os::KERN_UREFS_OVERFLOW: return "(os/kern) urefs overflow";
    case crash::os::KERN_NOT_SUPPORTED: return "(os/kern) operation not supported";
    default: return "(os/kern) unknown error code";
  }
}

}  // namespace

// The outer error has code OperatingSystem and the caller's description. The inner one lives in
// the POSIX domain with errnum as its code. For example, errnum ENOENT gives an inner error whose
// code is ENOENT.
platform::Error crash_populate_posix_error(int errnum, std::string description) {
  platform::Error error = crash::makeReporterError(crash::ReporterError::OperatingSystem, std::move(description));
  error.underlying = std::make_shared<const platform::Error>(
      platform::Error{crash::PosixErrorDomain, errnum, std::strerror(errnum), nullptr});
  return error;
}

// Same shape for kernel codes: kr = KERN_INVALID_NAME gives an inner error in the Mach domain with
// code KERN_INVALID_NAME and text "(os/kern) invalid name".
platform::Error crash_populate_mach_error(crash::os::kern_return_t kr, std::string description) {
  platform::Error error = crash::makeReporterError(crash::ReporterError::OperatingSystem, std::move(description));
  error.underlying = std::make_shared<const platform::Error>(
      platform::Error{crash::MachErrorDomain, kr, machErrorText(kr), nullptr});
  return error;
}
