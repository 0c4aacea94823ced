/*
 * Runs operations through dispatch queues. addOperation marks an operation queued and appends it
 * to waiting_; pump moves operations from waiting_ to executing_ while the limit allows and posts
 * each one to a target queue; execute runs it with the thread's current queue set, then pumps
 * again. The target is the fixed main queue, a serial queue made on first need when the effective
 * limit is 1, or otherwise the global lane of the QoS. Each Operation guards its stage, cancel
 * flag and completion with its own mutex, and the queue's mutex guards its lists, counters and
 * suspension.
 */
#include "platform/operation_queue.h"

#include "platform/main_queue.h"

namespace platform {

namespace {
// Set only while execute runs an operation on this thread, and saved and restored around it.
thread_local OperationQueue* tCurrentQueue = nullptr;
}

// ---- Operation ----

void Operation::cancel() {
  std::lock_guard lock(mutex_);
  // A cancel that arrives after finishing is ignored, so isCancelled on a finished operation tells
  // whether the cancel came in time.
  if (stage_ != Stage::finished) cancelled_ = true;
}

bool Operation::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool Operation::isExecuting() const {
  std::lock_guard lock(mutex_);
  return stage_ == Stage::executing;
}

bool Operation::isFinished() const {
  std::lock_guard lock(mutex_);
  return stage_ == Stage::finished;
}

void Operation::setCompletionBlock(std::function<void()> completion) {
  std::lock_guard lock(mutex_);
  completion_ = std::move(completion);
}

void Operation::waitUntilFinished() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return stage_ == Stage::finished; });
}

void Operation::main() {
  if (body_) body_();
}

void Operation::run() {
  bool skip = false;
  {
    std::lock_guard lock(mutex_);
    skip = cancelled_;
    // The flag is read under the same lock that marks the stage executing. A cancel after this
    // point reaches only a body that polls isCancelled().
    stage_ = Stage::executing;
  }
  if (!skip) main();
  std::function<void()> completion;
  {
    std::lock_guard lock(mutex_);
    stage_ = Stage::finished;
    // The completion is moved out and called after the lock is released, so it can call back into
    // this operation without deadlocking on mutex_.
    completion = std::move(completion_);
    body_ = nullptr;  // release the body's captures once it can no longer run
    finished_.notify_all();
  }
  if (completion) completion();
}

// ---- OperationQueue ----

struct OperationQueueAccess {
  static std::shared_ptr<OperationQueue> make(OperationQueue::Options options,
                                              std::shared_ptr<DispatchQueue> target) {
    return std::shared_ptr<OperationQueue>(new OperationQueue(std::move(options), std::move(target)));
  }
};

OperationQueue::OperationQueue(Options options, std::shared_ptr<DispatchQueue> fixedTarget)
    : name_(std::move(options.name)),
      qos_(options.qos),
      fixedTarget_(std::move(fixedTarget)),
      maxConcurrent_(options.maxConcurrentOperationCount) {}

std::shared_ptr<OperationQueue> OperationQueue::create(Options options) {
  return OperationQueueAccess::make(std::move(options), nullptr);
}

std::shared_ptr<OperationQueue> OperationQueue::main() {
  // Leaked on purpose, like the main queue it runs on.
  static auto* queue = new std::shared_ptr<OperationQueue>(
      OperationQueueAccess::make({"main", 1, QoS::userInteractive}, MainQueue::shared()));
  return *queue;
}

void OperationQueue::resetMainForTesting() {
  auto queue = main();
  std::deque<std::shared_ptr<Operation>> dropped;
  std::vector<std::shared_ptr<Operation>> droppedRunning;
  {
    std::lock_guard lock(queue->mutex_);
    dropped.swap(queue->waiting_);
    droppedRunning.swap(queue->executing_);
    // Dropped running operations never pass through execute, so running_ is zeroed by hand;
    // otherwise the limit check and the idle check would count them forever.
    queue->running_ = 0;
    queue->suspended_ = false;
    queue->idle_.notify_all();
  }
  // The operations are released here, outside the lock.
}

std::shared_ptr<OperationQueue> OperationQueue::current() {
  // The running operation's block holds a reference to its queue, so the queue is alive.
  return tCurrentQueue ? tCurrentQueue->shared_from_this() : nullptr;
}

int OperationQueue::effectiveMaxLocked() const {
  // The main queue runs one at a time whatever maxConcurrent_ says. A limit of 0 or below means
  // the pool width.
  if (fixedTarget_) return 1;
  return maxConcurrent_ > 0 ? maxConcurrent_ : DispatchQueue::poolWidth();
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
  {
    std::lock_guard opLock(operation->mutex_);
    // Only an idle operation is accepted. A second add, to this queue or another, returns without
    // queuing it again.
    if (operation->stage_ != Operation::Stage::idle) return;
    operation->stage_ = Operation::Stage::queued;
  }
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(operation);
  }
  pump();
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void()> body) {
  auto operation = Operation::create(std::move(body));
  addOperation(operation);
  return operation;
}

void OperationQueue::pump() {
  for (;;) {
    std::shared_ptr<Operation> operation;
    std::shared_ptr<DispatchQueue> target;
    {
      std::lock_guard lock(mutex_);
      // Example: with a limit of 3 and 3 running, this returns, and the pump at the end of the
      // next execute starts one more.
      if (suspended_ || waiting_.empty() || static_cast<int>(running_) >= effectiveMaxLocked()) return;
      operation = std::move(waiting_.front());
      waiting_.pop_front();
      ++running_;
      executing_.push_back(operation);
      if (fixedTarget_) {
        target = fixedTarget_;
      } else if (effectiveMaxLocked() == 1) {
        if (!serial_) serial_ = DispatchQueue::createSerial(name_.empty() ? "operation-queue" : name_, qos_);
        target = serial_;
      } else {
        target = DispatchQueue::global(qos_);
      }
    }
    // The block holds a reference to the queue until the operation has run; current() relies on
    // this.
    target->async([self = shared_from_this(), operation] { self->execute(operation); });
  }
}

void OperationQueue::execute(const std::shared_ptr<Operation>& operation) {
  OperationQueue* saved = tCurrentQueue;
  tCurrentQueue = this;
  operation->run();
  tCurrentQueue = saved;
  {
    std::lock_guard lock(mutex_);
    --running_;
    std::erase(executing_, operation);
    // Waiters are woken only when nothing is left. The completion block has already run inside
    // operation->run().
    if (running_ == 0 && waiting_.empty()) idle_.notify_all();
  }
  // A slot is now free, so the next waiting operation starts, including any this operation added.
  pump();
}

void OperationQueue::cancelAllOperations() {
  std::deque<std::shared_ptr<Operation>> waiting;
  {
    std::lock_guard lock(mutex_);
    // The list is copied under the lock and cancelled outside it, because cancel takes each
    // operation's own mutex.
    waiting = waiting_;
    waiting.insert(waiting.end(), executing_.begin(), executing_.end());
  }
  for (auto& operation : waiting) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0 && waiting_.empty(); });
}

void OperationQueue::setSuspended(bool suspended) {
  {
    std::lock_guard lock(mutex_);
    suspended_ = suspended;
  }
  if (!suspended) pump();
}

bool OperationQueue::isSuspended() const {
  std::lock_guard lock(mutex_);
  return suspended_;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  {
    std::lock_guard lock(mutex_);
    maxConcurrent_ = count;
  }
  pump();
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(mutex_);
  return maxConcurrent_;
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() + running_;
}

}  // namespace platform
