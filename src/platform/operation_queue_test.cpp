/*
 * Exercises OperationQueue ordering, cancellation, concurrency limits, threads and waiting. It
 * uses queues made with create() and also main(), whose operations run only when a manual run loop
 * is pumped. Real-time waits only stop a hang from stalling the run.
 */
#include "platform/operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch_semaphore.h"
#include "platform/main_queue.h"
#include "platform/testing/manual_run_loop.h"
#include "platform/testing/wait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::ScopedManualRunLoop;

constexpr auto kQueueRealWait = platform::testing::kRealTimeLimit;  // a guard against a hang only

TEST(OperationQueue, ConcurrentNestedAddsKeepOrderOnSerialQueues) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<OperationQueue>()> make;
    bool onMain;
  };
  for (const Case& c : {
           Case{"own thread",
                [] {
                  return OperationQueue::create({"serial", 1});
                },
                false},
           Case{"main", [] { return OperationQueue::main(); }, true},
       }) {
    SCOPED_TRACE(c.name);
    ScopedManualRunLoop loop;
    auto queue = c.make();
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](std::string s) {
      std::lock_guard lock(mutex);
      order.push_back(std::move(s));
    };
    queue->setSuspended(true);  // both top-level operations are in before the first runs
    queue->addOperation([&] {
      note("1");
      // Inside a body, current() gives this queue because execute sets it around the run.
      OperationQueue::current()->addOperation([&] { note("1a"); });
      OperationQueue::current()->addOperation([&] {
        note("1b");
        OperationQueue::current()->addOperation([&] { note("1b-i"); });
      });
    });
    queue->addOperation([&] {
      note("2");
      queue->addOperation([&] { note("2a"); });
    });
    queue->setSuspended(false);
    if (c.onMain) {
      // Operations on main() run only from the loop on this thread, so the test pumps the loop
      // instead of blocking in a wait.
      loop->runUntilIdle();
    } else {
      queue->waitUntilAllOperationsAreFinished();
    }
    // Suspension lets 1 and 2 both be queued before either runs. Each nested add goes to the tail,
    // so 1a and 1b, added during 1, come before 2a, added during 2; 1b-i, added during 1b, comes
    // last.
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "1a", "1b", "2a", "1b-i"}));
    EXPECT_EQ(queue->operationCount(), 0u);
  }
}

TEST(OperationQueue, ConcurrentCancelledPendingOperationSkipsItsBodyButCompletes) {
  auto queue = OperationQueue::create({"cancel", 1});
  queue->setSuspended(true);
  std::atomic<int> bodies{0};
  std::atomic<int> completions{0};
  std::vector<std::shared_ptr<Operation>> ops;
  for (int i = 0; i < 3; ++i) {
    auto op = Operation::create([&] { ++bodies; });
    // A weak pointer keeps the completion from owning its own operation. The check confirms the
    // stage is already finished when the completion runs.
    op->setCompletionBlock([&, op = std::weak_ptr<Operation>(op)] {
      if (auto o = op.lock(); o && o->isFinished()) ++completions;
    });
    queue->addOperation(op);
    ops.push_back(op);
  }
  EXPECT_EQ(queue->operationCount(), 3u);
  queue->cancelAllOperations();
  // cancelAllOperations cancels only the operations present when it is called, so this later one
  // runs.
  auto late = queue->addOperation([&] { ++bodies; });  // added after the cancel: runs
  queue->setSuspended(false);
  queue->waitUntilAllOperationsAreFinished();
  // Only the late body runs, giving 1. All three cancelled operations still complete, giving 3.
  EXPECT_EQ(bodies, 1);
  EXPECT_EQ(completions, 3);
  for (auto& op : ops) {
    EXPECT_TRUE(op->isCancelled());
    EXPECT_TRUE(op->isFinished());
  }
  EXPECT_FALSE(late->isCancelled());
}

TEST(OperationQueue, ConcurrentCancelReachesTheRunningOperation) {
  auto queue = OperationQueue::create({"running", 1});
  DispatchSemaphore started(0);
  DispatchSemaphore cancelled(0);
  std::atomic<bool> sawCancel{false};
  std::shared_ptr<Operation> running;
  running = Operation::create([&] {
    started.signal();
    // The body holds until the cancel has been issued, so isCancelled must already read true here.
    EXPECT_TRUE(cancelled.waitFor(kQueueRealWait));
    sawCancel = running->isCancelled();  // what a long body polls to stop early
  });
  queue->addOperation(running);
  ASSERT_TRUE(started.waitFor(kQueueRealWait));
  queue->cancelAllOperations();
  cancelled.signal();
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(sawCancel);
  EXPECT_TRUE(running->isFinished());
}

TEST(OperationQueue, ConcurrentLimitIsReachedAndNeverExceeded) {
  constexpr int kLimit = 3;
  auto queue = OperationQueue::create({"bounded", kLimit, QoS::utility});
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> arrived{0};
  std::atomic<bool> limitReached{false};
  auto body = [&](bool waitForPeers) {
    int now = ++running;
    // Raises most to now unless a larger value is already recorded. compare_exchange_weak reloads
    // seen when it fails.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    if (waitForPeers) {
      // The first kLimit operations wait for each other: they can only all arrive if the queue
      // really runs kLimit at once.
      ++arrived;
      // If the queue ran fewer than kLimit at once, the waiting bodies would give up after the
      // real-time limit and limitReached would stay false.
      for (auto t0 = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - t0 < kQueueRealWait;) {
        if (arrived >= kLimit) {
          limitReached = true;
          break;
        }
        std::this_thread::yield();
      }
    }
    --running;
  };
  for (int i = 0; i < 30; ++i) queue->addOperation([&, i] { body(i < kLimit); });
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(limitReached);
  EXPECT_LE(most, kLimit);
}

TEST(OperationQueue, ConcurrentSerialQueueRunsOnItsOwnThreadAndKnowsItIsCurrent) {
  auto queue = OperationQueue::create({"own", 1});
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  std::atomic<int> wrongCurrent{0};
  for (int i = 0; i < 5; ++i) {
    queue->addOperation([&] {
      // Comparing shared pointers checks identity: current() must return this very queue object.
      if (OperationQueue::current() != queue) ++wrongCurrent;
      std::lock_guard lock(mutex);
      threads.push_back(std::this_thread::get_id());
    });
  }
  queue->waitUntilAllOperationsAreFinished();
  // Outside any operation, the test thread has no current queue.
  EXPECT_EQ(OperationQueue::current(), nullptr);
  EXPECT_EQ(wrongCurrent, 0);
  ASSERT_EQ(threads.size(), 5u);
  for (auto id : threads) {
    EXPECT_EQ(id, threads[0]);
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(OperationQueue, ConcurrentWaitCoversCompletionBlocksAndWaitUntilFinished) {
  auto queue = OperationQueue::create({"wait", 2});
  std::atomic<int> completed{0};
  std::vector<std::shared_ptr<Operation>> ops;
  for (int i = 0; i < 20; ++i) {
    auto op = Operation::create([] {});
    op->setCompletionBlock([&] { ++completed; });
    ops.push_back(op);
    queue->addOperation(op);
    // The second add finds the stage already past idle and returns, so completed ends at 20, not
    // 40.
    queue->addOperation(op);  // a second add is ignored
  }
  // Waits on one operation only, while the others may still be running.
  ops.front()->waitUntilFinished();
  EXPECT_TRUE(ops.front()->isFinished());
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(completed, 20);
}

TEST(OperationQueue, SuspendedMainQueueStartsNothingUntilResumed) {
  ScopedManualRunLoop loop;
  auto queue = OperationQueue::main();
  queue->setSuspended(true);
  int ran = 0;
  queue->addOperation([&] { ++ran; });
  loop->runUntilIdle();
  EXPECT_EQ(ran, 0);
  queue->setSuspended(false);
  // Resuming pumps, but for main() that only posts blocks to the main queue; nothing runs until
  // the loop does.
  EXPECT_EQ(ran, 0) << "operations on the main queue run from the run loop";
  loop->runUntilIdle();
  EXPECT_EQ(ran, 1);
}

TEST(OperationQueue, MainQueueLeftBusyByOneTestIsUsableInTheNext) {
  {
    ScopedManualRunLoop loop;
    OperationQueue::main()->addOperation([] {});
    OperationQueue::main()->addOperation([] {});
  }  // the loop never ran: its blocks are dropped
  ScopedManualRunLoop loop;
  int ran = 0;
  OperationQueue::main()->addOperation([&] { ++ran; });
  loop->runUntilIdle();
  EXPECT_EQ(ran, 1);
  // A count of 0 shows the two dropped operations no longer weigh on main().
  EXPECT_EQ(OperationQueue::main()->operationCount(), 0u);
}

}  // namespace
}  // namespace platform
