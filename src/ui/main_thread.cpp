/*
 * Posts blocks to the platform's shared main queue, now or after a delay.
 */
#include "ui/main_thread.h"

#include "platform/main_queue.h"

namespace ui {

void runOnMain(std::function<void()> block) { platform::MainQueue::shared()->async(std::move(block)); }

void runOnMainAfter(Seconds delay, std::function<void()> block) {
  // Zero or negative delays post at once rather than through a timer.
  if (delay <= Seconds::zero()) {
    runOnMain(std::move(block));
    return;
  }
  platform::MainQueue::shared()->after(std::chrono::duration_cast<platform::Duration>(delay), std::move(block));
}

}  // namespace ui
