#pragma once
// Operation queues: operations run in the order added, at most maxConcurrentOperationCount at a
// time. With a maximum of 1 a queue has its own thread (a serial queue); otherwise it runs on
// the worker pool lane of its QoS. OperationQueue::main() runs its operations on the main queue.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch_queue.h"

namespace platform {

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation> {
 public:
  explicit Operation(std::function<void()> body = {}) : body_(std::move(body)) {}
  static std::shared_ptr<Operation> create(std::function<void()> body) {
    return std::make_shared<Operation>(std::move(body));
  }
  virtual ~Operation() = default;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Any thread. An operation cancelled before it starts skips its body but still finishes and
  // runs its completion block; a running body can poll isCancelled() to stop early.
  void cancel();
  bool isCancelled() const;
  bool isExecuting() const;
  bool isFinished() const;

  // Runs on the operation's queue right after it finishes (cancelled or not).
  void setCompletionBlock(std::function<void()> completion);
  // Any thread except the operation's own queue. Real-time wait.
  void waitUntilFinished();

 protected:
  // The work; the default runs the body given to the constructor.
  virtual void main();

 private:
  friend class OperationQueue;
  enum class Stage { idle, queued, executing, finished };
  // Runs on the queue's thread: the body unless cancelled, then the completion block.
  void run();

  std::function<void()> body_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  Stage stage_ = Stage::idle;
  bool cancelled_ = false;
  std::function<void()> completion_;
};

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
 public:
  // The width of the worker pool: as many at once as there are workers.
  static constexpr int kDefaultMaxConcurrentOperationCount = -1;

  struct Options {
    std::string name;
    int maxConcurrentOperationCount = kDefaultMaxConcurrentOperationCount;
    QoS qos = QoS::defaultQoS;
  };

  static std::shared_ptr<OperationQueue> create(Options options);
  // Runs its operations one at a time on the main queue.
  static std::shared_ptr<OperationQueue> main();
  // The queue whose operation the calling thread runs, or null.
  static std::shared_ptr<OperationQueue> current();
  // Forgets the operations of main() that are waiting or whose blocks a test's run loop dropped
  // (they would otherwise count as running forever), and resumes it. Main thread, between tests.
  static void resetMainForTesting();

  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // Any thread. Adding an operation that was already added anywhere is ignored.
  void addOperation(const std::shared_ptr<Operation>& operation);
  std::shared_ptr<Operation> addOperation(std::function<void()> body);
  // Any thread. Cancels every operation added and not yet finished.
  void cancelAllOperations();
  // Any thread except this queue's own operations (that would wait for itself). Waits (real
  // time) until every operation added, completion blocks included, has finished.
  void waitUntilAllOperationsAreFinished();

  // Any thread. A suspended queue starts no further operation; running ones go on.
  void setSuspended(bool suspended);
  bool isSuspended() const;
  // Any thread. Takes effect for the operations started from now on.
  void setMaxConcurrentOperationCount(int count);
  int maxConcurrentOperationCount() const;
  // Operations added and not yet finished.
  std::size_t operationCount() const;
  const std::string& name() const { return name_; }

 private:
  OperationQueue(Options options, std::shared_ptr<DispatchQueue> fixedTarget);
  friend struct OperationQueueAccess;

  int effectiveMaxLocked() const;
  // Starts queued operations while the limit allows. Caller holds no lock.
  void pump();
  // Runs on the target queue.
  void execute(const std::shared_ptr<Operation>& operation);

  const std::string name_;
  const QoS qos_;
  const std::shared_ptr<DispatchQueue> fixedTarget_;  // the main queue for main(), else null
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::shared_ptr<Operation>> waiting_;
  std::size_t running_ = 0;
  std::vector<std::shared_ptr<Operation>> executing_;
  bool suspended_ = false;
  int maxConcurrent_;
  std::shared_ptr<DispatchQueue> serial_;  // created when the limit is first 1
};

}  // namespace platform
