#pragma once
// Benchmarks of the drawing core's views need one offscreen QApplication for the whole binary.

namespace vl::bench {

// Creates the process's QApplication on first use (offscreen); later calls do nothing.
void ensureApplication();

}  // namespace vl::bench
