#pragma once
// Binds the platform's main queue to the Qt event loop: every block posted to the main queue, from
// any thread, becomes a queued call on the GUI thread, in posting order.
#include "platform/main_queue.h"

namespace ui {

class QtRunLoopDriver final : public platform::RunLoopDriver {
 public:
  // Any thread. Dropped once the application has gone (nothing runs after the event loop ends).
  void post(std::function<void()> task) override;
  // Any thread.
  bool isMainThread() const override;

  // Installs a new driver as the main queue's.
  static std::shared_ptr<QtRunLoopDriver> install();
};

}  // namespace ui
