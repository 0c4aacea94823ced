// The velto executable: starts Qt and shows the main window.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Velto");

  // --quit-when-shown: open the window, then leave once the event loop is running (smoke test).
  bool quitWhenShown = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quit-when-shown") == 0) quitWhenShown = true;
  }

  QMainWindow window;
  window.setWindowTitle("Velto");
  window.resize(1024, 768);
  window.show();
  if (quitWhenShown) QTimer::singleShot(0, &app, &QApplication::quit);
  return QApplication::exec();
}
