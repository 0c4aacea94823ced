/*
 * Tests the time source that timers read. A virtual clock fires due deadlines in deadline order
 * only when a test advances it, moving its wall clock along with the monotonic one; a wall-clock
 * jump takes effect only at the next advance, and an unscheduled id never fires.
 * ScopedVirtualClock swaps Clock::shared() and restores it in nesting order. The system clock's
 * timer thread fires deadlines that are already due without waiting for real time to pass.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch_semaphore.h"
#include "platform/testing/virtual_clock.h"
#include "platform/testing/wait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::ScopedVirtualClock;
using testing::VirtualClock;

constexpr auto kClockRealWait = platform::testing::kRealTimeLimit;  // a guard against a hang only

TEST(VirtualClock, AdvanceFiresDueDeadlinesInOrderAcrossBothClocks) {
  VirtualClock clock;
  const MonoTime m0 = clock.now();
  const WallTime w0 = clock.wallNow();
  std::vector<std::string> fired;
  std::vector<Duration> firedAt;
  // Each recorder copies its name but shares the two vectors, and it reads the clock when it
  // fires, so firedAt shows the virtual time of each call rather than its deadline.
  auto record = [&](std::string name) {
    return [&, name] {
      fired.push_back(name);
      firedAt.push_back(clock.now() - m0);
    };
  };
  clock.schedule(Deadline::monotonicAt(m0 + 3s), record("mono3"));
  clock.schedule(Deadline::wallAt(w0 + 1s), record("wall1"));
  clock.schedule(Deadline::monotonicAt(m0 + 2s), record("mono2a"));
  clock.schedule(Deadline::monotonicAt(m0 + 2s), record("mono2b"));  // same deadline: schedule order
  clock.schedule(Deadline::wallAt(w0 + 5s), record("wall5"));
  // A firing that schedules another deadline inside the window sees it fire in the same advance.
  clock.schedule(Deadline::monotonicAt(m0 + 1500ms), [&] {
    fired.push_back("chain");
    firedAt.push_back(clock.now() - m0);
    // 1500 ms plus 1 s puts this at 2500 ms, still inside the 3 s advance, so it lands between
    // mono2b at 2 s and mono3 at 3 s.
    clock.schedule(Deadline::monotonicAt(clock.now() + 1s), record("chained"));
  });

  clock.advance(3s);
  // wall1 comes first because the advance moves the wall clock too (checked below), so w0 + 1 s is
  // reached 1 s in.
  EXPECT_EQ(fired, (std::vector<std::string>{"wall1", "chain", "mono2a", "mono2b", "chained", "mono3"}));
  EXPECT_EQ(firedAt, (std::vector<Duration>{1s, 1500ms, 2s, 2s, 2500ms, 3s}));
  EXPECT_EQ(clock.now() - m0, 3s);
  EXPECT_EQ(clock.wallNow() - w0, 3s);
  // Only wall5, at w0 + 5 s, is past the 3 s window.
  EXPECT_EQ(clock.scheduledCount(), 1u);  // wall5 waits
}

TEST(VirtualClock, WallJumpsMakeWallDeadlinesDueOnlyAtTheNextAdvance) {
  struct Case {
    const char* name;
    TimeBasis basis;
    std::chrono::seconds jump;  // applied to the wall clock after scheduling at +60 s
    bool firesAtAdvanceZero;
    Duration stillToGo;  // then: monotonic time after which it fires
  };
  // A jump of +120 s passes the +60 s deadline. A jump of +30 s leaves 30 s to go. A jump of -30 s
  // leaves 60 + 30 = 90 s. A monotonic deadline still needs its full 60 s.
  for (const Case& c : {
           Case{"wall, jump past", TimeBasis::wall, 120s, true, 0s},
           Case{"wall, jump short", TimeBasis::wall, 30s, false, 30s},
           Case{"wall, jump back", TimeBasis::wall, -30s, false, 90s},
           Case{"monotonic ignores jump", TimeBasis::monotonic, 120s, false, 60s},
       }) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    int fired = 0;
    Deadline d = c.basis == TimeBasis::wall ? Deadline::wallAt(clock.wallNow() + 60s)
                                            : Deadline::monotonicAt(clock.now() + 60s);
    clock.schedule(d, [&] { ++fired; });
    clock.setWallTime(clock.wallNow() + c.jump);
    EXPECT_EQ(fired, 0) << "a jump alone fires nothing";
    // An advance of zero is enough to deliver a deadline that the jump has already passed.
    clock.advance(0s);
    EXPECT_EQ(fired, c.firesAtAdvanceZero ? 1 : 0);
    if (!c.firesAtAdvanceZero) {
      // Stopping 1 ms short, then adding that 1 ms, checks that it fires exactly at the expected
      // time and not early.
      clock.advance(c.stillToGo - 1ms);
      EXPECT_EQ(fired, 0);
      clock.advance(1ms);
      EXPECT_EQ(fired, 1);
    }
  }
}

TEST(VirtualClock, UnscheduledDeadlineNeverFires) {
  VirtualClock clock;
  int fired = 0;
  auto id = clock.schedule(clock.after(1s), [&] { ++fired; });
  clock.unschedule(id);
  clock.unschedule(id);  // twice is harmless
  clock.advance(10s);
  EXPECT_EQ(fired, 0);
}

TEST(Clock, ScopedVirtualClockInstallsAndRestores) {
  auto before = Clock::shared();
  {
    ScopedVirtualClock clock;
    EXPECT_EQ(Clock::shared().get(), &clock.clock());
    {
      ScopedVirtualClock inner;
      EXPECT_EQ(Clock::shared().get(), &inner.clock());
    }
    // Leaving the inner scope restores the outer virtual clock, not the clock that was there
    // before both.
    EXPECT_EQ(Clock::shared().get(), &clock.clock());
  }
  EXPECT_EQ(Clock::shared(), before);
}

TEST(Clock, ConcurrentSystemClockFiresDueDeadlinesOnItsThread) {
  auto clock = systemClock();
  DispatchSemaphore done(0);
  // Deadlines already due, so the test waits for the timer thread, not for time to pass.
  clock->schedule(Deadline::monotonicAt(clock->now()), [&] { done.signal(); });
  // A wall deadline one second in the past is due at once, just like the monotonic deadline at
  // now.
  clock->schedule(Deadline::wallAt(clock->wallNow() - 1s), [&] { done.signal(); });
  int cancelledFired = 0;
  // It is an hour away, so it is unscheduled long before it could fire.
  auto id = clock->schedule(clock->after(1h), [&] { ++cancelledFired; });
  clock->unschedule(id);
  // The semaphore counts signals, so each wait takes one of the two firings.
  EXPECT_TRUE(done.waitFor(kClockRealWait));
  EXPECT_TRUE(done.waitFor(kClockRealWait));
  EXPECT_EQ(cancelledFired, 0);
}

}  // namespace
}  // namespace platform
