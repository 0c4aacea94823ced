#pragma once
// The UI layer's benchmarks share one offscreen QApplication for the whole binary.
class QApplication;

namespace ui::bench {

// Creates the process's QApplication on first use (offscreen, animations off).
QApplication& app();

}  // namespace ui::bench
