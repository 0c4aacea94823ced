// Formats whatever the report decoder accepts.
#include <cstddef>
#include <cstdint>

#include "crash_reporter/format/report.h"
#include "crash_reporter/format/text_formatter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto report = crash::Report::createWithData(data, size);
  if (!report.ok()) return 0;
  const crash::ReportTextFormatter formatter(crash::ReportTextFormatiOS, crash::StringEncodingASCII);
  (void)formatter.formatReport(**report);
  return 0;
}
