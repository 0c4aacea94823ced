/*
 * Tests PerformRequests on a virtual clock and a manually run main queue. The fixture installs its
 * own instance as shared() and resets it afterwards, and step advances time and then runs whatever
 * became due. The cases cover debouncing, the exact key that cancel matches, cancelAll from a
 * destructor after a block is already queued, and resetForTesting.
 */
#include "platform/perform_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/manual_run_loop.h"
#include "platform/testing/virtual_clock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::ScopedManualRunLoop;
using testing::ScopedVirtualClock;

constexpr auto kDebounce = 500ms;

class PerformRequestsTest : public ::testing::Test {
 protected:
  PerformRequestsTest() { PerformRequests::setForTesting(requests_); }
  ~PerformRequestsTest() override { PerformRequests::resetForTesting(); }

  // Advancing the clock only makes blocks due; runUntilIdle is what runs them.
  void step(Duration d) {
    clock_->advance(d);
    loop_->runUntilIdle();
  }

  ScopedVirtualClock clock_;
  ScopedManualRunLoop loop_;
  std::shared_ptr<PerformRequests> requests_ = std::make_shared<PerformRequests>();
};

TEST_F(PerformRequestsTest, TenReschedulesWithinTheDelayGiveOneCall) {
  int target = 0;
  int calls = 0;
  for (int i = 0; i < 10; ++i) {
    PerformRequests::shared().cancel(&target, "refreshThumbnail", nullptr);
    PerformRequests::shared().perform(&target, "refreshThumbnail", nullptr, kDebounce, [&] { ++calls; });
    // Request i is made at 40·i ms, so the last one, made at 360 ms, is due at 860 ms. The loop
    // itself ends at 400 ms.
    step(40ms);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(PerformRequests::shared().pendingCount(&target), 1u);
  // 400 + 459 = 859 ms, one millisecond short of the last request's due time.
  step(kDebounce - 40ms - 1ms);
  EXPECT_EQ(calls, 0) << "the call comes a full delay after the last request";
  step(1ms);
  EXPECT_EQ(calls, 1);
  step(10s);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(PerformRequests::shared().pendingCount(&target), 0u);
}

TEST_F(PerformRequestsTest, CancelMatchesTargetSelectorAndArgumentIdentity) {
  int target = 0;
  int otherTarget = 0;
  std::string argument = "a";
  std::string equalButOther = "a";
  struct Case {
    const char* name;
    const void* target;
    const char* selector;
    const void* argument;
    bool cancels;
  };
  for (const Case& c : {
           Case{"same key", &target, "reload", &argument, true},
           Case{"other selector", &target, "redraw", &argument, false},
           Case{"equal argument, other identity", &target, "reload", &equalButOther, false},
           Case{"no argument", &target, "reload", nullptr, false},
           Case{"other target", &otherTarget, "reload", &argument, false},
       }) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    // Every case schedules the same key and only the cancel differs. An uncancelled request fires
    // within the step, so no case leaves a request behind for the next one.
    PerformRequests::shared().perform(&target, "reload", &argument, kDebounce, [&] { ++calls; });
    PerformRequests::shared().cancel(c.target, c.selector, c.argument);
    step(kDebounce);
    EXPECT_EQ(calls, c.cancels ? 0 : 1);
  }
}

TEST_F(PerformRequestsTest, CancelAllInADestructorLeavesNothingToRun) {
  struct Debounced {
    std::vector<std::string>* log;
    ~Debounced() { PerformRequests::shared().cancelAll(this); }
    void schedule(const char* selector, Duration delay) {
      PerformRequests::shared().perform(this, selector, nullptr, delay,
                                        [log = log, selector] { log->push_back(selector); });
    }
  };
  std::vector<std::string> log;
  auto object = std::make_unique<Debounced>(Debounced{&log});
  object->schedule("due", 100ms);
  object->schedule("later", 1s);
  int bystander = 0;
  int bystanderCalls = 0;
  PerformRequests::shared().perform(&bystander, "due", nullptr, 100ms, [&] { ++bystanderCalls; });
  // Both 100 ms blocks are now queued but not yet run, and the object is destroyed between their
  // queueing and their running.
  clock_->advance(100ms);  // "due" now waits on the main queue
  object.reset();
  // The queued "due" block runs here but finds its id gone. The bystander's block runs normally.
  loop_->runUntilIdle();
  step(10s);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(bystanderCalls, 1) << "other targets keep their requests";
}

TEST_F(PerformRequestsTest, ResetForTestingCancelsWhatTheInstalledInstanceHeld) {
  int target = 0;
  int calls = 0;
  PerformRequests::shared().perform(&target, "x", nullptr, kDebounce, [&] { ++calls; });
  PerformRequests::resetForTesting();
  // After the reset, shared() is the process's own instance, not the fixture's.
  EXPECT_NE(&PerformRequests::shared(), requests_.get());
  step(kDebounce);
  EXPECT_EQ(calls, 0);
  // Puts the fixture's instance back, so the fixture's destructor resets the same state it set up.
  PerformRequests::setForTesting(requests_);
}

}  // namespace
}  // namespace platform
