#include "ui/qt_run_loop_driver.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace ui {

void QtRunLoopDriver::post(std::function<void()> task) {
  // A worker may have taken this driver from the main queue just before the host put it aside:
  // the host closes it before the application goes, and the lock keeps that from happening while
  // the task is being posted into the application's event list.
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // The application object receives the queued calls; it is made before the driver is installed
  // and outlives every window.
  QObject* context = QCoreApplication::instance();
  if (context == nullptr) return;
  // Queued calls to one receiver from one thread are delivered in posting order (FIFO).
  QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

void QtRunLoopDriver::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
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
