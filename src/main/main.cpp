// The velto executable: starts Qt, binds the main queue to the Qt event loop and shows the main
// window.
#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <QThread>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/main_queue.h"

namespace {

// Runs the main queue's blocks from the Qt event loop: each post becomes one queued call on the
// application object, so main-queue blocks interleave with Qt's own events in order.
class QtRunLoopDriver final : public platform::RunLoopDriver {
 public:
  // Any thread.
  void post(std::function<void()> task) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;  // the application is gone: nothing runs on main any more
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
  }
  // Any thread.
  bool isMainThread() const override {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Velto");
  platform::MainQueue::setDriver(std::make_shared<QtRunLoopDriver>());

  // --quit-when-shown: open the window, then leave once the event loop is running (smoke test).
  bool quitWhenShown = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quit-when-shown") == 0) quitWhenShown = true;
  }

  QMainWindow window;
  window.setWindowTitle("Velto");
  window.resize(1024, 768);
  window.show();
  if (quitWhenShown) {
    // Through the main queue, so the smoke test also proves the queue reaches the event loop.
    platform::MainQueue::shared()->async([] { QApplication::quit(); });
  }
  const int status = QApplication::exec();
  // Blocks queued from now on wait instead of posting to an application about to be destroyed.
  platform::MainQueue::setDriver(nullptr);
  return status;
}
