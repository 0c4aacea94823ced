// Fuzz target: decoding any bytes gives a report or an error, never a fault, and a decoded
// report holds at least one thread and one image.
#include <cstdint>
#include <cstdlib>

#include "crash_reporter/format/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto report = crash::Report::createWithData(data, size);
  if (report.ok()) {
    if (report.value()->threads().empty() || report.value()->images().empty()) std::abort();
    (void)report.value()->imageForAddress(0x1000);
  }
  return 0;
}
