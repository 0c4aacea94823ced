/*
 * Drives the telemetry backend through the program's real launch against the analytics fixture's
 * local server: installTelemetryBackend, then the application delegate's willFinishLaunching, with
 * the core's log URL taken from the environment. Tests advance the fixture's clock, wait for the
 * server's requests and inspect the received logs by type (startService, startSession, event).
 * SetUp and TearDown reset the crash state and the shared application, and mark a debugger as
 * attached so the crash service installs nothing. Further cases cover replaying a crash-time
 * buffer, disabling analytics through the environment, keeping the secret out of the log and the
 * delegate forwarder.
 */
#include "app/pulse_telemetry_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "app/app_delegate.h"
#include "app/incoming_file.h"
#include "platform/application.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/wait.h"
#include "pulse/pulse.h"
#include "pulse/util/delegate_forwarder.h"
#include "pulse_analytics/testing/analytics_fixture.h"
#include "pulse/context/device_tracker.h"
#include "pulse/storage/encrypter.h"
#include "pulse_analytics/analytics_logs.h"
#include "pulse_crashes/buffer/crashes_log_buffer.h"
#include "pulse_crashes/crashes.h"
#include "pulse_crashes/testing/crashes_fixture.h"
#include "platform/clock.h"

namespace velto {
namespace {

// A fixed secret, so the check on the logged lines can search for it.
constexpr const char* kSecret = "6E2C0A41-5B8D-4F37-9C11-2A7D93E0B4F5";

class PulseTelemetryBackendTest : public tlm::testing::AnalyticsFixture {
 protected:
  void SetUp() override {
    AnalyticsFixture::SetUp();
    tlm::testing::resetCrashesState();
    // The crash service starts with the backend; with a debugger "attached" it installs nothing
    // in the test process.
    platform::Application::setDebuggerAttachedForTesting(true);
  }
  void TearDown() override {
    Analytics::setBackend(nullptr);
    AnalyticsFixture::TearDown();
    tlm::testing::resetCrashesState();
    platform::Application::shared().resetForTesting();
  }

  // The program's launch: the backend installed, then the application delegate's telemetry start.
  void launch() {
    installTelemetryBackend();
    AppDelegate delegate;
    // An empty launch options set; willFinishLaunching must accept it for the telemetry start to
    // run.
    ASSERT_TRUE(delegate.willFinishLaunching(platform::Application::shared(), {}));
    runLoop().runUntilIdle();
  }
  // A palette file handed to the program from outside; waits for the import to finish.
  void importPalette() {
    const auto file = dataRoot() / "Inbox" / "Colors.gpl";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "GIMP Palette\n#\n255 0 0 red\n0 0 255 blue\n";
    std::atomic<int> calls{0};
    // The import answers palette at once; its completion runs later on the run loop, which
    // waitUntil keeps turning until the counter moves.
    ASSERT_EQ(importIncomingFile(file, [&](platform::Result<std::filesystem::path>) { ++calls; }), IncomingFileResult::palette);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return calls.load() > 0; }, &runLoop()));
  }
};

TEST_F(PulseTelemetryBackendTest, UsageEventsReachTheIngestionInsideSessions) {
  platform::testing::ScopedEnv logUrl(kTelemetryLogUrlVariable, server_.url("").c_str());
  // The application is already active at launch, so the session tracker opens a session with it.
  platform::Application::shared().setState(platform::ApplicationState::Active);
  launch();
  importPalette();

  // By 6 seconds the first request has arrived; after 24 more (30 in all) a second one has too.
  advance(6);
  ASSERT_TRUE(server_.waitForRequests(1));
  advance(24);
  ASSERT_TRUE(server_.waitForRequests(2));
  drain();
  const auto services = receivedOfType("startService");
  ASSERT_EQ(services.size(), 1u);
  // Crash reporting comes before analytics in the startService log.
  EXPECT_EQ(services[0]["services"], tlm::Json::parse(R"(["Crashes","Analytics"])"));
  auto sessions = receivedOfType("startSession");
  ASSERT_EQ(sessions.size(), 1u);
  auto events = receivedOfType("event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "InstallPaletteFromFile");
  // The import's event carries no properties, so no typedProperties field is sent.
  EXPECT_FALSE(events[0].contains("typedProperties"));
  EXPECT_EQ(events[0]["sid"], sessions[0]["sid"]);

  // After 25 seconds in the background the return starts a new session, which the next event
  // joins.
  stayInBackground(25);
  Analytics::trackEvent("Again", TelemetryProperties{{"from", "test"}});
  advance(30);
  ASSERT_TRUE(server_.waitForRequests(3));
  drain();
  sessions = receivedOfType("startSession");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_NE(sessions[1]["sid"], sessions[0]["sid"]);
  events = receivedOfType("event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["sid"], sessions[1]["sid"]);
  // A string property is sent as a typed entry holding its type, name and value.
  EXPECT_EQ(events[1]["typedProperties"][0], tlm::Json::parse(R"({"type":"string","name":"from","value":"test"})"));
  EXPECT_TRUE(receivedOfType("page").empty());
  for (const auto& request : server_.requests()) EXPECT_EQ(request.path, "/logs");  // nothing to the Event Collector
}

// A usage event left in a crash-time buffer file by the last run is re-sent at launch before the
// session tracker joins, so it keeps the crashed run's session id.
TEST_F(PulseTelemetryBackendTest, ABufferedEventOfTheLastRunKeepsItsSessionAtLaunch) {
  platform::testing::ScopedEnv logUrl(kTelemetryLogUrlVariable, server_.url("").c_str());
  platform::Application::shared().setState(platform::ApplicationState::Active);
  {
    tlm::Crashes::sharedInstance();  // the buffer's files and paths
    auto event = std::make_shared<tlm::EventLog>();
    event->name = "Buffered";
    event->eventId = "7D1C5A2A-1D6B-4F0E-9A3C-3E2F1B0C9D8E";
    event->sid = "A0000000-0000-0000-0000-00000000000A";
    event->timestamp = platform::Clock::shared()->wallNow();
    event->device = tlm::DeviceTracker::sharedInstance()->device();
    tlm::Encrypter encrypter;
    // A negative result means the event was not stored; tlm_save_log_buffer then writes the buffer
    // out and returns 0 on success.
    ASSERT_GE(tlm::crashes_buffer::storeLog(event, "buffered-1", encrypter), 0);
    ASSERT_EQ(tlm_save_log_buffer(), 0);
    // The next launch: nothing of the crashed run's memory survives.
    tlm::Crashes::resetSharedInstance();
    tlm::crashes_buffer::resetForTesting();
  }
  launch();
  advance(1);
  // One second after launch the buffered event is sent with the crashed run's session id, before
  // any new session exists.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !receivedOfType("event").empty(); }, &runLoop()));
  const auto events = receivedOfType("event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "Buffered");
  EXPECT_EQ(events[0]["sid"], "A0000000-0000-0000-0000-00000000000A");
  advance(30);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !receivedOfType("startSession").empty(); }, &runLoop()));
  // The session started afterwards gets its own id, not the buffered event's.
  EXPECT_NE(receivedOfType("startSession")[0]["sid"], events[0]["sid"]);
}

TEST_F(PulseTelemetryBackendTest, DisabledAnalyticsSendsNoUsageLog) {
  platform::testing::ScopedEnv logUrl(kTelemetryLogUrlVariable, server_.url("").c_str());
  // Naming Analytics in the disable variable keeps that service off: the only logs the server gets
  // are startService ones.
  platform::testing::ScopedEnv disable(tlm::Pulse::kDisableVariable, "Analytics");
  platform::Application::shared().setState(platform::ApplicationState::Active);
  launch();
  importPalette();
  advance(30);
  advance(30);
  drain();
  // The service's own log leaves the store once the server's answer is back, which can come after
  // the queues are idle.
  EXPECT_TRUE(platform::testing::waitUntil([&] { drain(); return storedCount() == "0"; }, &runLoop()))
      << storedCount();
  for (const auto& log : receivedLogs()) EXPECT_EQ(log["type"], "startService") << log.dump();
}

TEST_F(PulseTelemetryBackendTest, StartConfiguresTheCoreAtTheLogUrlWithoutLoggingTheSecret) {
  platform::testing::ScopedEnv logUrl(kTelemetryLogUrlVariable, "http://127.0.0.1:9/");
  PulseTelemetryBackend backend;
  // Analytics is asked for before crashes here; the check is only that the core is configured, the
  // analytics service started and the URL taken from the environment.
  backend.start(kSecret, {TelemetryService::analytics, TelemetryService::crashes});
  EXPECT_TRUE(tlm::Analytics::sharedInstance()->isStarted());
  EXPECT_TRUE(tlm::Pulse::isConfigured());
  EXPECT_EQ(tlm::Pulse::logUrl(), "http://127.0.0.1:9/");
  for (const auto& line : loggedLines()) EXPECT_EQ(line.text.find(kSecret), std::string::npos) << line.text;
}

// The application's own delegate, decorated by the telemetry's delegate forwarder: its openURL
// answer reaches the forwarder's custom delegates.
class OpenURLWatcher : public tlm::CustomApplicationDelegate {
 public:
  // Records the URL and the application delegate's own answer, then returns true, which is what
  // the decorated delegate answers at the end of the test.
  bool openURLReturnedValue(platform::Application&, const std::string& url, const platform::OpenURLOptions&,
                            bool returnedValue) override {
    seenUrl = url;
    seenValue = returnedValue;
    return true;
  }
  std::string seenUrl;
  bool seenValue = true;
};

TEST_F(PulseTelemetryBackendTest, TheForwarderDecoratesTheApplicationDelegate) {
  auto forwarder = tlm::AppDelegateForwarder::sharedInstance();
  // The openURL selector must be registered before setDelegate, or the application's delegate is
  // not decorated for it.
  forwarder->addDelegateSelectorToSwizzle(tlm::kOpenURLOptionsSelector);
  auto watcher = std::make_shared<OpenURLWatcher>();
  forwarder->addDelegate(watcher);

  auto& application = platform::Application::shared();
  auto own = std::make_shared<AppDelegate>();
  application.setDelegate(own);
  // setDelegate stores the forwarder's decorator, not the delegate handed to it.
  ASSERT_NE(application.delegate(), own);
  EXPECT_TRUE(application.delegate()->openURL(application, "/tmp/a.vli", platform::OpenURLOptions{}));
  EXPECT_EQ(watcher->seenUrl, "/tmp/a.vli");
  // The own delegate returned false, yet the call answered true: the watcher's answer wins.
  EXPECT_FALSE(watcher->seenValue) << "the application's own answer comes first";
}

}  // namespace
}  // namespace velto
