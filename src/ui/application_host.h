#pragma once
// Runs the application: makes the QApplication, reads the command line, hands launching to the
// application delegate and runs the event loop. `--screenshot FILE` writes a PNG of the window once
// it is first shown and leaves with 0 (1 on failure). GUI thread only.
#include <functional>
#include <memory>

#include "ui/command_line.h"

namespace ui {

class Window;

// What the host tells the application (the application delegate implements it).
class HostDelegate {
 public:
  virtual ~HostDelegate() = default;
  virtual bool willFinishLaunching(const CommandLine& commandLine) { (void)commandLine; return true; }
  // Builds and shows the window.
  virtual bool didFinishLaunching(const CommandLine& commandLine) = 0;
  // A file named on the command line, handed over once launching has finished.
  virtual void openFile(const QUrl& url) { (void)url; }
};

class ApplicationHost {
 public:
  using DelegateFactory = std::function<std::shared_ptr<HostDelegate>()>;
  // Returns the process's exit code. The delegate is made once the QApplication exists and is
  // released before it goes, so the widgets it owns never outlive Qt.
  static int run(int argc, char** argv, const DelegateFactory& makeDelegate);

  // The look every window of the program shares: Fusion, dark palette, the system font.
  static void applyLook();
  // Writes a PNG of `window`; false when it cannot be written.
  static bool writeScreenshot(Window& window, const QString& path);
};

}  // namespace ui
