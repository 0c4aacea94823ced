#pragma once
// Binds the platform's main queue to the Qt event loop: every block posted to the main queue, from
// any thread, becomes a queued call on the GUI thread, in posting order.
#include <mutex>

#include "platform/main_queue.h"

namespace ui {

class QtRunLoopDriver final : public platform::RunLoopDriver {
 public:
  // Any thread. Dropped once closed or once the application has gone (nothing runs after the
  // event loop ends).
  void post(std::function<void()> task) override;
  // Any thread. Posts nothing from now on, and returns once a post under way has handed its task
  // over: after this the application may be destroyed while other threads still queue blocks.
  void close();
  // Any thread.
  bool isMainThread() const override;

  // Installs a new driver as the main queue's.
  static std::shared_ptr<QtRunLoopDriver> install();

 private:
  std::mutex mutex_;  // held while a task is handed to the application, and by close()
  bool closed_ = false;
};

}  // namespace ui
