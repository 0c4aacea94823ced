/*
 * Keeps one pending count shared by every copy of a group: enter() and leave() change it under the
 * mutex, and the leave() that brings it to zero wakes wait() and waitFor() and queues the stored
 * notify blocks. async() brackets a block with enter() and leave().
 */
#include "platform/dispatch_group.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

struct DispatchGroup::State {
  std::mutex mutex;
  std::condition_variable zero;
  long count = 0;
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchQueue::Block>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
}

void DispatchGroup::leave() {
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchQueue::Block>> ready;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count == 0) return;
    if (--state_->count > 0) return;
    // Taken out under the lock but queued after it is released, so no queue's async runs while the
    // group's mutex is held.
    ready.swap(state_->notifications);
    state_->zero.notify_all();
  }
  for (auto& [queue, block] : ready) queue->async(std::move(block));
}

void DispatchGroup::async(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Block block) {
  enter();
  // The lambda holds a copy of the group, so its State stays alive until leave() runs, even if the
  // caller's group is destroyed.
  queue->async([group = *this, block = std::move(block)]() mutable {
    block();
    group.leave();
  });
}

void DispatchGroup::wait() {
  std::unique_lock lock(state_->mutex);
  state_->zero.wait(lock, [this] { return state_->count == 0; });
}

bool DispatchGroup::waitFor(Duration timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->zero.wait_for(lock, timeout, [this] { return state_->count == 0; });
}

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Block block) {
  {
    std::lock_guard lock(state_->mutex);
    // Checked under the same lock as leave()'s swap, so each notify is either stored before the
    // last leave() takes the list or sees zero and is queued at once.
    if (state_->count > 0) {
      state_->notifications.emplace_back(queue, std::move(block));
      return;
    }
  }
  queue->async(std::move(block));
}

}  // namespace platform
