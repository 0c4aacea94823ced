// The analytics service on the real telemetry core: start, interval, flags, tracking, enabled
// state, pause, delegate, migration, concurrency, and the whole road to the loopback server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include "platform/application.h"
#include "platform/testing/wait.h"
#include "platform/user_defaults.h"
#include "pulse/context/session_context.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse_analytics/testing/analytics_fixture.h"

namespace tlm {
namespace {

using platform::ApplicationState;

// Every test starts in the Active state. `unit` looks up a channel unit of the fixture's group by
// its group id, such as "Analytics" or "Analytics_critical".
class AnalyticsTest : public testing::AnalyticsFixture {
 protected:
  void SetUp() override {
    AnalyticsFixture::SetUp();
    platform::Application::shared().setState(ApplicationState::Active);
  }
  void TearDown() override {
    AnalyticsFixture::TearDown();
    // The fixture is torn down first, and only then is the shared application state reset, so the
    // fixture's teardown still runs in the test's last state.
    platform::Application::shared().resetForTesting();
  }
  static std::shared_ptr<ChannelUnitProtocol> unit(const std::string& groupId) { return group()->channelUnitForGroupId(groupId); }
};

// Out-of-range inputs are rejected and the interval stays at its default of 6. For example, 5 and
// 86401 both read back 6 and log the range error, while 6 and 86400 are accepted and logged at
// debug level.
TEST_F(AnalyticsTest, TransmissionIntervalTable) {
  struct Case {
    std::uint64_t seconds;
    std::uint64_t expected;
  };
  for (const auto& c : std::vector<Case>{{5, 6}, {86401, 6}, {6, 6}, {86400, 86400}}) {
    // Each case resets the shared instance so it starts from the default interval. Without the
    // reset, an accepted value from an earlier case would carry over into the next one.
    Analytics::resetSharedInstance();
    clearLogged();
    Analytics::setTransmissionInterval(c.seconds);
    EXPECT_EQ(Analytics::transmissionInterval(), c.expected) << c.seconds;
    // Equal input and expected values mean the setter accepted the input, so the debug line is
    // expected instead of the error.
    if (c.seconds == c.expected) {
      EXPECT_TRUE(logged(LogLevel::Debug, fmt::format("Transmission interval set to {} second(s)", c.seconds)));
    } else {
      EXPECT_TRUE(logged(LogLevel::Error, "The transmission interval is not valid, it should be between 6 second(s) "
                                          "and 86400 second(s) (1 day)."))
          << c.seconds;
    }
  }
  Analytics::resetSharedInstance();
  Analytics::setTransmissionInterval(30);
  startAnalytics();
  // Only the normal unit takes the configured interval. The critical unit keeps 6 seconds whatever
  // is set.
  EXPECT_EQ(unit("Analytics")->configuration()->flushInterval, 30u);
  EXPECT_EQ(unit("Analytics_critical")->configuration()->flushInterval, 6u);
  // Once the service has started, the setter logs an error and the earlier value of 30 stays in
  // place.
  Analytics::setTransmissionInterval(60);
  EXPECT_TRUE(logged(LogLevel::Error, "The transmission interval should be set before the TLMAnalytics service is started."));
  EXPECT_EQ(Analytics::transmissionInterval(), 30u);
  EXPECT_TRUE(logged(LogLevel::Verbose, "Started Analytics service."));
}

// Flags 1 and 2 select the normal and critical units. Flags 0 and 3 fall back to the normal unit
// with a warning. 0x102 carries 2 plus a higher bit, and still goes to the critical unit with no
// warning.
TEST_F(AnalyticsTest, FlagsChooseTheUnit) {
  startAnalytics();
  // In Background nothing is flushed, so the stored counts can only grow and each case sees
  // exactly its own log.
  platform::Application::shared().setState(ApplicationState::Background);  // nothing is sent
  struct Case {
    Flags flags;
    const char* unit;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {1, "Analytics", nullptr},
      {0, "Analytics", "Invalid flags (0) received, using normal as a default."},
      {3, "Analytics", "Invalid flags (3) received, using normal as a default."},
      {2, "Analytics_critical", nullptr},
      {0x102, "Analytics_critical", nullptr},
  };
  for (const auto& c : cases) {
    clearLogged();
    // Draining before reading lets saves still queued from earlier cases land first, so `before`
    // is stable.
    drain();
    const auto before = std::stoi(storedIn(c.unit));
    Analytics::trackEvent("e", std::optional<Properties>(), c.flags);
    drain();
    EXPECT_EQ(std::stoi(storedIn(c.unit)), before + 1) << c.flags;
    if (c.warning) {
      EXPECT_TRUE(logged(LogLevel::Warning, c.warning)) << c.flags;
    }
  }
}

// 25 properties are cut to 20 with a single warning. The empty name is refused with an error and
// never stored. A 257-character page name arrives truncated to 256.
TEST_F(AnalyticsTest, TrackingBuildsValidatedLogs) {
  startAnalytics();
  Analytics::trackEvent("plain");
  Properties many;
  for (int i = 0; i < 25; ++i) many[fmt::format("k{:02}", i)] = "v";
  Analytics::trackEvent("many", many);
  Analytics::trackEvent("");
  Analytics::trackPage(std::string(257, 'p'));
  drain();
  EXPECT_EQ(countLogged(LogLevel::Warning, "Typed properties cannot contain more than 20 items. Skipping other properties."), 1u);
  EXPECT_TRUE(logged(LogLevel::Error, "event name cannot be null or empty"));
  // The stored count is 4: the start-session log, "plain", "many" and the page. The rejected empty
  // event adds nothing.
  EXPECT_EQ(storedIn("Analytics"), "4");  // start-service is the Pulse unit's; start-session, 2 events, 1 page
  // Six seconds is the default flush interval, so the stored batch becomes due.
  advance(6);
  ASSERT_TRUE(server_.waitForRequests(2));
  drain();
  const auto events = receivedOfType("event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["name"], "plain");
  // An event tracked without properties carries no typedProperties key at all, not an empty list.
  EXPECT_FALSE(events[0].contains("typedProperties"));
  EXPECT_EQ(events[1]["typedProperties"].size(), 20u);
  // String values are sent with the type "string".
  EXPECT_EQ(events[1]["typedProperties"][0]["type"], "string");
  const auto pages = receivedOfType("page");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]["name"], std::string(256, 'p'));
}

TEST_F(AnalyticsTest, BeforeStartAndWhileDisabled) {
  // Before start, each call logs the not-started error on its own, so two calls give a count of 2.
  Analytics::trackEvent("early");
  Analytics::trackEvent("early");
  EXPECT_EQ(countLogged(LogLevel::Error, "Analytics service hasn't been started. You need to call [TLMPulse "
                                         "start:YOUR_APP_SECRET withServices:LIST_OF_SERVICES] first."),
            2u);
  startAnalytics();
  Analytics::serviceClass().setEnabled(false);
  drain();
  // Logs produced by disabling itself are cleared so that only the tracking calls below are
  // checked.
  clearLogged();
  Analytics::trackEvent("off");
  Analytics::trackPage("off");
  drain();
  // Nothing from the service, and nothing stored (the units' own teardown may still be logging).
  for (const auto& line : loggedLines()) {
    // No line may carry the service's tag, and no line may report a saved log.
    EXPECT_TRUE(line.tag != "PulseAnalytics" && line.text.find("Saving log") == std::string::npos) << line.text;
  }
  EXPECT_EQ(storedIn("Analytics"), "0");
  EXPECT_EQ(storedIn("Analytics_critical"), "0");
}

// Disabling deletes what both units hold, clears the session id, now and for the current time, and
// stops the session tracker. Enabling again yields a new session id.
TEST_F(AnalyticsTest, DisablingAndEnablingThroughTheDescriptor) {
  startAnalytics();
  platform::Application::shared().setState(ApplicationState::Background);
  Analytics::trackEvent("a");
  Analytics::trackEvent("b", std::optional<Properties>(), 2);
  drain();
  // The normal unit also holds the start-session log, so its count is only checked to be non-zero.
  EXPECT_NE(storedIn("Analytics"), "0");
  EXPECT_EQ(storedIn("Analytics_critical"), "1");
  const auto firstSid = SessionContext::sharedInstance()->sessionId();
  ASSERT_TRUE(firstSid);

  Analytics::serviceClass().setEnabled(false);
  drain();
  EXPECT_FALSE(Analytics::serviceClass().isEnabled());
  EXPECT_EQ(storedIn("Analytics"), "0");
  EXPECT_EQ(storedIn("Analytics_critical"), "0");
  EXPECT_TRUE(logged(LogLevel::Info, "Analytics service has been disabled."));
  EXPECT_FALSE(SessionContext::sharedInstance()->sessionId());
  EXPECT_FALSE(SessionContext::sharedInstance()->sessionIdAt(clock().wallNow()));
  EXPECT_FALSE(Analytics::sharedInstance()->sessionTracker()->isStarted());
  // No delegate: a log of the core's unit is neither stamped nor filtered by the service.
  auto page = std::make_shared<PageLog>();
  // The log goes straight into the Pulse unit, so with analytics disabled no delegate gives it a
  // session id.
  unit("Pulse")->enqueueItem(page, 1);
  drain();
  EXPECT_FALSE(page->sid);

  // Active is set before enabling, and the test then expects a fresh session id that differs from
  // the first one.
  platform::Application::shared().setState(ApplicationState::Active);
  Analytics::serviceClass().setEnabled(true);
  EXPECT_TRUE(logged(LogLevel::Info, "Analytics service has been enabled."));
  const auto secondSid = SessionContext::sharedInstance()->sessionId();
  ASSERT_TRUE(secondSid);
  EXPECT_NE(secondSid, firstSid);
}

TEST_F(AnalyticsTest, StoredDisabledAtStartRegistersNothing) {
  // A false stored before start keeps the service from starting its tracker or stamping logs, even
  // for the core's unit.
  PulseUserDefaults::shared()->setObject(false, "AnalyticsIsEnabled");
  startAnalytics();
  EXPECT_FALSE(Analytics::sharedInstance()->sessionTracker()->isStarted());
  EXPECT_FALSE(SessionContext::sharedInstance()->sessionId());
  auto page = std::make_shared<PageLog>();
  unit("Pulse")->enqueueItem(page, 1);
  drain();
  EXPECT_FALSE(page->sid);
}

TEST_F(AnalyticsTest, PauseKeepsBothUnitsLogsAndResumeSendsThem) {
  startAnalytics();
  // While paused, logs are only stored. Both units keep theirs, and nothing reaches the server
  // after the six-second flush.
  Analytics::pause();
  Analytics::trackEvent("normal");
  Analytics::trackEvent("critical", std::optional<Properties>(), 2);
  advance(6);
  drain();
  EXPECT_EQ(receivedOfType("event").size(), 0u);
  EXPECT_EQ(storedIn("Analytics_critical"), "1");
  // The normal unit holds the start-session log and the normal event. The critical unit holds only
  // the critical event.
  EXPECT_EQ(storedIn("Analytics"), "2");  // the start-session log and the normal event
  Analytics::resume();
  advance(6);
  // After resume and one more interval, the test waits for three requests in all before counting
  // two events.
  ASSERT_TRUE(server_.waitForRequests(3));
  drain();
  EXPECT_EQ(receivedOfType("event").size(), 2u);
}

// Turns each callback into a string such as "will event e". The mutex guards the list because
// callbacks may run on another thread than the test reading `calls`.
class RecordingAnalyticsDelegate : public AnalyticsDelegate {
 public:
  void willSendEventLog(Analytics&, const std::shared_ptr<EventLog>& log) override { add("will event " + *log->name); }
  void willSendPageLog(Analytics&, const std::shared_ptr<PageLog>& log) override { add("will page " + *log->name); }
  void didSucceedSendingEventLog(Analytics&, const std::shared_ptr<EventLog>& log) override { add("ok event " + *log->name); }
  void didSucceedSendingPageLog(Analytics&, const std::shared_ptr<PageLog>& log) override { add("ok page " + *log->name); }
  void didFailSendingEventLog(Analytics&, const std::shared_ptr<EventLog>& log, const std::optional<platform::Error>&) override {
    add("fail event " + *log->name);
  }
  void didFailSendingPageLog(Analytics&, const std::shared_ptr<PageLog>& log, const std::optional<platform::Error>&) override {
    add("fail page " + *log->name);
  }
  // Returns a copy taken under the lock, so the caller can read it while callbacks keep arriving.
  std::vector<std::string> calls() {
    std::lock_guard lock(lock_);
    return calls_;
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(lock_);
    calls_.push_back(std::move(call));
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

// Exactly four calls are expected, with both "will" calls before both "ok" calls. Start-session
// and start-service logs produce no callbacks.
TEST_F(AnalyticsTest, DelegateHearsOfEventAndPageLogsOnly) {
  auto delegate = std::make_shared<RecordingAnalyticsDelegate>();
  Analytics::setDelegate(delegate);
  startAnalytics();
  Analytics::trackEvent("e");
  Analytics::trackPage("p");
  advance(6);
  // Callbacks arrive asynchronously after the flush, so the test polls until four have been
  // recorded.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return delegate->calls().size() >= 4; }));
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"will event e", "will page p", "ok event e", "ok page p"}));
}

TEST_F(AnalyticsTest, DelegateHearsOfFailures) {
  testing::ScriptedAnswer answer;
  // With every /logs request answered 400, the delegate gets the fail callback instead of the
  // success one.
  answer.statuses = {400};
  server_.script("/logs", answer);
  auto delegate = std::make_shared<RecordingAnalyticsDelegate>();
  Analytics::setDelegate(delegate);
  startAnalytics();
  Analytics::trackEvent("e");
  advance(6);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return delegate->calls().size() >= 2; }));
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"will event e", "fail event e"}));
}

// Constructing the shared instance moves the old enabled keys, per-target suffix included, to
// "PulseAnalyticsIsEnabled" and removes the old ones. "pastSessionsKey" is moved too, and the
// tracker then removes the moved value.
TEST_F(AnalyticsTest, ConstructionMigratesSettingsAndArchiveNames) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.set("kTLAnalyticsIsEnabledKey", false);
  defaults.set("kTLAnalyticsIsEnabledKey/abc", true);
  defaults.set("pastSessionsKey", std::string("old"));
  Analytics::sharedInstance();
  EXPECT_FALSE(defaults.object("kTLAnalyticsIsEnabledKey"));
  EXPECT_EQ(defaults.object("PulseAnalyticsIsEnabled"), platform::plist::Value(false));
  EXPECT_EQ(defaults.object("PulseAnalyticsIsEnabled/abc"), platform::plist::Value(true));
  EXPECT_FALSE(defaults.object("pastSessionsKey"));
  EXPECT_FALSE(defaults.object("PulsePastSessions"));  // moved, then removed by the tracker

  auto event = std::make_shared<EventLog>();
  event->name = "legacy";
  // Archives an event under the class name "TLEventLog", so unarchiving checks that this name
  // still restores an EventLog with its fields intact.
  class Renamed : public platform::archive::Archivable {
   public:
    explicit Renamed(std::shared_ptr<EventLog> inner) : inner_(std::move(inner)) {}
    std::string className() const override { return "TLEventLog"; }
    void encode(platform::archive::Archiver& archiver) const override { inner_->encode(archiver); }
    std::shared_ptr<EventLog> inner_;
  };
  auto restored = std::dynamic_pointer_cast<EventLog>(
      Utility::unarchiveKeyedData(Utility::archiveKeyedData(std::make_shared<Renamed>(event))));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->name, "legacy");
}

// Counts the analytics logs handed to the units, by name, and those without a session id then.
// Called on the tracking thread, inside the tracking call.
class StampWatcher : public ChannelDelegate {
 public:
  // Logs other than events and pages are ignored. A missing name is counted under the empty
  // string.
  void didPrepareLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>& log,
                     const std::string&, Flags) override {
    std::string name;
    if (const auto* event = dynamic_cast<EventLog*>(log.get())) name = event->name.value_or("");
    else if (const auto* page = dynamic_cast<PageLog*>(log.get())) name = page->name.value_or("");
    else return;
    std::lock_guard lock(lock_);
    ++seen_[name];
    if (!log->sid) ++unstamped_;
  }
  int seen(const std::string& name) {
    std::lock_guard lock(lock_);
    // `operator[]` inserts a zero for names never seen, so unknown names read as 0.
    return seen_[name];
  }
  int unstamped() {
    std::lock_guard lock(lock_);
    return unstamped_;
  }

 private:
  std::mutex lock_;
  std::map<std::string, int> seen_;
  int unstamped_ = 0;
};

// Four threads track while the main thread flips the application state and the service's enabled
// state. Which of the tracking calls made during the flips find the service enabled depends on
// the scheduling (all of them may run while it is off), so only two things are checked: every log
// the service hands on carries a session id, and every one tracked after the last enable reaches
// the units.
TEST_F(AnalyticsTest, ConcurrentTrackingWhileStatesFlip) {
  startAnalytics();
  auto watcher = std::make_shared<StampWatcher>();
  group()->addDelegate(watcher);
  constexpr int kThreads = 4;
  constexpr int kAfter = 10;
  // The latch counts four workers plus the main thread, so all tracking starts together with the
  // flips.
  std::latch start(kThreads + 1);
  std::promise<void> settled;
  // The shared future lets every worker block on the same signal before its "after" phase.
  const std::shared_future<void> flipsDone = settled.get_future().share();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &start, flipsDone] {
      start.arrive_and_wait();
      for (int i = 0; i < 40; ++i) {
        Analytics::trackEvent("e" + std::to_string(t), Properties{{"i", std::to_string(i)}});
        // Each worker tracks a page at i = 0, 10, 20 and 30. These first-phase logs are not
        // checked.
        if (i % 10 == 0) Analytics::trackPage("p");
      }
      flipsDone.wait();
      for (int i = 0; i < kAfter; ++i) {
        Analytics::trackEvent("after" + std::to_string(t), Properties{{"i", std::to_string(i)}});
        Analytics::trackPage("after page" + std::to_string(t));
      }
    });
  }
  start.arrive_and_wait();
  // Across 40 steps the service is disabled at steps 3, 11, 19, 27 and 35 and enabled at 5, 13,
  // 21, 29 and 37. The fake clock moves 11 seconds per step, 440 seconds in all.
  for (int i = 0; i < 40; ++i) {
    platform::Application::shared().setState(i % 2 ? ApplicationState::Active : ApplicationState::Background);
    clock().advance(std::chrono::seconds(11));
    if (i % 8 == 3) Analytics::serviceClass().setEnabled(false);
    if (i % 8 == 5) Analytics::serviceClass().setEnabled(true);
  }
  // The final Active state and enable run before `settled` is signalled, so every "after" call
  // finds the service on.
  platform::Application::shared().setState(ApplicationState::Active);
  Analytics::serviceClass().setEnabled(true);
  settled.set_value();
  for (auto& thread : threads) thread.join();
  drain();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(fmt::format("thread {}", t));
    // Each worker tracked 10 "after" events and 10 "after" pages, and all of them must reach the
    // units.
    EXPECT_EQ(watcher->seen("after" + std::to_string(t)), kAfter);
    EXPECT_EQ(watcher->seen("after page" + std::to_string(t)), kAfter);
  }
  EXPECT_EQ(watcher->unstamped(), 0);
}

TEST_F(AnalyticsTest, EndToEndThroughTheCore) {
  // The normal unit flushes every 30 seconds while the critical unit keeps 6, so the first six
  // seconds can bring only the critical event and the start batch.
  Analytics::setTransmissionInterval(30);
  startAnalytics();
  Analytics::trackEvent("one", Properties{{"k", "v"}});
  Analytics::trackEvent("two");
  Analytics::trackEvent("critical", std::optional<Properties>(), 2);
  advance(6);
  // Two requests: the start's batch and the critical event's, in either order.
  ASSERT_TRUE(server_.waitForRequests(2));
  drain();
  const auto early = receivedLogs();
  ASSERT_FALSE(early.empty());
  bool sawStartService = false;
  for (const auto& log : early) {
    if (log["type"] == "startService") {
      sawStartService = true;
      // The start-service log lists only the service that was started.
      EXPECT_EQ(log["services"], Json::parse(R"(["Analytics"])"));
    }
  }
  EXPECT_TRUE(sawStartService);
  ASSERT_EQ(receivedOfType("event").size(), 1u);
  EXPECT_EQ(receivedOfType("event")[0]["name"], "critical");

  // 6 + 24 = 30 seconds, so the normal unit now flushes the start-session log, "one" and "two".
  advance(24);
  ASSERT_TRUE(server_.waitForRequests(3));
  drain();
  const auto sessions = receivedOfType("startSession");
  ASSERT_EQ(sessions.size(), 1u);
  const auto sid = sessions[0]["sid"];
  const auto events = receivedOfType("event");
  ASSERT_EQ(events.size(), 3u);
  for (const auto& event : events) EXPECT_EQ(event["sid"], sid);
  // Events arrive as "critical", then "one", then "two", so index 1 is "one" with its single
  // string property.
  EXPECT_EQ(events[1]["typedProperties"][0], Json::parse(R"({"type":"string","name":"k","value":"v"})"));

  // After 25 seconds in the background, the test expects a new session whose id differs from the
  // first one and is stamped on "back".
  stayInBackground(25);
  Analytics::trackEvent("back");
  advance(30);
  ASSERT_TRUE(server_.waitForRequests(4));
  drain();
  const auto later = receivedOfType("startSession");
  ASSERT_EQ(later.size(), 2u);
  EXPECT_NE(later[1]["sid"], sid);
  EXPECT_EQ(receivedOfType("event").back()["sid"], later[1]["sid"]);
}

}  // namespace
}  // namespace tlm
