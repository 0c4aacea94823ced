#pragma once
// Internal to the dispatch code: which queues the calling thread holds. A thread holds the queue
// whose block it runs, plus every queue that waits in sync() for that block (passed along from
// the caller), so a sync back into any of them runs inline instead of deadlocking.
#include <functional>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace platform::dispatch_detail {

using HeldQueues = std::vector<const DispatchQueue*>;

// The calling thread's held queues (a copy, to hand to another thread).
HeldQueues heldQueues();
bool holds(const DispatchQueue* queue);
// What a sync call hands to the thread that runs its block: the caller's held queues, plus the
// main queue when the caller is the main thread (which holds it even outside any block).
HeldQueues callerHeldQueues();

// The sync of the queues that run blocks on a thread of their own: inline when the caller holds
// `queue`, otherwise queued with the caller's held queues and waited for.
void syncThroughAsync(DispatchQueue& queue, std::function<void()> block);

// Sets the calling thread's held queues to `held` plus `queue` for its lifetime.
class ScopedHeldQueues {
 public:
  ScopedHeldQueues(HeldQueues held, const DispatchQueue* queue);
  ~ScopedHeldQueues();
  ScopedHeldQueues(const ScopedHeldQueues&) = delete;
  ScopedHeldQueues& operator=(const ScopedHeldQueues&) = delete;

 private:
  HeldQueues saved_;
};

}  // namespace platform::dispatch_detail
