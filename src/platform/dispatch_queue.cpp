#include "platform/dispatch_queue.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dispatch_context.h"
#include "platform/dispatch_semaphore.h"

namespace platform {

// ---- held queues ----

namespace dispatch_detail {
namespace {
thread_local HeldQueues tHeld;
}

HeldQueues heldQueues() { return tHeld; }

bool holds(const DispatchQueue* queue) { return std::find(tHeld.begin(), tHeld.end(), queue) != tHeld.end(); }

ScopedHeldQueues::ScopedHeldQueues(HeldQueues held, const DispatchQueue* queue) : saved_(std::move(tHeld)) {
  tHeld = std::move(held);
  tHeld.push_back(queue);
}

ScopedHeldQueues::~ScopedHeldQueues() { tHeld = std::move(saved_); }

void syncThroughAsync(DispatchQueue& queue, std::function<void()> block) {
  if (queue.isCurrent()) {
    block();
    return;
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  queue.async([&, held = callerHeldQueues()]() mutable {
    {
      ScopedHeldQueues scope(std::move(held), &queue);
      block();
    }
    // Notified under the lock: the waiter's frame, which owns `cv`, ends as soon as it sees done.
    std::lock_guard lock(mutex);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return done; });
}

}  // namespace dispatch_detail

using dispatch_detail::HeldQueues;
using dispatch_detail::ScopedHeldQueues;

// ---- cancel handles and delayed blocks ----

struct CancelHandle::State {
  std::mutex mutex;
  std::atomic<bool> cancelled{false};
  std::shared_ptr<Clock> clock;  // the clock the deadline waits on, once scheduled
  Clock::TimerId id = 0;
};

void CancelHandle::cancel() {
  if (!state_) return;
  std::shared_ptr<Clock> clock;
  Clock::TimerId id = 0;
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    clock = std::move(state_->clock);
    id = state_->id;
  }
  if (clock) clock->unschedule(id);
}

bool CancelHandle::isCancelled() const { return state_ && state_->cancelled; }

CancelHandle DispatchQueue::after(Duration delay, Block block) {
  if (delay <= Duration::zero()) {
    auto state = std::make_shared<CancelHandle::State>();
    async([state, block = std::move(block)] {
      if (!state->cancelled) block();
    });
    return CancelHandle(state);
  }
  return afterDeadline(Clock::shared()->after(delay), std::move(block));
}

CancelHandle DispatchQueue::afterDeadline(const Deadline& deadline, Block block) {
  auto state = std::make_shared<CancelHandle::State>();
  auto clock = Clock::shared();
  // The pending deadline keeps the queue alive, as a queued block would.
  auto fire = [self = shared_from_this(), state, block = std::move(block)]() mutable {
    if (state->cancelled) return;
    // Runs on the clock's thread: hand the block to the queue, which checks again before running
    // it, since cancel() may come while it waits there.
    self->async([state, block = std::move(block)] {
      if (!state->cancelled) block();
    });
  };
  Clock::TimerId id = clock->schedule(deadline, std::move(fire));
  std::lock_guard lock(state->mutex);
  if (state->cancelled) {
    clock->unschedule(id);
  } else {
    state->clock = std::move(clock);
    state->id = id;
  }
  return CancelHandle(state);
}

bool DispatchQueue::isCurrent() const { return dispatch_detail::holds(this); }

// ---- serial queues ----

namespace {

class SerialQueue final : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label) : DispatchQueue(std::move(label)), impl_(std::make_shared<Impl>()) {
    // The thread shares Impl, so it can finish the queued blocks even after this object is gone.
    thread_ =
        std::thread([impl = impl_, self = static_cast<const DispatchQueue*>(this)] { run(*impl, self); });
  }

  ~SerialQueue() override {
    {
      std::lock_guard lock(impl_->mutex);
      impl_->stopping = true;
    }
    impl_->wake.notify_one();
    // The last reference can go inside one of our own blocks; the thread cannot join itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  void async(Block block) override {
    {
      std::lock_guard lock(impl_->mutex);
      impl_->blocks.push_back(std::move(block));
    }
    impl_->wake.notify_one();
  }

  void sync(Block block) override { dispatch_detail::syncThroughAsync(*this, std::move(block)); }

 private:
  struct Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Block> blocks;
    bool stopping = false;
  };

  // Runs on the queue's own thread until the queue is gone and its blocks are done.
  static void run(Impl& impl, const DispatchQueue* self) {
    ScopedHeldQueues scope({}, self);
    std::unique_lock lock(impl.mutex);
    for (;;) {
      impl.wake.wait(lock, [&] { return impl.stopping || !impl.blocks.empty(); });
      if (impl.blocks.empty()) return;
      Block block = std::move(impl.blocks.front());
      impl.blocks.pop_front();
      lock.unlock();
      block();
      block = nullptr;  // release what the block captured before taking the lock again
      lock.lock();
    }
  }

  std::shared_ptr<Impl> impl_;
  std::thread thread_;
};

// ---- the worker pool and the global queues ----

class WorkerPool {
 public:
  struct Item {
    const DispatchQueue* queue;
    DispatchQueue::Block block;
  };

  WorkerPool() {
    for (int i = 0; i < DispatchQueue::poolWidth(); ++i) std::thread([this] { run(); }).detach();
  }

  void push(QoS qos, Item item) {
    {
      std::lock_guard lock(mutex_);
      lanes_[static_cast<int>(qos)].push_back(std::move(item));
    }
    wake_.notify_one();
  }

 private:
  // Runs on each worker thread for the life of the process: takes the oldest block of the
  // highest non-empty lane.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      auto lane = lanes_.rend();
      wake_.wait(lock, [&] {
        lane = std::find_if(lanes_.rbegin(), lanes_.rend(), [](const auto& l) { return !l.empty(); });
        return lane != lanes_.rend();
      });
      Item item = std::move(lane->front());
      lane->pop_front();
      lock.unlock();
      {
        ScopedHeldQueues scope({}, item.queue);
        item.block();
      }
      item.block = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::array<std::deque<Item>, kQoSCount> lanes_;
};

WorkerPool& pool() {
  // Leaked on purpose: workers run until the process ends.
  static auto* p = new WorkerPool();
  return *p;
}

class GlobalQueue final : public DispatchQueue {
 public:
  GlobalQueue(std::string label, QoS qos) : DispatchQueue(std::move(label)), qos_(qos) {}

  void async(Block block) override { pool().push(qos_, {this, std::move(block)}); }

  // A concurrent queue puts no order on its blocks, so sync runs the block on the caller's
  // thread; waiting for a worker could deadlock when every worker waits too.
  void sync(Block block) override {
    ScopedHeldQueues scope(dispatch_detail::callerHeldQueues(), this);
    block();
  }

 private:
  QoS qos_;
};

}  // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(std::string label, QoS /*qos*/) {
  return std::make_shared<SerialQueue>(std::move(label));
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(QoS qos) {
  static const std::array<std::shared_ptr<DispatchQueue>, kQoSCount>* queues = [] {
    return new std::array<std::shared_ptr<DispatchQueue>, kQoSCount>{
        std::make_shared<GlobalQueue>("global.background", QoS::background),
        std::make_shared<GlobalQueue>("global.utility", QoS::utility),
        std::make_shared<GlobalQueue>("global.default", QoS::defaultQoS),
        std::make_shared<GlobalQueue>("global.userInitiated", QoS::userInitiated),
        std::make_shared<GlobalQueue>("global.userInteractive", QoS::userInteractive),
    };
  }();
  return (*queues)[static_cast<int>(qos)];
}

int DispatchQueue::poolWidth() { return std::max(2, static_cast<int>(std::thread::hardware_concurrency())); }

bool dispatchSyncWithTimeout(const std::shared_ptr<DispatchQueue>& queue, Duration timeout,
                             DispatchQueue::Block block) {
  if (queue->isCurrent()) {
    block();
    return true;
  }
  auto done = std::make_shared<DispatchSemaphore>(0);
  queue->async([done, block = std::move(block)] {
    block();
    done->signal();
  });
  return done->waitFor(timeout);
}

}  // namespace platform
