#include "ui/main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace ui {

void runOnMain(std::function<void()> block) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
}

void runOnMainAfter(Seconds delay, std::function<void()> block) {
  if (delay <= Seconds::zero()) {
    runOnMain(std::move(block));
    return;
  }
  const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
  QTimer::singleShot(ms, QCoreApplication::instance(), std::move(block));
}

}  // namespace ui
