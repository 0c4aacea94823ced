#pragma once
// Running blocks on the main thread and waiting for a queue with a time-out.
#include <functional>
#include <memory>

#include "platform/dispatch_queue.h"

namespace tlm {

class DispatcherUtil {
 public:
  using Block = std::function<void()>;

  // Any thread. Runs the block at once on the main thread, otherwise puts it on the main queue.
  static void performBlockOnMainThread(Block block);
  static void runBlock(const Block& block);
  // Any thread but `queue`'s own. Puts the block on the queue and waits at most `seconds` (real
  // time) for it to run; true if it ran in time. After a time-out the block still runs later, so
  // it must own what it touches.
  static bool dispatchSyncWithTimeout(double seconds, const std::shared_ptr<platform::DispatchQueue>& queue,
                                      Block block);
};

}  // namespace tlm
