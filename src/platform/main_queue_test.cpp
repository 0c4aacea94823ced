#include "platform/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch_semaphore.h"
#include "platform/testing/manual_run_loop.h"
#include "platform/testing/virtual_clock.h"
#include "platform/testing/wait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::ManualRunLoop;
using testing::ScopedManualRunLoop;
using testing::ScopedVirtualClock;

constexpr auto kMainQueueRealWait = platform::testing::kRealTimeLimit;  // a guard against a hang only

// Pumps the loop until `done` is signalled (another thread waits on the main queue meanwhile).
bool pumpUntil(ManualRunLoop& loop, DispatchSemaphore& done) {
  for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < kMainQueueRealWait;) {
    loop.runUntilIdle();
    if (done.waitFor(1ms)) return true;
  }
  return false;
}

TEST(MainQueue, AsyncIsQueuedEvenOnMainAndRunsInOrder) {
  ScopedManualRunLoop loop;
  auto main = MainQueue::shared();
  ASSERT_TRUE(MainQueue::isMainThread());
  std::vector<std::string> order;
  main->async([&] {
    order.push_back("first");
    main->async([&] { order.push_back("queued by first"); });
    order.push_back("first ends");
  });
  main->async([&] { order.push_back("second"); });
  EXPECT_TRUE(order.empty()) << "async from main must not run inline";
  EXPECT_EQ(main->pendingCount(), 2u);

  EXPECT_TRUE(loop->runOnce());
  EXPECT_EQ(order, (std::vector<std::string>{"first", "first ends"}));
  loop->runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "first ends", "second", "queued by first"}));
  EXPECT_FALSE(loop->runOnce());
}

TEST(MainQueue, SyncAndPerformOnMainRunInlineOnMain) {
  ScopedManualRunLoop loop;
  int ran = 0;
  MainQueue::shared()->sync([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  MainQueue::performOnMain([&] { ++ran; });
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(loop->pendingCount(), 0u);
  EXPECT_TRUE(MainQueue::shared()->isCurrent());
}

TEST(MainQueue, ConcurrentSyncFromAnotherThreadWaitsForTheMainThread) {
  ScopedManualRunLoop loop;
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> returnedEarly{false};
  std::atomic<bool> blockDone{false};
  std::atomic<int> performed{0};
  DispatchSemaphore done(0);
  std::thread worker([&] {
    EXPECT_FALSE(MainQueue::isMainThread());
    EXPECT_FALSE(MainQueue::shared()->isCurrent());
    MainQueue::shared()->sync([&] {
      ranOnMain = MainQueue::isMainThread();
      blockDone = true;
    });
    if (!blockDone) returnedEarly = true;
    MainQueue::performOnMain([&] { performed += MainQueue::isMainThread() ? 1 : 100; });
    done.signal();
  });
  ASSERT_TRUE(pumpUntil(loop.loop(), done));
  worker.join();
  loop->runUntilIdle();
  EXPECT_TRUE(ranOnMain);
  EXPECT_FALSE(returnedEarly);
  EXPECT_EQ(performed, 1) << "performOnMain from another thread is queued to main";
}

TEST(MainQueue, ConcurrentMainWaitingInSyncOnASerialQueueCanBeSyncedBackInto) {
  ScopedManualRunLoop loop;
  auto serial = DispatchQueue::createSerial("worker");
  bool innerRan = false;
  // Main blocks in serial->sync; the block's sync back to main must not wait for main.
  serial->sync([&] { MainQueue::shared()->sync([&] { innerRan = true; }); });
  EXPECT_TRUE(innerRan);
}

// A manual run loop whose one thread named `staller` stops in post() until released, as a thread
// preempted between queueing its block and handing over the task would.
class StallingRunLoop final : public RunLoopDriver {
 public:
  void post(std::function<void()> task) override {
    if (std::this_thread::get_id() == staller) {
      stalled.signal();
      release.wait();
    }
    loop_.post(std::move(task));
  }
  bool isMainThread() const override { return loop_.isMainThread(); }
  void runAll() { loop_.runUntilIdle(); }

  std::atomic<std::thread::id> staller{};
  DispatchSemaphore stalled{0};
  DispatchSemaphore release{0};

 private:
  ManualRunLoop loop_;
};

// A task runs the block at the front of the queue, whoever queued it. So a thread that stops
// between queueing its block and posting the task must not let a block queued after it (the main
// thread's own) go without a task: once a block's async has returned, running the tasks the
// driver has runs that block.
TEST(MainQueue, ConcurrentAThreadStoppedWhileQueueingHoldsBackNoBlockQueuedAfterIt) {
  ScopedManualRunLoop scope;
  auto loop = std::make_shared<StallingRunLoop>();
  MainQueue::setDriver(loop);
  auto main = MainQueue::shared();
  std::vector<std::string> ran;
  std::thread stopped([&] {
    loop->staller = std::this_thread::get_id();
    main->async([&] { ran.push_back("from the stopped thread"); });
  });
  ASSERT_TRUE(loop->stalled.waitFor(kMainQueueRealWait));
  DispatchSemaphore queued(0);
  std::thread later([&] {
    main->async([&] { ran.push_back("queued later"); });
    queued.signal();
  });
  // Queueing may wait for the stopped thread; if it did not, its block must run now.
  if (queued.waitFor(200ms)) {
    loop->runAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"from the stopped thread", "queued later"}));
  }
  loop->release.signal();
  stopped.join();
  later.join();
  loop->runAll();
  EXPECT_EQ(ran, (std::vector<std::string>{"from the stopped thread", "queued later"}));
  EXPECT_EQ(main->pendingCount(), 0u);
}

TEST(MainQueue, WaitingBlocksMoveToANewDriverOnce) {
  ScopedManualRunLoop first;
  int ran = 0;
  MainQueue::shared()->async([&] { ++ran; });
  MainQueue::shared()->async([&] { ++ran; });
  auto second = std::make_shared<ManualRunLoop>();
  MainQueue::setDriver(second);
  EXPECT_EQ(second->runUntilIdle(), 2u);
  EXPECT_EQ(ran, 2);
  first->runUntilIdle();  // the tasks the first driver kept find nothing left
  EXPECT_EQ(ran, 2);
}

TEST(MainQueue, ScopedRunLoopDropsLeftoversAndRestoresTheDriver) {
  auto before = MainQueue::driver();
  int ran = 0;
  {
    ScopedManualRunLoop loop;
    EXPECT_EQ(MainQueue::driver().get(), &loop.loop());
    MainQueue::shared()->async([&] { ++ran; });
  }
  EXPECT_EQ(MainQueue::driver(), before);
  EXPECT_EQ(MainQueue::shared()->pendingCount(), 0u);
  ScopedManualRunLoop next;
  next->runUntilIdle();
  EXPECT_EQ(ran, 0);
}

TEST(MainQueue, AfterWaitsForTheVirtualClockAndCanBeCancelled) {
  ScopedVirtualClock clock;
  ScopedManualRunLoop loop;
  std::vector<std::string> ran;
  MainQueue::shared()->after(500ms, [&] { ran.push_back("kept"); });
  CancelHandle dropped = MainQueue::shared()->after(500ms, [&] { ran.push_back("dropped"); });
  clock->advance(499ms);
  loop->runUntilIdle();
  EXPECT_TRUE(ran.empty());
  clock->advance(1ms);
  dropped.cancel();  // already handed to the main queue, still not run
  loop->runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"kept"}));
}

}  // namespace
}  // namespace platform
