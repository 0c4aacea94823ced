#pragma once
// Runs the application: makes the QApplication with the main queue bound to its event loop, reads
// the command line, backs the platform's general pasteboard with the clipboard, offers the desktop
// services, reports the screen to the device, hands launching to the application delegate, maps
// the windows' state to the application's state and runs the event loop. Files named on the command
// line reach the delegate as open-URL requests after launching, with the command line's open
// options. One instance runs per data root, the process that holds the data root's lock
// (platform::InstanceLock): a later launch hands its shortcut and files to it at the socket it
// wrote there and leaves with 0, or with 1 when it did not take them (they stay where they are);
// one whose instance is quitting waits for its end and runs in its place. SIGTERM and SIGINT quit through the event loop. `--screenshot FILE` writes a PNG
// of the window once it is first shown, at the window's own fixed size and leaving its kept frame
// alone, and leaves with 0 (1 on failure). GUI thread.
#include <functional>
#include <memory>

#include "platform/application.h"
#include "ui/command_line.h"

namespace ui {

class Window;

class ApplicationHost {
 public:
  using DelegateFactory = std::function<std::shared_ptr<platform::ApplicationDelegate>()>;
  // Returns the process's exit code. The delegate is made once the QApplication exists and is
  // released before it goes, so the widgets it owns never outlive Qt.
  static int run(int argc, char** argv, const DelegateFactory& makeDelegate);

  // The look every window of the program shares: Fusion, dark palette, the system font.
  static void applyLook();
  // Tells the platform's device the size of the primary screen in pixels (none without one).
  static void reportScreen();
  // Writes a PNG of `window`; false when it cannot be written.
  static bool writeScreenshot(Window& window, const QString& path);
};

}  // namespace ui
