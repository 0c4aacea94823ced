// Formats whatever the report decoder accepts, in both encodings.
#include <cstddef>
#include <cstdint>

#include "crash_reporter/format/report.h"
#include "crash_reporter/format/text_formatter.h"

// Decodes each fuzz input as a report and, when that succeeds, formats it once in ASCII and once
// in UTF-8, throwing the bytes away; a run fails only if decoding or formatting crashes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto report = crash::Report::createWithData(data, size);
  if (!report.ok()) return 0;
  for (const auto encoding : {crash::StringEncodingASCII, crash::StringEncodingUTF8}) {
    const crash::ReportTextFormatter formatter(crash::ReportTextFormatiOS, encoding);
    (void)formatter.formatReport(**report);
  }
  return 0;
}
