// The review prompt's rule: counting, the once-per-build prompt after 1.0 s, the answers, and a
// host that went away before the delayed step.
#include "export/review_prompt.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "documents/testing/recording_telemetry.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/testing/platform_fixture.h"
#include "platform/testing/recording_application_services.h"
#include "platform/user_defaults.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// The host closures read shared counters and flags, so a test can change visibility and last input
// after the prompt is made.
class ReviewPromptTest : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    services_ = std::make_shared<platform::testing::RecordingApplicationServices>();
    previousServices_ = platform::Application::shared().services();
    platform::Application::shared().setServices(services_);
    setVersion(platform::plist::Value("42"));
  }
  void TearDown() override {
    platform::Application::shared().setServices(previousServices_);
    platform::Bundle::setMainForTesting(nullptr);
    PlatformFixture::TearDown();
  }

  // The main bundle's CFBundleVersion; none leaves it out.
  void setVersion(std::optional<platform::plist::Value> version) {
    platform::Bundle::Config config;
    config.identifier = "com.Velto.test";
    if (version) config.info.set("CFBundleVersion", *version);
    platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(config));
  }

  std::shared_ptr<ReviewPrompt> makePrompt() {
    // The closures capture copies of the shared pointers, so they stay valid whatever the fixture
    // does and still see its later changes.
    auto shown = shown_;
    auto raised = raised_;
    auto lastInput = lastInput_;
    return ReviewPrompt::create({[raised] { ++*raised; }, [shown] { return *shown; }, [lastInput] { return *lastInput; }});
  }

  void advance(platform::Duration d) {
    clock().advance(d);
    runLoop().runUntilIdle();
  }

  platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

  std::shared_ptr<int> raised_ = std::make_shared<int>(0);
  std::shared_ptr<bool> shown_ = std::make_shared<bool>(true);
  // The person's last key or click at the window, as the window tells it.
  std::shared_ptr<std::optional<platform::MonoTime>> lastInput_ = std::make_shared<std::optional<platform::MonoTime>>();
  testing::RecordingTelemetry telemetry_;
  platform::log::Capture capture_;
  std::shared_ptr<platform::testing::RecordingApplicationServices> services_;
  std::shared_ptr<platform::ApplicationServices> previousServices_;
};

TEST_F(ReviewPromptTest, CountsAndPromptsOncePerBuild) {
  using V = platform::plist::Value;
  struct Row {
    const char* name;
    std::optional<V> counter, lastVersion, bundleVersion;
    int shares;
    std::int64_t counterAfter;
    bool prompts;
  };
  // Each row gives the stored counter, stored version, bundle version, shares made, the counter
  // after them, and whether the prompt comes. An empty stored version differs from "42" and
  // prompts; a stored number 42 matches and does not; with no bundle version, or one that is not a
  // string, the counter still rises but nothing prompts.
  const Row rows[] = {
      {"fresh, two shares", {}, {}, V("42"), 2, 2, false},
      {"fresh, three shares", {}, {}, V("42"), 3, 3, true},
      {"same build stored", V(5), V("42"), V("42"), 1, 6, false},
      {"older build stored", V(10), V("41"), V("42"), 1, 11, true},
      {"empty version stored", V(10), V(""), V("42"), 1, 11, true},
      {"version stored as a number", V(10), V(42), V("42"), 1, 11, false},
      {"no bundle version", V(10), {}, {}, 1, 11, false},
      {"bundle version not a string", V(10), {}, V(42), 1, 11, false},
      {"counter stored as a string", V("7"), {}, V("42"), 1, 8, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from cleared keys, a fresh bundle, cleared telemetry and log, and a new
    // prompt.
    defaults().remove(ReviewPrompt::kProcessCompletedKey);
    defaults().remove(ReviewPrompt::kLastVersionKey);
    if (row.counter) defaults().set(ReviewPrompt::kProcessCompletedKey, *row.counter);
    if (row.lastVersion) defaults().set(ReviewPrompt::kLastVersionKey, *row.lastVersion);
    setVersion(row.bundleVersion);
    telemetry_.clear();
    capture_.clear();
    *raised_ = 0;
    auto prompt = makePrompt();
    for (int i = 0; i < row.shares; ++i) prompt->recordProcessCompleted();
    EXPECT_EQ(defaults().integer(ReviewPrompt::kProcessCompletedKey), row.counterAfter);
    std::vector<std::string> lines;
    // The expected log lines run from the first new count to the last: a stored 10 and one share
    // give only the line for 11.
    for (std::int64_t n = row.counterAfter - row.shares + 1; n <= row.counterAfter; ++n)
      lines.push_back("Review: process completed " + std::to_string(n) + " time(s)");
    EXPECT_EQ(capture_.outTexts(), lines);
    // Kept to check that a row without a prompt leaves the stored version untouched.
    const auto storedBefore = defaults().object(ReviewPrompt::kLastVersionKey);

    advance(999ms);
    EXPECT_EQ(*raised_, 0);
    EXPECT_TRUE(telemetry_.events().empty());
    advance(1ms);
    if (row.prompts) {
      EXPECT_EQ(*raised_, 1);
      EXPECT_EQ(telemetry_.events(), std::vector<std::string>{"PromptedForReview"});
      EXPECT_EQ(defaults().string(ReviewPrompt::kLastVersionKey), "42");
    } else {
      // Five more seconds show that no step came late.
      advance(5s);
      EXPECT_EQ(*raised_, 0);
      EXPECT_TRUE(telemetry_.events().empty());
      EXPECT_EQ(defaults().object(ReviewPrompt::kLastVersionKey), storedBefore);
    }
    // Ten more seconds show that a step raises the alert at most once.
    advance(10s);
    EXPECT_EQ(*raised_, row.prompts ? 1 : 0) << "once";
  }
}

// The question comes by itself: never while the person clicks or types at the window (a click
// on a format tile as it comes would be swallowed, the keys after it would answer the sheet
// below). It waits until no key or click has come for kQuietBeforePrompt.
TEST_F(ReviewPromptTest, ThePromptWaitsForAMomentWithoutKeysOrClicks) {
  struct Row {
    const char* name;
    std::vector<std::chrono::milliseconds> inputs;  // after the third share
    std::chrono::milliseconds raisedAt;
  };
  // Typing at 0 ms moves the prompt to 1500 ms, later than the 1000 ms delay. A click at 900 ms
  // moves it to 900 + 1500 = 2400 ms. With keys at 300, 900, 1500 and 2100 ms, the step at 1000 ms
  // sees 900 and waits until 2400, where it sees 2100 and waits until 3600.
  const Row rows[] = {
      {"nothing typed or clicked", {}, ReviewPrompt::kReviewPromptDelay},
      {"typed long before it is due", {0ms}, ReviewPrompt::kQuietBeforePrompt},
      {"a click just before it is due", {900ms}, 900ms + ReviewPrompt::kQuietBeforePrompt},
      {"keys typed on and on", {300ms, 900ms, 1500ms, 2100ms}, 2100ms + ReviewPrompt::kQuietBeforePrompt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The counter starts at 2, so the single share makes it 3.
    defaults().set(ReviewPrompt::kProcessCompletedKey, platform::plist::Value(2));
    defaults().remove(ReviewPrompt::kLastVersionKey);
    *raised_ = 0;
    *lastInput_ = std::nullopt;
    auto prompt = makePrompt();
    const platform::MonoTime shared = clock().now();
    prompt->recordProcessCompleted();
    std::chrono::milliseconds at{0};
    // Each input is stamped at its offset from the share; at tracks how much time has already been
    // advanced.
    for (const std::chrono::milliseconds input : row.inputs) {
      advance(input - at);
      at = input;
      *lastInput_ = clock().now();
    }
    // Stops 1 ms short of the expected moment to check that nothing was raised and no version
    // stored, then the last 1 ms raises the alert.
    advance(row.raisedAt - at - 1ms);
    EXPECT_EQ(*raised_, 0);
    EXPECT_FALSE(defaults().object(ReviewPrompt::kLastVersionKey));
    advance(1ms);
    EXPECT_EQ(*raised_, 1) << "at " << std::chrono::duration_cast<std::chrono::milliseconds>(clock().now() - shared).count();
    EXPECT_EQ(defaults().string(ReviewPrompt::kLastVersionKey), "42");
    advance(10s);
    EXPECT_EQ(*raised_, 1) << "once";
  }
}

TEST_F(ReviewPromptTest, AnswersSendTheirEventsAndYesRequestsAReviewHalfASecondLater) {
  auto prompt = makePrompt();
  // Declining sends only its event: no version is stored and no review is requested.
  prompt->reviewDeclined();
  advance(5s);
  EXPECT_EQ(telemetry_.events(), std::vector<std::string>{"PromptedForReviewNegative"});
  EXPECT_FALSE(defaults().object(ReviewPrompt::kLastVersionKey));
  EXPECT_EQ(services_->reviewRequests, 0);

  telemetry_.clear();
  prompt->reviewAccepted();
  EXPECT_EQ(telemetry_.events(), std::vector<std::string>{"PromptedForReviewPositive"});
  // The review request lands at exactly 500 ms, and only once.
  advance(499ms);
  EXPECT_EQ(services_->reviewRequests, 0);
  advance(1ms);
  EXPECT_EQ(services_->reviewRequests, 1);
  advance(5s);
  EXPECT_EQ(services_->reviewRequests, 1);
}

// The delayed step finds the host closed, covered or freed: nothing at all, and the next share
// prompts.
TEST_F(ReviewPromptTest, HostGoneBeforeTheDelayedStepLosesNothing) {
  defaults().set(ReviewPrompt::kProcessCompletedKey, platform::plist::Value(10));
  auto prompt = makePrompt();
  prompt->recordProcessCompleted();
  *shown_ = false;
  advance(1s);
  EXPECT_EQ(*raised_, 0);
  EXPECT_TRUE(telemetry_.events().empty());
  EXPECT_FALSE(defaults().object(ReviewPrompt::kLastVersionKey));

  prompt->recordProcessCompleted();
  // Freeing the prompt before its step leaves the weak closure with nothing to call.
  prompt.reset();  // freed with its host
  advance(2s);
  EXPECT_EQ(*raised_, 0);
  EXPECT_TRUE(telemetry_.events().empty());

  *shown_ = true;
  prompt = makePrompt();
  // A new prompt with the host shown prompts on the next share, at count 13.
  prompt->recordProcessCompleted();
  advance(1s);
  EXPECT_EQ(*raised_, 1);
  EXPECT_EQ(telemetry_.events(), std::vector<std::string>{"PromptedForReview"});
  EXPECT_EQ(defaults().string(ReviewPrompt::kLastVersionKey), "42");
}

}  // namespace
}  // namespace velto
