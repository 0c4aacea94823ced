#pragma once
// The extraction step of report decoding, over an already unpacked message. Separate from
// Report::createWithData so tests can hand it messages that no bytes could produce.
#include <memory>

#include "crash_reporter/format/CrashReport.pb-c.h"
#include "crash_reporter/format/report.h"

namespace crash {

class ReportDecoder {
 public:
  // Copies every section of `message` into a new report, in the fixed order of checks; the
  // first failing check ends decoding with its CrashReportInvalid error.
  static platform::Result<std::shared_ptr<const Report>> extract(const Crash__CrashReport& message);
};

}  // namespace crash
