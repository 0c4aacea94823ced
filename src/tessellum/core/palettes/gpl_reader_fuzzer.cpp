// Fuzz target: GIMP palette files from other applications never fault and round-trip through the writer.
#include "tessellum/core/palettes/reader_round_trip_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vl::fuzzing::readerRoundTrip<vl::GPLReader, vl::GPLWriter>(data, size);
}
