// The session tracker on its own: when sessions begin, stamping, manual mode.
#include <gtest/gtest.h>

#include <regex>

#include "platform/application.h"
#include "platform/bundle.h"
#include "pulse/context/session_context.h"
#include "pulse/testing/pulse_fixture.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse_analytics/analytics_logs.h"
#include "pulse_analytics/session_tracker.h"

namespace tlm {
namespace {

using platform::ApplicationState;

// Records every start-session log the tracker hands over, so sessions() counts the sessions begun.
class RecordingDelegate : public SessionTrackerDelegate {
 public:
  void processLog(SessionTracker&, const std::shared_ptr<AbstractLog>& log) override { logs.push_back(log); }
  std::vector<std::shared_ptr<AbstractLog>> logs;
};

class SessionTrackerTest : public testing::PulseFixture {
 protected:
  void SetUp() override {
    PulseFixture::SetUp();
    tracker_->setDelegate(delegate_);
  }
  void TearDown() override {
    // The tracker goes first, so its destructor removes its observers before the application state
    // is reset.
    tracker_.reset();
    platform::Application::shared().resetForTesting();
    PulseFixture::TearDown();
  }
  void advance(double seconds) {
    // duration_cast truncates toward zero when the seconds don't fit the clock's tick exactly.
    clock().advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
  }
  static void setState(ApplicationState state) { platform::Application::shared().setState(state); }
  // A log as the channel unit hands it to its delegates.
  std::shared_ptr<AbstractLog> prepared(std::shared_ptr<AbstractLog> log = std::make_shared<EventLog>()) {
    tracker_->prepareLog(nullptr, log);
    return log;
  }
  std::size_t sessions() const { return delegate_->logs.size(); }
  static std::optional<std::string> currentSid() { return SessionContext::sharedInstance()->sessionId(); }

  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  // Owned by a shared_ptr because start captures weak_from_this for its callbacks.
  std::shared_ptr<SessionTracker> tracker_ = std::make_shared<SessionTracker>();
};

TEST_F(SessionTrackerTest, StartInTheForegroundBeginsOneSessionAndStampsLogs) {
  setState(ApplicationState::Active);
  tracker_->start();
  // The second start finds started_ set and returns, so only one session begins.
  tracker_->start();
  ASSERT_EQ(sessions(), 1u);
  const auto& start = delegate_->logs[0];
  ASSERT_NE(dynamic_cast<StartSessionLog*>(start.get()), nullptr);
  ASSERT_TRUE(start->sid);
  EXPECT_TRUE(std::regex_match(*start->sid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12}")));
  EXPECT_EQ(currentSid(), start->sid);
  EXPECT_TRUE(logged(LogLevel::Info, "New session ID: " + *start->sid));
  EXPECT_EQ(prepared()->sid, start->sid);
  // Event and page logs alike carry the current session id.
  EXPECT_EQ(prepared(std::make_shared<PageLog>())->sid, start->sid);
}

TEST_F(SessionTrackerTest, ReturnsToTheForeground) {
  struct Case {
    const char* what;
    double background;       // seconds in the background
    double lastLogBefore;    // a log this many seconds before the return; < 0: none after start
    bool newSession;
  };
  // Traced: the start-session log never passes prepareLog, so "no log" leaves no last-log time and
  // that condition holds. A 25 s stay then meets the 20 s timeout and 19.9 s does not. A log 5 s
  // or 19.9 s before the return keeps the silence under 20 s.
  const std::vector<Case> cases = {
      {"25 s, no log", 25, -1, true},
      {"25 s, an event 5 s before the return", 25, 5, false},
      {"19.9 s", 19.9, -1, false},
      {"exactly 20.0 s with no log for 20.0 s", 20.0, 20.0, true},
      {"exactly 20.0 s with a log 19.9 s before", 20.0, 19.9, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case clears the shared id and builds a fresh tracker, so state from the previous case
    // cannot leak in.
    SessionContext::sharedInstance()->setSessionId(std::nullopt);
    delegate_->logs.clear();
    tracker_ = std::make_shared<SessionTracker>();
    tracker_->setDelegate(delegate_);
    setState(ApplicationState::Active);
    tracker_->start();
    ASSERT_EQ(sessions(), 1u);
    const auto first = currentSid();
    setState(ApplicationState::Background);
    if (c.lastLogBefore < 0) {
      advance(c.background);
    } else {
      // The log lands lastLogBefore seconds before the return; with 20.0 and 20.0 it is prepared
      // at the moment of leaving, so the silence and the stay both reach exactly 20 s.
      advance(c.background - c.lastLogBefore);
      prepared();
      advance(c.lastLogBefore);
    }
    // Switching back to Active is expected to trigger the tracker's foreground check.
    setState(ApplicationState::Active);
    EXPECT_EQ(sessions(), c.newSession ? 2u : 1u);
    EXPECT_EQ(currentSid() != first, c.newSession);
    // Stopping removes this tracker's observers and clears the id before the next case.
    tracker_->stop();
  }
}

TEST_F(SessionTrackerTest, StartInTheBackgroundWaitsForTheForeground) {
  setState(ApplicationState::Active);
  setState(ApplicationState::Background);
  // Started in the background: no session yet, and the later return finds no id and begins one.
  tracker_->start();
  EXPECT_EQ(sessions(), 0u);
  advance(1);
  setState(ApplicationState::Active);
  EXPECT_EQ(sessions(), 1u);
}

TEST_F(SessionTrackerTest, InsideAnExtensionOnlyTheLastLogCounts) {
  platform::Bundle::Config config;
  // The ".appex/" directory in this path makes the tracker treat the process as an extension.
  config.executablePath = "/opt/velto/Share.appex/Share";
  const auto saved = platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(config));
  setState(ApplicationState::Active);
  tracker_->start();
  ASSERT_EQ(sessions(), 0u);  // an extension's state is never foreground
  // Called directly: with no id yet, renewSessionId starts a session without the timeout check.
  tracker_->renewSessionId();
  ASSERT_EQ(sessions(), 1u);  // no session yet
  prepared();
  advance(25);
  setState(ApplicationState::Background);
  advance(1);
  setState(ApplicationState::Active);  // 1 s in the background, but 26 s since the last log
  EXPECT_EQ(sessions(), 2u);
  prepared();
  setState(ApplicationState::Background);
  advance(30);
  // Thirty seconds in the background would time out an app, but the extension looks only at this
  // log just before the return.
  prepared();
  setState(ApplicationState::Active);  // 30 s in the background, but a log just now
  EXPECT_EQ(sessions(), 2u);
  platform::Bundle::setMainForTesting(saved);
}

TEST_F(SessionTrackerTest, ManualMode) {
  tracker_->startSession();
  EXPECT_TRUE(logged(LogLevel::Info, "Can't start new session because manual session tracker is disabled."));
  EXPECT_EQ(sessions(), 0u);

  tracker_->enableManualSessionTracker();
  EXPECT_TRUE(logged(LogLevel::Info, "Manual session tracker is enabled."));
  setState(ApplicationState::Active);
  tracker_->start();
  // start returns at once in manual mode, so nothing is observed and started_ stays false.
  EXPECT_FALSE(tracker_->isStarted());
  EXPECT_EQ(sessions(), 0u);
  // Called directly, since no notification observers were registered.
  tracker_->applicationDidEnterBackground();
  tracker_->applicationWillEnterForeground();
  EXPECT_TRUE(logged(LogLevel::Info, "Manual session tracker is enabled. Skip tracking a session status request after enter background."));
  EXPECT_TRUE(logged(LogLevel::Info, "Manual session tracker is enabled. Skip tracking a session status request after enter foreground."));
  EXPECT_EQ(sessions(), 0u);
  // In manual mode startSession begins a session even though the tracker never started.
  tracker_->startSession();
  ASSERT_EQ(sessions(), 1u);
  EXPECT_TRUE(logged(LogLevel::Info, "Started a new session: " + *currentSid()));

  auto automatic = std::make_shared<SessionTracker>();
  // Started while the application is still Active, this tracker sets started_; it has no delegate,
  // so it adds nothing to sessions().
  automatic->start();
  // Cleared so the refusal checked below is the one from this call.
  clearLogged();
  automatic->enableManualSessionTracker();
  EXPECT_TRUE(logged(LogLevel::Info, "Manual session tracker should be set before the TLMAnalytics service is started."));
  EXPECT_FALSE(automatic->isManualSessionTrackerEnabled());
}

// A log its producer stamps itself.
class SelfStampedLog : public LogWithProperties, public NoAutoAssignSessionIdLog {};

TEST_F(SessionTrackerTest, StartLogsAreNotStampedNorCountedAndMarkedLogsCountUnstamped) {
  setState(ApplicationState::Active);
  tracker_->start();
  auto service = prepared(std::make_shared<StartServiceLog>());
  auto start = prepared(std::make_shared<StartSessionLog>());
  EXPECT_FALSE(service->sid);
  EXPECT_FALSE(start->sid);
  // Neither start log moved the last-log time.
  EXPECT_FALSE(tracker_->lastCreatedLogTime());

  auto marked = std::make_shared<SelfStampedLog>();
  marked->sid = "crash-time";
  prepared(marked);
  EXPECT_EQ(marked->sid, "crash-time");
  // The marked log kept its own id yet counted as activity, at the unadvanced clock's current
  // time.
  EXPECT_EQ(tracker_->lastCreatedLogTime(), clock().wallNow());
}

TEST_F(SessionTrackerTest, StopClearsTheSessionIdAndConstructionRemovesPastSessions) {
  setState(ApplicationState::Active);
  tracker_->start();
  ASSERT_TRUE(currentSid());
  tracker_->stop();
  EXPECT_FALSE(currentSid());
  EXPECT_FALSE(tracker_->isStarted());
  setState(ApplicationState::Background);
  setState(ApplicationState::Active);
  EXPECT_EQ(sessions(), 1u);  // no longer observing

  PulseUserDefaults::shared()->setObject(std::string("old"), "PastSessions");
  // Constructing a tracker removes the key seeded just above.
  SessionTracker fresh;
  EXPECT_FALSE(PulseUserDefaults::shared()->objectForKey("PastSessions"));
}

}  // namespace
}  // namespace tlm
