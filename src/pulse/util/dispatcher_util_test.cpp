/*
 * Tests the dispatcher helpers against the fixture's main thread and a serial queue. One test
 * checks that a block runs at once on the main thread but waits for the main queue when posted
 * from another thread, and that an empty block passed to runBlock is skipped. The other checks the
 * timed wait on a blocked queue.
 */
#include "pulse/util/dispatcher_util.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch_semaphore.h"
#include "platform/testing/wait.h"
#include "pulse/testing/pulse_fixture.h"

namespace tlm {
namespace {

using testing::PulseFixture;

class DispatcherUtilTest : public PulseFixture {};

TEST_F(DispatcherUtilTest, MainThreadBlocksRunInlineOnMainAndQueuedElsewhere) {
  int ran = 0;
  DispatcherUtil::performBlockOnMainThread([&] { ++ran; });
  EXPECT_EQ(ran, 1);  // the test thread is the main thread
  std::thread other([&] { DispatcherUtil::performBlockOnMainThread([&] { ++ran; }); });
  other.join();
  EXPECT_EQ(ran, 1);
  // Until this drains the main queue, the block posted from the other thread has not run, which is
  // why the count was still 1.
  runLoop().runUntilIdle();
  EXPECT_EQ(ran, 2);
  DispatcherUtil::runBlock([&] { ++ran; });
  DispatcherUtil::runBlock({});
  EXPECT_EQ(ran, 3);
}

TEST_F(DispatcherUtilTest, ConcurrentTimedWaitOnBlockedQueueReturnsAfterTimeout) {
  auto queue = platform::DispatchQueue::createSerial("blocked");
  auto gate = std::make_shared<platform::DispatchSemaphore>(0);
  queue->async([gate] { gate->wait(); });
  auto ran = std::make_shared<std::atomic<int>>(0);
  // The queue is stuck in gate->wait(), so the 0.05-second wait gives up; ran is a shared_ptr
  // captured by value because the block outlives this call.
  EXPECT_FALSE(DispatcherUtil::dispatchSyncWithTimeout(0.05, queue, [ran] { ++*ran; }));
  EXPECT_EQ(ran->load(), 0);
  gate->signal();
  // Once the queue is free the late block still runs, and a timed wait succeeds.
  const double guard = std::chrono::duration<double>(platform::testing::kRealTimeLimit).count();
  // The queue is serial, so this second block runs only after the late first one; when it returns
  // true, ran is already 1.
  EXPECT_TRUE(DispatcherUtil::dispatchSyncWithTimeout(guard, queue, [] {}));
  EXPECT_EQ(ran->load(), 1);
}

}  // namespace
}  // namespace tlm
