#pragma once
// Holds a serial queue for a test: work put on it after the hold waits until release() (or the
// hold's end), so a test can act between a request and the queue's work for it; on an operation
// queue that runs one operation at a time too, as a disk that does not answer holds it. Test
// helper.
#include <memory>

#include "platform/dispatch_queue.h"
#include "platform/dispatch_semaphore.h"
#include "platform/operation_queue.h"

namespace platform::testing {

class QueueHold {
 public:
  explicit QueueHold(DispatchQueue& queue) : gate_(std::make_shared<DispatchSemaphore>(0)) {
    queue.async([gate = gate_] { gate->wait(); });
  }
  explicit QueueHold(OperationQueue& queue) : gate_(std::make_shared<DispatchSemaphore>(0)) {
    queue.addOperation([gate = gate_] { gate->wait(); });
  }
  ~QueueHold() { release(); }
  QueueHold(const QueueHold&) = delete;
  QueueHold& operator=(const QueueHold&) = delete;

  // Any thread; once.
  void release() {
    if (released_) return;
    released_ = true;
    gate_->signal();
  }

 private:
  std::shared_ptr<DispatchSemaphore> gate_;
  bool released_ = false;
};

}  // namespace platform::testing
