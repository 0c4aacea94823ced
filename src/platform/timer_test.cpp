/*
 * Tests for Timer, almost all driven by a virtual clock and a manual main-queue loop, so each
 * firing happens only when a test advances time and each handler call only when it runs the loop.
 * The fixture's step() joins the two so that one call moves time and delivers what fired. The
 * cases cover the first deadline and the interval on both time bases, merging of firings,
 * cancelling from the handler, on destruction and while a call waits, releasing the handler's
 * captures, wall-clock jumps and reschedule. Two cases use real threads to check that cancel
 * racing a firing, and calls on a concurrent queue, keep the Timer's promises.
 */
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch_semaphore.h"
#include "platform/main_queue.h"
#include "platform/testing/manual_run_loop.h"
#include "platform/testing/virtual_clock.h"
#include "platform/testing/wait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::ScopedManualRunLoop;
using testing::ScopedVirtualClock;

// Used only by the real-clock test, which waits on its semaphore for this long.
constexpr auto kTimerRealWait = platform::testing::kRealTimeLimit;  // a guard against a hang only

class TimerTest : public ::testing::Test {
 protected:
  // Moves virtual time one step and runs what the main queue got.
  void step(Duration d) {
    // The clock fires first, so the handler calls that its firings hand to the main queue are
    // waiting when the loop runs them.
    clock_->advance(d);
    loop_->runUntilIdle();
  }
  double secondsSinceStart() const { return std::chrono::duration<double>(clock_->now() - start_).count(); }

  ScopedVirtualClock clock_;
  ScopedManualRunLoop loop_;
  // Taken at construction; a test that measures more than one timer in turn resets it.
  MonoTime start_ = clock_->now();
};

TEST_F(TimerTest, RepeatingTimerFiresAtItsFirstDeadlineThenEveryInterval) {
  for (TimeBasis basis : {TimeBasis::wall, TimeBasis::monotonic}) {
    SCOPED_TRACE(basis == TimeBasis::wall ? "wall" : "monotonic");
    // Reset because the second basis starts where the first left off, eight seconds later.
    start_ = clock_->now();
    std::vector<double> firedAt;
    auto timer = Timer::start(MainQueue::shared(), {basis, 6s, 1s, {}},
                              [&] { firedAt.push_back(secondsSinceStart()); });
    // Steps reach t=1..8; a 6s delay with a 1s interval fires at 6, 7 and 8.
    for (int i = 0; i < 8; ++i) step(1s);
    EXPECT_EQ(firedAt, (std::vector<double>{6, 7, 8}));
    timer->cancel();
  }
}

TEST_F(TimerTest, FiringsWhileACallWaitsMergeIntoThatCall) {
  int calls = 0;
  auto timer = Timer::start(MainQueue::shared(), TimerSchedule::repeating(1s, 1s), [&] { ++calls; });
  // The first firing queues a call; later firings find a call already queued and add none.
  clock_->advance(5s);  // five firings, the main queue not run meanwhile
  loop_->runUntilIdle();
  EXPECT_EQ(calls, 1);
  step(1s);
  EXPECT_EQ(calls, 2) << "the series goes on at its interval";
}

TEST_F(TimerTest, HandlerThatCancelsItsTimerFiresOnce) {
  int calls = 0;
  std::shared_ptr<Timer> timer;
  timer = Timer::start(MainQueue::shared(), TimerSchedule::repeating(1s, 1s), [&] {
    ++calls;
    // cancel() runs while the call is running, so the handler is released only when the call ends.
    timer->cancel();
  });
  for (int i = 0; i < 5; ++i) step(1s);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(timer->isCancelled());
  // The firing had already scheduled the next deadline before the call ran; cancel unscheduled it.
  EXPECT_EQ(clock_->scheduledCount(), 0u);
}

TEST_F(TimerTest, OneShotFiresOnceAndDestroyingATimerCancelsIt) {
  int once = 0;
  int dropped = 0;
  auto oneShot = Timer::start(MainQueue::shared(), TimerSchedule::once(2s), [&] { ++once; });
  auto doomed = Timer::start(MainQueue::shared(), TimerSchedule::repeating(1s, 1s), [&] { ++dropped; });
  step(1s);
  EXPECT_EQ(dropped, 1);
  // Dropping the only shared_ptr runs ~Timer, which cancels.
  doomed.reset();
  for (int i = 0; i < 5; ++i) step(1s);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(dropped, 1);
}

TEST_F(TimerTest, HandlerHoldingItsOwnTimerIsReleasedByCancel) {
  auto released = std::make_shared<int>(0);
  std::weak_ptr<int> watch = released;
  auto timer = Timer::start(MainQueue::shared(), TimerSchedule::repeating(1s, 1s), [released] {});
  // Only the handler's capture still holds the int now.
  released.reset();
  step(1s);
  EXPECT_FALSE(watch.expired());
  // No call is running, so cancel moves the handler out and destroys it at once.
  timer->cancel();
  EXPECT_TRUE(watch.expired()) << "cancel releases the handler's captures";
}

TEST_F(TimerTest, CancelledWhileItsCallWaitsOnTheQueueNeverCalls) {
  int calls = 0;
  auto timer = Timer::start(MainQueue::shared(), TimerSchedule::once(1s), [&] { ++calls; });
  // The firing is on the main queue, but the loop has not run it.
  clock_->advance(1s);  // the call waits on the main queue
  timer->cancel();
  // call() sees `cancelled` and returns without running the handler.
  loop_->runUntilIdle();
  EXPECT_EQ(calls, 0);
}

TEST_F(TimerTest, WallClockJumpPastTheDeadlineFiresAtTheNextAdvance) {
  int wallCalls = 0;
  int monoCalls = 0;
  auto wall =
      Timer::start(MainQueue::shared(), TimerSchedule{TimeBasis::wall, 60s, {}, {}}, [&] { ++wallCalls; });
  auto mono = Timer::start(MainQueue::shared(), TimerSchedule::once(60s), [&] { ++monoCalls; });
  // The virtual clock fires only when advanced, so setting the wall time alone runs nothing.
  clock_->setWallTime(clock_->wallNow() + 1h);
  loop_->runUntilIdle();
  EXPECT_EQ(wallCalls, 0) << "the jump alone fires nothing";
  step(0s);
  EXPECT_EQ(wallCalls, 1);
  EXPECT_EQ(monoCalls, 0) << "a monotonic timer ignores the wall clock";
  step(60s);
  EXPECT_EQ(monoCalls, 1);
  EXPECT_EQ(wallCalls, 1);
}

TEST_F(TimerTest, RescheduleMeasuresFromNow) {
  std::vector<double> firedAt;
  auto timer = Timer::start(MainQueue::shared(), TimerSchedule::once(2s),
                            [&] { firedAt.push_back(secondsSinceStart()); });
  step(1s);
  // Measured from t=1: first firing at 4, then every 2s; the old once(2s) firing at t=2 is
  // unscheduled and its generation is stale.
  timer->reschedule(TimerSchedule::repeating(3s, 2s));
  for (int i = 0; i < 7; ++i) step(1s);
  EXPECT_EQ(firedAt, (std::vector<double>{4, 6, 8}));
}

TEST_F(TimerTest, ConcurrentCancelRacingAQueuedFiring) {
  // The firing is handed to a serial queue while another thread cancels: the handler runs at
  // most once, and nothing runs after both have settled.
  for (int round = 0; round < 200; ++round) {
    auto queue = DispatchQueue::createSerial("timer-race");
    std::atomic<int> calls{0};
    auto timer = Timer::start(queue, TimerSchedule::repeating(1s, 1s), [&] { ++calls; });
    std::thread canceller([&] { timer->cancel(); });
    clock_->advance(1s);
    canceller.join();
    // Waits for any call already queued, so `seen` counts all that came before cancel settled.
    queue->sync([] {});
    const int seen = calls;
    // Three more deadlines; cancel leaves none to fire.
    clock_->advance(3s);
    queue->sync([] {});
    EXPECT_LE(seen, 1);
    EXPECT_EQ(calls, seen) << "no call after cancel returned";
  }
}

TEST(Timer, ConcurrentRealClockTimerOnAConcurrentQueueNeverOverlaps) {
  // A zero-delay repeating timer on the system clock, so the test waits for work, not for time.
  // cancel() does not wait for a call already running, so the handler owns what it touches.
  struct Seen {
    // Counts calls inside the handler; a second one entering at once means two calls overlapped.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> calls{0};
    DispatchSemaphore enough{0};
  };
  // Shared so that a call still running after cancel returns never touches freed memory.
  auto seen = std::make_shared<Seen>();
  auto timer = Timer::start(DispatchQueue::global(), TimerSchedule::repeating(0s, 1us), [seen] {
    if (seen->inside.fetch_add(1) != 0) seen->overlapped = true;
    if (++seen->calls == 20) seen->enough.signal();
    seen->inside.fetch_sub(1);
  });
  EXPECT_TRUE(seen->enough.waitFor(kTimerRealWait));
  timer->cancel();
  EXPECT_FALSE(seen->overlapped);
}

}  // namespace
}  // namespace platform
