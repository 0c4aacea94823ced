#pragma once
// Tracks a set of pending tasks: enter() before each, leave() after; wait() blocks (real time)
// and notify() queues a block until the count is back to zero. Copies share one group, so a block
// may keep the group alive by capturing a copy.
#include <memory>

#include "platform/dispatch_queue.h"

namespace platform {

class DispatchGroup {
 public:
  DispatchGroup();

  // Any thread.
  void enter();
  // Any thread. A leave() without a matching enter() is ignored, so the count never goes
  // negative and no notify fires early.
  void leave();
  // Queues `block` on `queue` (with enter/leave around it).
  void async(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Block block);

  // Blocks until the count is zero.
  void wait();
  // Returns false if `timeout` passed first.
  bool waitFor(Duration timeout);
  // Queues `block` on `queue` once the count is zero (at once if it is zero now). Each notify
  // fires once.
  void notify(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Block block);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
