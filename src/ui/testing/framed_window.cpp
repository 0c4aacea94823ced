// A top-level window that takes its launch frame and keeps it as the program's main window does,
// run by the window frame tests on a display of their own, with or without a window manager.
//   ui_framed_window [X Y WIDTH HEIGHT]
// With a frame, that frame is first kept in the data root's user defaults (VELTO_HOME), as an
// earlier launch would have left it. The window then shows and stays until the process is ended.
#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "ui/window_frame.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  constexpr const char* kKey = "WindowFrame";
  if (argc == 5) {
    ui::writeWindowFrame(kKey, {QRect(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4])), false});
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: ui_framed_window [X Y WIDTH HEIGHT]\n");
    return 2;
  }
  QWidget window;
  window.setWindowTitle("Framed window");
  ui::keepWindowFrame(window, kKey, QSize(1024, 768));
  window.show();
  return application.exec();
}
