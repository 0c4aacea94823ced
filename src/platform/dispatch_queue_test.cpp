#include "platform/dispatch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch_group.h"
#include "platform/dispatch_semaphore.h"
#include "platform/resettable_once.h"
#include "platform/testing/virtual_clock.h"
#include "platform/testing/wait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::ScopedVirtualClock;

constexpr auto kDispatchRealWait = platform::testing::kRealTimeLimit;  // a guard against a hang only

// Holds a queue busy until opened.
struct Gate {
  DispatchSemaphore entered{0};
  DispatchSemaphore open{0};
  void block(DispatchQueue& queue) {
    queue.async([this] {
      entered.signal();
      open.wait();
    });
    ASSERT_TRUE(entered.waitFor(kDispatchRealWait));
  }
};

TEST(SerialQueue, ConcurrentProducersKeepFifoOrder) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 250;
  auto queue = DispatchQueue::createSerial("fifo");
  std::mutex ticketMutex;
  int nextTicket = 0;
  std::vector<int> ran;  // touched only on the queue
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kPerProducer; ++i) {
        // The ticket and the async happen under one lock, so ticket order is queueing order.
        std::lock_guard lock(ticketMutex);
        queue->async([&, ticket = nextTicket++] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          ran.push_back(ticket);
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  queue->sync([] {});

  ASSERT_EQ(ran.size(), static_cast<size_t>(kProducers * kPerProducer));
  for (int i = 0; i < static_cast<int>(ran.size()); ++i) ASSERT_EQ(ran[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, ConcurrentSyncFromOtherThreadsRunsOnTheQueueAndWaits) {
  auto queue = DispatchQueue::createSerial("sync");
  std::thread::id queueThread;
  queue->sync([&] { queueThread = std::this_thread::get_id(); });
  ASSERT_NE(queueThread, std::this_thread::get_id());

  std::atomic<int> wrongThread{0};
  std::atomic<int> notCurrent{0};
  int counter = 0;  // touched only on the queue, read after sync returns
  std::vector<std::thread> callers;
  for (int c = 0; c < 3; ++c) {
    callers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        int seen = -1;
        queue->sync([&] {
          if (std::this_thread::get_id() != queueThread) ++wrongThread;
          if (!queue->isCurrent()) ++notCurrent;
          seen = ++counter;
        });
        if (seen < 1) ++wrongThread;  // sync returned before its block ran
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(counter, 300);
  EXPECT_EQ(wrongThread, 0);
  EXPECT_EQ(notCurrent, 0);
  EXPECT_FALSE(queue->isCurrent());
}

TEST(SerialQueue, ConcurrentSyncBackIntoAWaitingQueueRunsInline) {
  auto a = DispatchQueue::createSerial("a");
  auto b = DispatchQueue::createSerial("b");
  std::vector<std::string> steps;
  // a -> b -> a -> a: every inner sync targets a queue that is already waiting on this chain.
  a->sync([&] {
    steps.push_back("a");
    b->sync([&] {
      EXPECT_TRUE(a->isCurrent()) << "a waits for this block, so it is held";
      steps.push_back("b");
      a->sync([&] {
        steps.push_back("a again");
        a->sync([&] { steps.push_back("a nested"); });
      });
    });
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"a", "b", "a again", "a nested"}));
}

TEST(SerialQueue, ConcurrentLastReferenceDroppedStillRunsQueuedBlocks) {
  std::atomic<int> ran{0};
  DispatchSemaphore done(0);
  {
    auto queue = DispatchQueue::createSerial("short-lived");
    Gate gate;
    gate.block(*queue);
    for (int i = 0; i < 10; ++i) queue->async([&] { ++ran; });
    queue->async([&] { done.signal(); });
    gate.open.signal();
  }  // the destructor waits for the queued blocks
  EXPECT_EQ(ran, 10);
  EXPECT_TRUE(done.waitFor(0s));

  // Released from inside its own block: the queue cannot join its own thread.
  auto queue = DispatchQueue::createSerial("self-released");
  DispatchSemaphore released(0);
  Gate gate;
  gate.block(*queue);
  queue->async([q = queue, &released]() mutable {
    q.reset();
    released.signal();
  });
  queue.reset();  // the block now holds the last reference
  gate.open.signal();
  EXPECT_TRUE(released.waitFor(kDispatchRealWait));
}

TEST(GlobalQueue, ConcurrentFreeWorkerTakesTheHighestLaneFirst) {
  const int width = DispatchQueue::poolWidth();
  ASSERT_GE(width, 2);
  // Occupy every worker, queue work on three lanes, then free one worker: it drains the lanes
  // from the highest down while the others stay busy.
  DispatchSemaphore started(0);
  DispatchSemaphore release(0);
  DispatchGroup blockers;
  for (int i = 0; i < width; ++i) {
    blockers.async(DispatchQueue::global(QoS::utility), [&] {
      started.signal();
      release.wait();
    });
  }
  for (int i = 0; i < width; ++i) ASSERT_TRUE(started.waitFor(kDispatchRealWait));

  std::mutex mutex;
  std::vector<std::string> order;
  DispatchGroup group;
  auto record = [&](const char* name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      order.push_back(name);
    };
  };
  group.async(DispatchQueue::global(QoS::background), record("background 1"));
  group.async(DispatchQueue::global(QoS::defaultQoS), record("default 1"));
  group.async(DispatchQueue::global(QoS::userInteractive), record("interactive 1"));
  group.async(DispatchQueue::global(QoS::background), record("background 2"));
  group.async(DispatchQueue::global(QoS::userInteractive), record("interactive 2"));
  release.signal();
  ASSERT_TRUE(group.waitFor(kDispatchRealWait));
  for (int i = 1; i < width; ++i) release.signal();
  ASSERT_TRUE(blockers.waitFor(kDispatchRealWait));
  EXPECT_EQ(order, (std::vector<std::string>{"interactive 1", "interactive 2", "default 1", "background 1",
                                             "background 2"}));
}

TEST(GlobalQueue, SyncRunsOnTheCallerWithTheQueueCurrent) {
  auto queue = DispatchQueue::global(QoS::utility);
  std::thread::id ranOn;
  bool current = false;
  queue->sync([&] {
    ranOn = std::this_thread::get_id();
    current = queue->isCurrent();
  });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(current);
  EXPECT_FALSE(queue->isCurrent());
}

TEST(DispatchAfter, ConcurrentCancelStopsTheBlockUntilItStarts) {
  struct Case {
    const char* name;
    bool cancelBeforeDeadline;
    bool cancelWhileQueued;  // after the deadline handed it to the (blocked) queue
    bool runs;
  };
  for (const Case& c : {
           Case{"not cancelled", false, false, true},
           Case{"cancelled before the deadline", true, false, false},
           Case{"cancelled while waiting on the queue", false, true, false},
       }) {
    SCOPED_TRACE(c.name);
    ScopedVirtualClock clock;
    auto queue = DispatchQueue::createSerial("after");
    std::atomic<int> ran{0};
    CancelHandle handle = queue->after(1s, [&] { ++ran; });
    Gate gate;
    gate.block(*queue);
    clock->advance(500ms);
    if (c.cancelBeforeDeadline) handle.cancel();
    clock->advance(500ms);
    if (c.cancelWhileQueued) handle.cancel();
    EXPECT_EQ(handle.isCancelled(), c.cancelBeforeDeadline || c.cancelWhileQueued);
    gate.open.signal();
    queue->sync([] {});
    EXPECT_EQ(ran, c.runs ? 1 : 0);
    EXPECT_EQ(clock->scheduledCount(), 0u);
  }
}

TEST(DispatchAfter, ConcurrentCancelDroppingTheLastQueueReferenceDoesNotDeadlock) {
  // The pending deadline holds the last reference to the queue; cancelling destroys the queue,
  // which waits for a block that reads the clock. The clock must not be locked meanwhile.
  ScopedVirtualClock clock;
  auto queue = DispatchQueue::createSerial("doomed");
  auto gate = std::make_shared<Gate>();
  gate->block(*queue);
  queue->async([] { Clock::shared()->now(); });
  // Dropped with the cancelled block: opens the gate, then lets the queue go, in that order.
  struct Guard {
    std::shared_ptr<Gate> gate;
    std::shared_ptr<DispatchQueue> queue;
    ~Guard() {
      gate->open.signal();
      queue.reset();
    }
  };
  auto guard = std::make_shared<Guard>();
  guard->gate = gate;
  guard->queue = queue;
  CancelHandle handle = queue->after(1s, [guard] {});
  guard.reset();
  queue.reset();
  auto cancelled = std::make_shared<DispatchSemaphore>(0);
  std::thread([handle, cancelled]() mutable {
    handle.cancel();
    cancelled->signal();
  }).detach();  // detached so a regression fails the test instead of hanging it
  EXPECT_TRUE(cancelled->waitFor(kDispatchRealWait));
}

TEST(DispatchAfter, RunsNoEarlierThanItsDelayOnTheSharedClock) {
  ScopedVirtualClock clock;
  auto queue = DispatchQueue::createSerial("after");
  std::atomic<int> ran{0};
  queue->after(2s, [&] { ++ran; });
  clock->advance(2s - 1ns);
  queue->sync([] {});
  EXPECT_EQ(ran, 0);
  clock->advance(1ns);
  queue->sync([] {});
  EXPECT_EQ(ran, 1);
  clock->advance(1h);
  queue->sync([] {});
  EXPECT_EQ(ran, 1);
}

TEST(DispatchGroup, ConcurrentNotifyRunsOnceAfterTheThirdLeave) {
  auto queue = DispatchQueue::createSerial("notify");
  DispatchGroup group;
  std::atomic<int> notified{0};
  for (int i = 0; i < 3; ++i) group.enter();
  group.notify(queue, [&] { ++notified; });

  std::thread first([&] { group.leave(); });
  std::thread second([&] { group.leave(); });
  first.join();
  second.join();
  queue->sync([] {});
  EXPECT_EQ(notified, 0);
  EXPECT_FALSE(group.waitFor(1ms));

  std::thread third([&] { group.leave(); });
  third.join();
  EXPECT_TRUE(group.waitFor(kDispatchRealWait));
  queue->sync([] {});
  EXPECT_EQ(notified, 1);

  // An extra leave is ignored rather than driving the count negative.
  group.leave();
  group.enter();
  group.notify(queue, [&] { ++notified; });
  queue->sync([] {});
  EXPECT_EQ(notified, 1) << "one enter is still open";
  group.leave();
  queue->sync([] {});
  EXPECT_EQ(notified, 2);

  // Notify on an empty group runs at once (on its queue).
  group.notify(queue, [&] { ++notified; });
  queue->sync([] {});
  EXPECT_EQ(notified, 3);
}

TEST(DispatchGroup, ConcurrentWaitCoversAsyncWorkOnManyQueues) {
  DispatchGroup group;
  std::atomic<int> done{0};
  auto serial = DispatchQueue::createSerial("group");
  for (int i = 0; i < 50; ++i) {
    group.async(i % 2 ? serial : DispatchQueue::global(), [&] { ++done; });
  }
  group.wait();
  EXPECT_EQ(done, 50);
}

TEST(DispatchSyncWithTimeout, ConcurrentBlockedQueueTimesOutAndTheBlockRunsLater) {
  auto queue = DispatchQueue::createSerial("blocked");
  Gate gate;
  gate.block(*queue);
  auto ran = std::make_shared<std::atomic<int>>(0);
  EXPECT_FALSE(dispatchSyncWithTimeout(queue, 20ms, [ran] { ++*ran; }));
  EXPECT_EQ(*ran, 0);
  gate.open.signal();
  queue->sync([] {});
  EXPECT_EQ(*ran, 1);

  EXPECT_TRUE(dispatchSyncWithTimeout(queue, kDispatchRealWait, [ran] { ++*ran; }));
  EXPECT_EQ(*ran, 2);
  // From the queue itself it runs inline instead of timing out on itself.
  bool inner = false;
  queue->sync([&] { inner = dispatchSyncWithTimeout(queue, 1ms, [ran] { ++*ran; }); });
  EXPECT_TRUE(inner);
  EXPECT_EQ(*ran, 3);
}

TEST(DispatchSemaphore, ConcurrentSignalsAreCountedAndWaitsTimeOut) {
  DispatchSemaphore sem(1);
  EXPECT_TRUE(sem.waitFor(0s));
  EXPECT_FALSE(sem.waitFor(1ms));
  std::thread signaller([&] {
    for (int i = 0; i < 100; ++i) sem.signal();
  });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(sem.waitFor(kDispatchRealWait));
  signaller.join();
  EXPECT_FALSE(sem.waitFor(0s));
}

TEST(ResettableOnce, ConcurrentCallersRunItOnceAndResetRunsItAgain) {
  ResettableOnce once;
  std::atomic<int> runs{0};
  std::atomic<int> sawUnfinished{0};
  auto init = [&] {
    ++runs;
    once.call([&] { ++runs; });  // re-entrant call returns at once
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      once.call(init);
      if (!once.done()) ++sawUnfinished;  // callers return only after the first run is over
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(sawUnfinished, 0);

  once.resetForTesting();
  EXPECT_FALSE(once.done());
  once.call(init);
  once.call(init);
  EXPECT_EQ(runs, 2);
}

// A test that starts the next launch resets the once while the last launch's run may still be
// finishing on another thread: that run's end must not mark the new launch's run done.
TEST(ResettableOnce, ConcurrentResetWhileARunFinishesLetsTheNextCallRun) {
  ResettableOnce once;
  std::promise<void> entered;
  std::promise<void> release;
  std::thread old([&] {
    once.call([&] {
      entered.set_value();
      release.get_future().wait();
    });
  });
  entered.get_future().wait();
  once.resetForTesting();
  release.set_value();
  old.join();
  int runs = 0;
  once.call([&] { ++runs; });
  EXPECT_EQ(runs, 1) << "the old run's end marked the reset once done";
  EXPECT_TRUE(once.done());
}

}  // namespace
}  // namespace platform
