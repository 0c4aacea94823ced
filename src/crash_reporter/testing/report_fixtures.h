#pragma once
// Report fixtures for tests: text-format reports (testdata/*.txtpb) encoded at build time, and
// the same encoding, or protoc's decoding, at run time for table-driven cases.
#include <memory>
#include <string>

#include "crash_reporter/format/report.h"
#include "platform/data.h"

namespace crash::testing {

// The report file built from testdata/<name>.txtpb.
platform::Data readReportFixture(const std::string& name);

// Encodes a text-format crash.CrashReport with protoc and puts the file header in front.
// protoc encodes texts that leave required fields out (it only warns); empty when it refuses
// the text as malformed.
platform::Data encodeReportText(const std::string& text);

// protoc's text decoding of a report file's message (bytes 8 onwards). `ok` tells whether
// protoc exited 0.
std::string decodeReportWithProtoc(const platform::Data& file, bool* ok);

// The thread the report marks as crashed; null when none is.
std::shared_ptr<const ReportThreadInfo> crashedThread(const Report& report);

}  // namespace crash::testing
