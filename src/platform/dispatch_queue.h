#pragma once
// Dispatch queues: serial queues with a thread each, the global concurrent queues sharing one
// worker pool, and (in main_queue.h) the main queue. Blocks are std::function values owned by the
// queue until they run.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace platform {

// Quality of service: picks the lane of the worker pool (highest lane first). It sets no thread
// priority.
enum class QoS { background, utility, defaultQoS, userInitiated, userInteractive };
constexpr int kQoSCount = 5;

// Cancels one delayed block. Copies share the same block; dropping every copy does not cancel.
class CancelHandle {
 public:
  CancelHandle() = default;

  // Any thread. Once cancel() returns the block does not start (one already running finishes).
  void cancel();
  bool isCancelled() const;
  // True for a handle that refers to a block (default-constructed handles refer to none).
  bool valid() const { return state_ != nullptr; }

  struct State;
  explicit CancelHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  using Block = std::function<void()>;

  virtual ~DispatchQueue() = default;
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  // Any thread. Queues `block` and returns at once.
  virtual void async(Block block) = 0;
  // Any thread. Runs `block` on this queue and returns when it has run. Called from a block that
  // this queue is already running (directly, or through a chain of sync calls that started on
  // it) it runs the block inline instead of deadlocking.
  virtual void sync(Block block) = 0;
  // Any thread. Queues `block` once `delay` has passed on Clock::shared(); a zero or negative
  // delay queues it at once.
  CancelHandle after(Duration delay, Block block);
  // Same, with a wall-clock or leeway deadline.
  CancelHandle afterDeadline(const Deadline& deadline, Block block);

  // True while the calling thread runs a block of this queue, including blocks reached through
  // sync calls from such a block (the queue is blocked on this thread, so running inline is
  // safe).
  virtual bool isCurrent() const;

  const std::string& label() const { return label_; }

  // A new serial queue with its own thread: blocks run one at a time in the order they were
  // queued. Blocks still queued when the last reference goes are run before the thread ends.
  static std::shared_ptr<DispatchQueue> createSerial(std::string label, QoS qos = QoS::defaultQoS);
  // The concurrent queue of one QoS lane of the shared worker pool.
  static std::shared_ptr<DispatchQueue> global(QoS qos = QoS::defaultQoS);
  // The main queue (see main_queue.h).
  static std::shared_ptr<DispatchQueue> main();

  // Workers of the shared pool: max(2, cores).
  static int poolWidth();

 protected:
  explicit DispatchQueue(std::string label) : label_(std::move(label)) {}

 private:
  std::string label_;
};

// Waits at most `timeout` (real time) for `block` to run on `queue`. Returns true if it ran in
// time. On false the block stays queued and still runs later, so it must own everything it
// touches (capture by value or shared_ptr, never references into the caller's frame).
bool dispatchSyncWithTimeout(const std::shared_ptr<DispatchQueue>& queue, Duration timeout,
                             DispatchQueue::Block block);

}  // namespace platform
