#include "ui/qt_run_loop_driver.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace ui {

void QtRunLoopDriver::post(std::function<void()> task) {
  // The application object receives the queued calls; it is made before the driver is installed
  // and outlives every window, so posting only stops with the process's end.
  QObject* context = QCoreApplication::instance();
  if (context == nullptr) return;
  // Queued calls to one receiver from one thread are delivered in posting order (FIFO).
  QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

bool QtRunLoopDriver::isMainThread() const {
  QCoreApplication* application = QCoreApplication::instance();
  return application != nullptr && QThread::currentThread() == application->thread();
}

std::shared_ptr<QtRunLoopDriver> QtRunLoopDriver::install() {
  auto driver = std::make_shared<QtRunLoopDriver>();
  platform::MainQueue::setDriver(driver);
  return driver;
}

}  // namespace ui
