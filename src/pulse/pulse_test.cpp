/*
 * Runs the Pulse entry point through the shared PulseEntryFixture. Each test starts the SDK,
 * usually against the fixture's loopback ingestion server, and moves time with advance. It calls
 * drain to let queued work finish before reading the server's requests, the stored log count or
 * the captured log lines. The tests cover configuration and its refusals (a second start, library
 * against application starts, and the startService refusal table), the enabled and network flags,
 * log URL and user id changes, legacy key migration, log levels and shutdown. InFlightCounter
 * joins the channel group as a delegate to bound how many logs one unit has unanswered at once.
 */
#include "pulse/pulse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/application.h"
#include "platform/keyed_archive.h"
#include "platform/testing/closed_port.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/wait.h"
#include "platform/user_defaults.h"
#include "pulse/channel/event_collector_channel_delegate.h"
#include "pulse/context/session_context.h"
#include "pulse/context/user_id_context.h"
#include "pulse/ingestion/http_ingestion.h"
#include "pulse/http/http_client.h"
#include "pulse/model/abstract_log.h"
#include "pulse/model/model_test_support.h"
#include "pulse/testing/pulse_test_support.h"
#include "pulse/util/delegate_forwarder.h"
#include "pulse/util/pulse_user_defaults.h"

namespace tlm {
namespace {

using testing::PulseEntryFixture;
using testing::TestAnalytics;
using testing::TestCrashes;
using testing::TestExtra;

// Adds one check to the entry fixture, used wherever a paused or refused pipeline must have sent
// nothing.
class PulseTest : public PulseEntryFixture {
 protected:
  // Nothing was sent by the units' work on the logs queue up to now: a send there hands its call to
  // the group's HTTP client at once, which holds the call until the server has answered it, so a
  // held call or a received request tells of every such send, however late its request would
  // reach the server. Read in that order.
  void expectNothingSent() {
    // drain comes first, so every send that the units' queued work starts has reached the client
    // before either count is read.
    drain();
    // Both casts assert, so a group built with another ingestion or client type fails here instead
    // of reading a wrong count.
    const auto ingestion = std::dynamic_pointer_cast<HttpIngestion>(group()->ingestion());
    ASSERT_NE(ingestion, nullptr);
    const auto client = std::dynamic_pointer_cast<HttpClient>(ingestion->httpClient());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->pendingCallCount(), 0u);
    EXPECT_EQ(server_.requestCount(), 0u);
  }
};

// Reads through PulseUserDefaults, so keys are given unprefixed; the disabled-state test shows the
// same flag landing under "PulsePulseIsEnabled" in the standard defaults.
std::optional<platform::plist::Value> stored(std::string_view key) { return PulseUserDefaults::shared()->objectForKey(key); }

TEST_F(PulseTest, StartConfiguresThePipelineAndStartsCrashesBeforeAnalytics) {
  startWithServer(twoServices());

  // services() lists Crashes before Analytics, and the start-service log checked below names them
  // in that same order.
  const auto pulse = Pulse::sharedInstance();
  EXPECT_TRUE(Pulse::isConfigured());
  EXPECT_TRUE(logged(LogLevel::Info, "Pulse SDK configured successfully."));
  EXPECT_TRUE(logged(LogLevel::Verbose, "Start services TLMCrashes, TLMAnalytics from an application"));
  const auto services = pulse->services();
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0], TestCrashes::sharedInstance());
  EXPECT_EQ(services[1], TestAnalytics::sharedInstance());
  // The entry point's unit and its Event Collector mirror, then the services' units.
  const auto g = group();
  ASSERT_TRUE(g);
  // Of the services' units only Crashes is looked up by group id; "Pulse" and "Pulse/one" belong
  // to the entry point itself.
  EXPECT_TRUE(g->channelUnitForGroupId("Pulse"));
  EXPECT_TRUE(g->channelUnitForGroupId("Pulse/one"));
  EXPECT_TRUE(g->channelUnitForGroupId("Crashes"));
  EXPECT_EQ(g->logUrl(), server_.url(""));
  EXPECT_EQ(g->appSecret(), std::string(kAppSecret));
  EXPECT_TRUE(stored("InstallId"));

  // One start-service log, sent when the unit's six seconds are up.
  advance(6);
  // advance only lets the timer fire; the request still travels over the loopback connection, so
  // the test waits for it to arrive.
  ASSERT_TRUE(server_.waitForRequests(1));
  drain();
  const auto logs = receivedLogs();
  // Nothing but the start-service log was enqueued, so a second log here would be an unexpected
  // send.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["type"], "startService");
  EXPECT_EQ(logs[0]["services"], Json::parse(R"(["Crashes","Analytics"])"));
  EXPECT_EQ(server_.requests()[0].header("App-Secret"), kAppSecret);
  // Install-ID must equal the id the entry point reports, as a string.
  EXPECT_EQ(server_.requests()[0].header("Install-ID"), Pulse::installId().string());
}

TEST_F(PulseTest, SecondStartIsRefusedButStartServiceStillStartsAnotherService) {
  startWithServer(twoServices());
  // Clearing first means the two Assert lines below can only come from the refused second start.
  clearLogged();
  Pulse::start(kAppSecret, twoServices());
  EXPECT_TRUE(logged(LogLevel::Assert, "Pulse SDK has already been configured."));
  EXPECT_TRUE(logged(LogLevel::Assert, "Pulse SDK configuration failed."));
  EXPECT_EQ(Pulse::sharedInstance()->services().size(), 2u);

  // startService still works after the refusal and appends TestExtra as the third service.
  Pulse::startService(TestExtra::serviceClass());
  const auto services = Pulse::sharedInstance()->services();
  ASSERT_EQ(services.size(), 3u);
  EXPECT_EQ(services[2], TestExtra::sharedInstance());
  EXPECT_TRUE(TestExtra::sharedInstance()->isAvailable());
}

TEST_F(PulseTest, StoredDisabledStateStartsServicesDisabledAndHoldsTheStartServiceLog) {
  // Storing the disabled flag before start makes start read it, so services come up disabled.
  PulseUserDefaults::shared()->setObject(false, "PulseIsEnabled");
  EXPECT_TRUE(platform::UserDefaults::standard().object("PulsePulseIsEnabled"));
  startWithServer(twoServices());

  EXPECT_TRUE(Pulse::isConfigured());
  EXPECT_FALSE(Pulse::isEnabled());
  EXPECT_EQ(Pulse::sharedInstance()->services().size(), 2u);
  EXPECT_EQ(stored("CrashesIsEnabled"), platform::plist::Value(false));
  EXPECT_EQ(stored("AnalyticsIsEnabled"), platform::plist::Value(false));
  // Six seconds with no request: the start-service log is held, not dropped, and it goes out once
  // the SDK is enabled again.
  advance(6);
  EXPECT_EQ(server_.requestCount(), 0u);

  Pulse::setEnabled(true);
  EXPECT_TRUE(Pulse::isEnabled());
  EXPECT_TRUE(TestCrashes::sharedInstance()->isEnabled());
  EXPECT_TRUE(logged(LogLevel::Info, "Pulse SDK enabled."));
  advance(6);
  ASSERT_TRUE(server_.waitForRequests(1));
  const auto logs = receivedLogs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["services"], Json::parse(R"(["Crashes","Analytics"])"));
}

TEST_F(PulseTest, DisableVariableIsTrimmedAndCaseSensitive) {
  struct Case {
    const char* value;
    bool crashes;
    bool analytics;
  };
  // The value is split on commas, trimmed and matched with case: " Crashes , Analytics " disables
  // both, "All" disables both, "all" disables neither, "Analytics" disables only Analytics, and ""
  // disables nothing.
  for (const Case& c : {Case{" Crashes , Analytics ", true, true}, Case{"all", false, false},
                        Case{"All", true, true}, Case{"Analytics", false, true}, Case{"", false, false}}) {
    platform::testing::ScopedEnv env(Pulse::kDisableVariable, c.value);
    EXPECT_EQ(Pulse::shouldDisable("Crashes"), c.crashes) << c.value;
    EXPECT_EQ(Pulse::shouldDisable("Analytics"), c.analytics) << c.value;
  }
  // With both names set, start starts neither service and says so at Debug level.
  platform::testing::ScopedEnv env(Pulse::kDisableVariable, " Crashes , Analytics ");
  startWithServer(twoServices());
  EXPECT_TRUE(Pulse::sharedInstance()->services().empty());
  EXPECT_TRUE(logged(LogLevel::Debug,
                     "Environment variable to disable service has been set; not starting service TLMCrashes"));
  EXPECT_TRUE(logged(LogLevel::Debug, "No services have been started."));
}

TEST_F(PulseTest, InstallIdIsKeptOrReplacedWhenNotAUuid) {
  // A stored value that is not a UUID is replaced by a new id, which is written back and returned
  // again on the next call.
  PulseUserDefaults::shared()->setObject("not-a-uuid", "InstallId");
  const auto id = Pulse::installId();
  EXPECT_EQ(stored("InstallId"), platform::plist::Value(id.string()));
  EXPECT_EQ(Pulse::installId(), id);
  // A valid stored one is used as it is.
  Pulse::resetSharedInstance();
  const auto kept = platform::Uuid::random();
  PulseUserDefaults::shared()->setObject(kept.string(), "InstallId");
  EXPECT_EQ(Pulse::installId(), kept);
}

TEST_F(PulseTest, MaxStorageSizeRefusals) {
  std::vector<std::string> events;
  std::mutex lock;
  const auto handler = [&](const std::string& name) {
    return [&, name](bool ok) {
      std::lock_guard guard(lock);
      events.push_back(name + (ok ? " yes" : " no"));
    };
  };
  // Built before the handler is swapped, so events holds only what the setMaxStorageSize calls
  // produce.
  Pulse::sharedInstance();
  // Below the minimum: NO at once, before the log line.
  Logger::setLogHandler([&](const TextBlock& text, LogLevel, std::string_view, const char*, const char*, std::uint32_t) {
    std::lock_guard guard(lock);
    events.push_back(text());
  });
  // 24575 is one byte under the 24576 minimum: the completion answers "no" first, and the error
  // line follows.
  Pulse::setMaxStorageSize(24575, handler("small"));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "small no");
  EXPECT_EQ(events[1], "Cannot set storage size to 24575 bytes, minimum value is 24576 bytes");
  events.clear();

  // Accepted before start, applied at start; a second call is refused.
  Pulse::setMaxStorageSize(40 * 1024, handler("first"));
  // Refused although start has not run yet, because only one call is taken per launch.
  Pulse::setMaxStorageSize(50 * 1024, handler("second"));
  startWithServer(twoServices());
  // Results are read under the lock, since completions and log lines may be recorded from another
  // thread.
  drain();
  {
    std::lock_guard guard(lock);
    EXPECT_NE(std::find(events.begin(), events.end(), "first yes"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "second no"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(),
                        "setMaxStorageSize:completionHandler: may only be called once per app launch"),
              events.end());
  }

  // After configuration from the application, in a fresh process.
  Pulse::resetSharedInstance();
  // The application configures Pulse with no services, so any later setMaxStorageSize call is too
  // late.
  Pulse::start(kAppSecret, {});
  events.clear();
  Pulse::setMaxStorageSize(40 * 1024, handler("late"));
  std::lock_guard guard(lock);
  EXPECT_NE(std::find(events.begin(), events.end(), "late no"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(),
                      "Unable to set storage size after the application has configured Pulse"),
            events.end());
}

// ---- The refusal table of startService.

struct StartServiceRow {
  // Used both as the generated test name and by PrintTo.
  const char* name;
  // Runs before startService to set up configuration, environment or earlier starts.
  std::function<void()> arrange;
  std::function<ServiceClass()> service;
  const char* message;  // empty: silent
  // When true, the row expects TestExtra to be available and started from the application, so such
  // rows must pass TestExtra's class.
  bool started;
};

// gtest prints a parameter through PrintTo, so a failure shows the row name instead of raw bytes.
void PrintTo(const StartServiceRow& row, std::ostream* out) { *out << row.name; }

class StartServiceTable : public PulseEntryFixture, public ::testing::WithParamInterface<StartServiceRow> {};

// Derives only from ServiceObject, so startService refuses it as nil or invalid.
struct NotAService : ServiceObject {};

TEST_P(StartServiceTable, Row) {
  const auto& row = GetParam();
  row.arrange();
  // Counted after arrange, so a service that arrange itself started is already in before.
  const auto before = Pulse::sharedInstance()->services().size();
  clearLogged();
  Pulse::startService(row.service());
  const auto after = Pulse::sharedInstance()->services().size();
  if (row.started) {
    EXPECT_FALSE(logged(LogLevel::Debug, "No services have been started.")) << row.name;
    EXPECT_TRUE(TestExtra::sharedInstance()->isAvailable()) << row.name;
    EXPECT_TRUE(TestExtra::sharedInstance()->isStartedFromApplication()) << row.name;
  } else {
    EXPECT_EQ(after, before) << row.name;
  }
  // An empty message means the row checks no log line; it does not check that nothing was logged.
  if (*row.message) {
    // The level follows the first letter. The environment-variable message, the only one starting
    // with 'E', is expected at Debug; "Cannot start…" and "Pulse has not…" are expected at Error.
    EXPECT_TRUE(logged(row.message[0] == 'E' ? LogLevel::Debug : LogLevel::Error, row.message)) << row.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pulse, StartServiceTable,
    ::testing::Values(
        StartServiceRow{"NilOrInvalid", [] { Pulse::start(testing::kTestAppSecret, {}); },
                        [] {
                          // Built with only a name and a factory that yields NotAService.
                          return ServiceClass{"NotAService", [] { return std::make_shared<NotAService>(); }, nullptr,
                                              nullptr};
                        },
                        "Cannot start service NotAService. Provided value is nil or invalid.", false},
        // Nothing to start with before any configuration: refused without a word.
        StartServiceRow{"NotConfigured", [] {}, [] { return TestExtra::serviceClass(); }, "", false},
        StartServiceRow{"ConfiguredOnlyFromALibrary", [] { Pulse::startFromLibraryWithServices({}); },
                        [] { return TestExtra::serviceClass(); },
                        "Pulse has not been configured so it couldn't start the service.", false},
        StartServiceRow{"AlreadyStartedFromTheApplication",
                        [] { Pulse::start(testing::kTestAppSecret, {TestExtra::serviceClass()}); },
                        [] { return TestExtra::serviceClass(); }, "", false},
        StartServiceRow{"SecretRequiredButEmpty", [] { Pulse::start("", {}); },
                        [] { return TestExtra::serviceClass(); },
                        "Cannot start service TLMTestExtra. Pulse was started without app secret, but the service "
                        "requires it.",
                        false},
        StartServiceRow{"DisabledByTheEnvironment",
                        [] {
                          ::setenv(Pulse::kDisableVariable, "TestExtra", 1);
                          Pulse::start(testing::kTestAppSecret, {});
                        },
                        [] { return TestExtra::serviceClass(); },
                        "Environment variable to disable service has been set; not starting service TLMTestExtra",
                        false},
        StartServiceRow{"NewService", [] { Pulse::start(testing::kTestAppSecret, {}); },
                        [] { return TestExtra::serviceClass(); }, "", true},
        StartServiceRow{"ReconfiguredFromTheApplication",
                        [] {
                          // A library start that lists TestExtra, followed by an application
                          // start, still lets startService start TestExtra from the application.
                          Pulse::startFromLibraryWithServices({TestExtra::serviceClass()});
                          Pulse::start(testing::kTestAppSecret, {});
                        },
                        [] { return TestExtra::serviceClass(); }, "", true}),
    [](const ::testing::TestParamInfo<StartServiceRow>& info) { return std::string(info.param.name); });

TEST_F(PulseTest, LibraryStartThenApplicationStartReconfiguresTheService) {
  Pulse::startFromLibraryWithServices({TestExtra::serviceClass()});
  // A library start without a secret does not start a service that needs one.
  EXPECT_TRUE(Pulse::sharedInstance()->services().empty());
  // Analytics starts from a library without a secret, unlike TestExtra above.
  Pulse::startFromLibraryWithServices({TestAnalytics::serviceClass()});
  const auto analytics = TestAnalytics::sharedInstance();
  EXPECT_FALSE(analytics->isStartedFromApplication());
  // The application start with the same service reconfigures it in place: the flag flips and the
  // secret is set, but services() still holds one entry.
  startWithServer({TestAnalytics::serviceClass()});
  EXPECT_TRUE(analytics->isStartedFromApplication());
  EXPECT_EQ(analytics->appSecret(), std::string(kAppSecret));
  EXPECT_EQ(Pulse::sharedInstance()->services().size(), 1u);
}

// ---- Enabled and network state.

TEST_F(PulseTest, DisablingDeletesEveryStoredLogAndClearsTheHistories) {
  startWithServer(twoServices());
  const auto unit = Pulse::sharedInstance()->channelUnit();
  auto crashesUnit = TestCrashes::sharedInstance()->channelUnit();
  // Ten logs through the Crashes unit, drained so they are stored before the count is read as
  // text.
  for (int i = 0; i < 10; ++i) {
    auto log = std::make_shared<LogWithProperties>();
    log->type = "test";
    crashesUnit->enqueueItem(log, 1);
  }
  drain();
  EXPECT_NE(storedCount(), "0");
  // Two session ids and two user ids, so the histories have something to clear.
  SessionContext::sharedInstance()->setSessionId("s1");
  SessionContext::sharedInstance()->setSessionId("s2");
  UserIdContext::sharedInstance()->setUserId("u1");
  UserIdContext::sharedInstance()->setUserId("u2");

  Pulse::setEnabled(false);
  drain();
  EXPECT_EQ(storedCount(), "0");
  EXPECT_FALSE(Pulse::isEnabled());
  EXPECT_FALSE(TestCrashes::sharedInstance()->isEnabled());
  EXPECT_FALSE(TestAnalytics::sharedInstance()->isEnabled());
  EXPECT_TRUE(SessionContext::sharedInstance()->sessionHistory().empty());
  // After disabling, the session history is empty, while the user id and device histories each
  // keep one entry.
  EXPECT_EQ(UserIdContext::sharedInstance()->userIdHistory().size(), 1u);
  EXPECT_EQ(DeviceTracker::sharedInstance()->deviceHistory().size(), 1u);
  EXPECT_TRUE(logged(LogLevel::Info, "Pulse SDK disabled."));

  // A service cannot be switched on while the SDK is off.
  clearLogged();
  // Enabling a service while the SDK is off logs an error and leaves the service off.
  TestAnalytics::serviceClass().setEnabled(true);
  EXPECT_TRUE(logged(LogLevel::Error,
                     "The SDK is disabled. Re-enable the whole SDK from Pulse first before enabling Analytics "
                     "service."));
  EXPECT_FALSE(TestAnalytics::sharedInstance()->isEnabled());
}

TEST_F(PulseTest, NetworkRequestsFlagGatesSendsAndPausesTheGroup) {
  startWithServer(twoServices());
  Pulse::setNetworkRequestsAllowed(false);
  EXPECT_EQ(stored("NetworkRequestsAllowed"), platform::plist::Value(false));
  EXPECT_FALSE(Pulse::isNetworkRequestsAllowed());
  EXPECT_TRUE(logged(LogLevel::Info, "Pulse SDK network requests are forbidden."));
  const auto unit = TestCrashes::sharedInstance()->channelUnit();
  for (int i = 0; i < 50; ++i) {
    auto log = std::make_shared<LogWithProperties>();
    log->type = "test";
    unit->enqueueItem(log, 1);
  }
  advance(6);
  expectNothingSent();

  // Background while forbidden, then foreground: still paused by the network flag.
  platform::Application::shared().setState(platform::ApplicationState::Background);
  platform::Application::shared().setState(platform::ApplicationState::Active);
  runLoop().runUntilIdle();
  advance(6);
  expectNothingSent();

  Pulse::setNetworkRequestsAllowed(true);
  advance(6);
  // 51 logs exceed one batch of fifty, so two requests are awaited: the 50 enqueued test logs plus
  // the start-service log.
  ASSERT_TRUE(server_.waitForRequests(2));
  drain();
  EXPECT_EQ(receivedLogs().size(), 51u);
}

TEST_F(PulseTest, NetworkFlagBeforeStartIsStoredButNotApplied) {
  // Before start the call only logs an error; the stored flag still reads as forbidden once start
  // runs.
  Pulse::setNetworkRequestsAllowed(false);
  EXPECT_TRUE(logged(LogLevel::Error, "Pulse SDK hasn't been configured. You need to call [TLMPulse "
                                      "start:YOUR_APP_SECRET withServices:LIST_OF_SERVICES] first."));
  EXPECT_FALSE(Pulse::isNetworkRequestsAllowed());
  startWithServer(twoServices());
  advance(6);
  // Refused by the ingestion, not paused: the unit tried and the log stays stored.
  expectNothingSent();
  // The start-service log stays stored, since the ingestion refused the send rather than the group
  // pausing.
  EXPECT_EQ(storedCount(), "1");
}

TEST_F(PulseTest, BackgroundPausesAndForegroundResumesWhileEnabled) {
  startWithServer(twoServices());
  // Active, then Background: the group is paused for the six seconds that follow.
  platform::Application::shared().setState(platform::ApplicationState::Active);
  platform::Application::shared().setState(platform::ApplicationState::Background);
  advance(6);
  expectNothingSent();
  platform::Application::shared().setState(platform::ApplicationState::Active);
  advance(6);
  ASSERT_TRUE(server_.waitForRequests(1));
}

// ---- Log URL and user id.

TEST_F(PulseTest, LogUrlAfterStartMovesTheNextRequest) {
  // Started with no services, so the only log is the start-service log of TestExtra, added after
  // the URL change.
  startWithServer({});
  testing::IngestionServer second;
  Pulse::setLogUrl(second.url(""));
  EXPECT_TRUE(logged(LogLevel::Info, "The log url of Pulse endpoint was changed to " + second.url("")));
  Pulse::startService(TestExtra::serviceClass());
  advance(6);
  ASSERT_TRUE(second.waitForRequests(1));
  // The old server sees nothing, so the very next request went to the new URL.
  EXPECT_EQ(server_.requestCount(), 0u);
}

// An endpoint nothing answers at holds back a batch every ten seconds for three minutes: the
// log says what is wrong once, and once more when requests are answered again.
TEST_F(PulseTest, AnUnreachableEndpointIsLoggedOnceAndItsRecoveryOnce) {
  // A port nothing listens on, so every send fails to connect.
  const platform::testing::ClosedPort closed;
  Pulse::setLogUrl("http://127.0.0.1:" + std::to_string(closed.port()));
  Pulse::start(kAppSecret, twoServices());
  runLoop().runUntilIdle();
  // Counts failure lines so far; each round waits for the count to grow.
  auto batchFailures = [this] {
    std::size_t count = 0;
    for (const auto& line : loggedLines()) count += line.text.find("Log(s) sent with failure") != std::string::npos;
    return count;
  };
  // Error level and above only; this list must hold a single line.
  auto errors = [this] {
    std::vector<std::string> texts;
    for (const auto& line : loggedLines()) {
      if (line.level >= LogLevel::Error) texts.push_back(line.text);
    }
    return texts;
  };
  const auto unit = TestCrashes::sharedInstance()->channelUnit();
  // Eighteen rounds of ten seconds cover 180 seconds, one log and one failed batch each, yet only
  // one error line is expected.
  for (int second = 0; second < 180; second += 10) {
    const std::size_t before = batchFailures();
    auto log = std::make_shared<LogWithProperties>();
    log->type = "test";
    unit->enqueueItem(log, 1);
    advance(10);
    // The refusal comes back on the transport's thread.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return batchFailures() > before; })) << second;
  }
  const auto failed = errors();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("description: Couldn't connect to server"), std::string::npos) << failed[0];

  // Pointing back at the live server makes the next batch succeed, which triggers the single
  // recovery warning.
  Pulse::setLogUrl(server_.url(""));
  auto log = std::make_shared<LogWithProperties>();
  log->type = "test";
  unit->enqueueItem(log, 1);
  advance(10);
  ASSERT_TRUE(server_.waitForRequests(1));
  ASSERT_TRUE(platform::testing::waitUntil([&] {
    return countLogged(LogLevel::Warning, "HTTP requests are answered again after: Couldn't connect to server") == 1;
  }));
  EXPECT_EQ(errors().size(), 1u);
}

TEST_F(PulseTest, LogUrlWithoutSecretMovesTheEventCollectorDelegate) {
  // Started without a secret, so setLogUrl moves the Event Collector endpoint and not the group's
  // URL.
  Pulse::startWithServices({});
  Pulse::setLogUrl("http://127.0.0.1:9/collector");
  EXPECT_TRUE(logged(LogLevel::Info, "The log url of Event Collector endpoint was changed to http://127.0.0.1:9/collector"));
  EXPECT_NE(group()->logUrl(), std::optional<std::string>("http://127.0.0.1:9/collector"));
}

TEST_F(PulseTest, SetUserIdTable) {
  // From a library.
  Pulse::startFromLibraryWithServices({});
  Pulse::setUserId("alice");
  EXPECT_TRUE(logged(LogLevel::Error, "Pulse must be configured from application, libraries cannot call setUserId."));
  // Without secret or token.
  Pulse::startWithServices({});
  Pulse::setUserId("alice");
  EXPECT_TRUE(logged(LogLevel::Error, "Pulse must be configured with a secret from application to call setUserId."));
  EXPECT_EQ(Pulse::userId(), std::nullopt);

  // A fresh instance started with a secret, where setUserId is allowed.
  Pulse::resetSharedInstance();
  Pulse::start(kAppSecret, {});
  // 300 characters is over the ingestion's limit, so the id is rejected and stays unset.
  Pulse::setUserId(std::string(300, 'x'));  // too long for the Pulse ingestion
  EXPECT_EQ(Pulse::userId(), std::nullopt);
  Pulse::setUserId("alice");
  EXPECT_EQ(Pulse::userId(), std::optional<std::string>("alice"));
  // nullopt clears a user id that was set.
  Pulse::setUserId(std::nullopt);
  EXPECT_EQ(Pulse::userId(), std::nullopt);
}

// ---- Migration, archive names and levels.

TEST_F(PulseTest, LegacyKeysMoveOnceAndLegacyArchivesUnarchive) {
  auto& defaults = platform::UserDefaults::standard();
  const auto id = platform::Uuid::random();
  // Legacy keys carry the "TL" prefix; reading installId moves them to "Pulse" keys, suffixed keys
  // included, and removes the legacy ones.
  defaults.set("TLInstallId", id.string());
  defaults.set("TLChannelStartTimer:Analytics", std::int64_t{1234});
  EXPECT_EQ(Pulse::installId(), id);
  EXPECT_EQ(defaults.object("PulseInstallId"), platform::plist::Value(id.string()));
  EXPECT_EQ(defaults.object("PulseChannelStartTimer:Analytics"), platform::plist::Value(std::int64_t{1234}));
  EXPECT_FALSE(defaults.object("TLInstallId"));
  // The marker key records that the move ran, so it runs only once.
  EXPECT_TRUE(PulseUserDefaults::shared()->objectForKey("310PulseUserDefaultsMigratedKey"));

  // Once: a later legacy value stays where it is.
  defaults.set("TLInstallId", "again");
  Pulse::resetSharedInstance();
  Pulse::sharedInstance();
  EXPECT_EQ(defaults.object("TLInstallId"), platform::plist::Value("again"));

  // An archive written under the legacy class name.
  auto log = std::make_shared<StartServiceLog>();
  log->services = std::vector<std::string>{"Crashes"};
  // Archived under the legacy class name; unarchiving must still yield a StartServiceLog with the
  // same services.
  const auto data = Utility::archiveKeyedData(std::make_shared<testing::Renamed>("TLStartServiceLog", log));
  ASSERT_TRUE(data);
  const auto back = Utility::unarchiveKeyedData(data);
  const auto restored = std::dynamic_pointer_cast<StartServiceLog>(back);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->services, log->services);
}

TEST_F(PulseTest, DeveloperBuildLowersTheLevelUnlessAHandlerWasSetFirst) {
  if (platform::Application::environment() != platform::ApplicationEnvironment::Developer) {
    GTEST_SKIP() << "a release build is not a developer build";
  }
  // With no user-chosen level, a developer-build start lowers the level to Warning.
  Logger::setIsUserDefinedLogLevel(false);
  Pulse::start(kAppSecret, {});
  EXPECT_EQ(Pulse::logLevel(), LogLevel::Warning);

  Pulse::resetSharedInstance();
  Logger::resetToStartValues();
  // Setting a handler before start keeps the start log level.
  Pulse::setLogHandler([](const TextBlock&, LogLevel, std::string_view, const char*, const char*, std::uint32_t) {});
  Pulse::start(kAppSecret, {});
  EXPECT_EQ(Pulse::logLevel(), Logger::kStartLogLevel);
}

TEST_F(PulseTest, SetLogLevelFlushesTheForwardersTraceBuffer) {
  AppDelegateForwarder::resetSharedInstance();
  int ran = 0;
  // Trace blocks are buffered until a log level is set; after that, new blocks run at once.
  DelegateForwarder::addTraceBlock([&] { ++ran; });
  EXPECT_EQ(ran, 0);
  Pulse::setLogLevel(LogLevel::Debug);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(Pulse::logLevel(), LogLevel::Debug);
  DelegateForwarder::addTraceBlock([&] { ++ran; });
  EXPECT_EQ(ran, 2);
}

// ---- Shutdown and the configuration lock.

TEST_F(PulseTest, WillTerminateReturnsWhileABlockHoldsTheLogsQueue) {
  startWithServer(twoServices());
  std::atomic<bool> release{false};
  std::atomic<bool> blockEnded{false};
  // The block spins until release, holding the logs queue the whole time.
  group()->logsDispatchQueue()->async([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    blockEnded = true;
  });
  // Must return while the queue is held, or the test would hang here.
  platform::Application::shared().willTerminate();
  // Will-terminate came back although the block still holds the queue.
  EXPECT_FALSE(blockEnded);
  release = true;
  // drain after release, so the block has ended before it is checked.
  drain();
  EXPECT_TRUE(blockEnded);
}

// At the end of the process the store closes after the logs queue's work: its write-ahead log is
// folded into the file and goes with its index. A log stored after that opens the store again.
TEST_F(PulseTest, WillTerminateClosesTheStoreAndItsLogAndIndexGo) {
  startWithServer(twoServices());
  const auto unit = TestAnalytics::sharedInstance()->channelUnit();
  const auto enqueue = [&](const char* name) {
    auto log = std::make_shared<LogWithProperties>();
    log->type = name;
    unit->enqueueItem(log, 1);
    drain();
  };
  enqueue("before");
  const std::string file = storeFile().string();
  // The write-ahead and shared-memory files of SQLite's WAL mode exist while the store is open.
  ASSERT_TRUE(std::filesystem::exists(file + "-wal"));
  ASSERT_TRUE(std::filesystem::exists(file + "-shm"));
  const std::uint64_t stored = group()->storage()->countLogs();

  platform::Application::shared().willTerminate();
  drain();  // the close has run, however long the wait at termination was
  EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(file + "-shm"));

  // Storing after shutdown reopens the store, and the count grows by exactly one, so the log
  // stored before the close survived.
  enqueue("after");
  EXPECT_EQ(group()->storage()->countLogs(), stored + 1);
}

// A log store that cannot be opened (a file where the telemetry's folder belongs) stops nothing:
// the telemetry starts and takes logs, drops them, and says so whatever the log level.
TEST_F(PulseTest, AStoreThatCannotBeOpenedLeavesTheTelemetryRunningAndSaysSo) {
  // A regular file in the folder's place makes opening the store fail.
  const auto folder = Utility::pulseDirectoryURL();
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "a file where the telemetry's folder belongs";
  // At Assert level only the highest-level lines show, so the store message must be logged at
  // Assert.
  Pulse::setLogLevel(LogLevel::Assert);
  startWithServer(twoServices());
  EXPECT_TRUE(Pulse::isConfigured());
  EXPECT_TRUE(TestAnalytics::sharedInstance()->isEnabled());
  EXPECT_TRUE(loggedContaining(LogLevel::Assert, "Logs.sqlite cannot be opened (unable to open database file): the "
                                                 "program runs without telemetry"));
  auto log = std::make_shared<LogWithProperties>();
  log->type = "dropped";
  TestAnalytics::sharedInstance()->channelUnit()->enqueueItem(log, 1);
  drain();
  // The enqueued log is dropped, so the count stays at zero.
  EXPECT_EQ(group()->storage()->countLogs(), 0u);
  // Shutdown with a store that never opened must still return.
  platform::Application::shared().willTerminate();
  drain();
}

TEST_F(PulseTest, ConcurrentFlagTogglingWhileEnqueueingNeverDeadlocks) {
  startWithServer(twoServices());
  const auto unit = TestAnalytics::sharedInstance()->channelUnit();
  std::vector<std::thread> threads;
  // Four threads enqueue 100 logs each while the main thread toggles flags.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        auto log = std::make_shared<LogWithProperties>();
        log->type = "test";
        unit->enqueueItem(log, 1);
        std::this_thread::yield();
      }
    });
  }
  // The last round, 39, leaves the network forbidden (odd) and the SDK disabled (39 % 3 == 0),
  // hence the explicit re-enables that follow.
  for (int round = 0; round < 40; ++round) {
    Pulse::setNetworkRequestsAllowed(round % 2 == 0);
    Pulse::setEnabled(round % 3 != 0);
  }
  Pulse::setNetworkRequestsAllowed(true);
  Pulse::setEnabled(true);
  for (auto& thread : threads) thread.join();
  drain();
  EXPECT_TRUE(Pulse::isNetworkRequestsAllowed());
  EXPECT_TRUE(Pulse::isEnabled());
  EXPECT_TRUE(TestAnalytics::sharedInstance()->isEnabled());
}

}  // namespace
}  // namespace tlm

namespace tlm {
namespace {

// Counts, per unit, the logs handed to the ingestion and not yet answered, and keeps the peak.
class InFlightCounter final : public ChannelDelegate {
 public:
  // Counts per unit, keyed by the unit's address; peak is the highest count any single unit
  // reached, not the total.
  void willSendLog(const std::shared_ptr<ChannelUnitProtocol>& unit, const std::shared_ptr<AbstractLog>&) override {
    std::lock_guard guard(lock_);
    auto& n = inFlight_[unit.get()];
    ++n;
    peak_ = std::max(peak_, n);
  }
  void didSucceedSendingLog(const std::shared_ptr<ChannelUnitProtocol>& unit, const std::shared_ptr<AbstractLog>&) override {
    done(unit);
  }
  void didFailSendingLog(const std::shared_ptr<ChannelUnitProtocol>& unit, const std::shared_ptr<AbstractLog>&,
                         const std::optional<platform::Error>&) override {
    done(unit);
  }
  int peak() const {
    std::lock_guard guard(lock_);
    return peak_;
  }
  int succeeded() const {
    std::lock_guard guard(lock_);
    return succeeded_;
  }

 private:
  // Runs on success and failure alike, so succeeded_ counts every answered log whatever its
  // outcome.
  void done(const std::shared_ptr<ChannelUnitProtocol>& unit) {
    std::lock_guard guard(lock_);
    --inFlight_[unit.get()];
    ++succeeded_;
  }
  mutable std::mutex lock_;
  std::map<const void*, int> inFlight_;
  int peak_ = 0;
  int succeeded_ = 0;
};

TEST_F(PulseTest, LogsInFlightPerUnitStayWithinThreeBatches) {
  testing::ScriptedAnswer hang;
  hang.hang = true;
  // Every /logs request hangs until release, so batches stay in flight.
  server_.script("/logs", hang);
  startWithServer({TestAnalytics::serviceClass()});
  const auto counter = std::make_shared<InFlightCounter>();
  // Added before time moves, so the start-service log is counted too.
  group()->addDelegate(counter);
  const auto unit = TestAnalytics::sharedInstance()->channelUnit();
  constexpr int kLogs = 600;
  for (int i = 0; i < kLogs; ++i) {
    auto log = std::make_shared<LogWithProperties>();
    log->type = "test";
    unit->enqueueItem(log, 1);
  }
  advance(6);
  ASSERT_TRUE(server_.waitForRequests(3));
  drain();
  // 150 = three batches of fifty; the unit then waits for answers.
  EXPECT_EQ(counter->peak(), 150);  // three batches of fifty, then the unit waits

  server_.script("/logs", testing::ScriptedAnswer{});
  // Answers the hung requests and lets later ones return normally.
  server_.release();
  // Each round of batches waits for its answers (real I/O), and the next round for its timer.
  EXPECT_TRUE(platform::testing::waitUntil([&] {
    // Each poll moves time six seconds, so the next round's timer fires while answers come back.
    advance(6);
    return counter->succeeded() >= kLogs;
  }));
  EXPECT_LE(counter->peak(), 150);
}

}  // namespace
}  // namespace tlm

namespace tlm {
namespace {

TEST_F(PulseTest, StartingADisabledServiceAgainAddsNoSecondUnit) {
  startWithServer(twoServices());
  // Disabling Crashes makes it unavailable, and this test then starts it again by both paths.
  TestCrashes::serviceClass().setEnabled(false);
  ASSERT_FALSE(TestCrashes::sharedInstance()->isAvailable());
  Pulse::startFromLibraryWithServices({TestCrashes::serviceClass()});
  Pulse::startService(TestCrashes::serviceClass());
  // Neither path adds a service, and the group keeps exactly one unit for "Crashes".
  EXPECT_EQ(Pulse::sharedInstance()->services().size(), 2u);
  const auto units = group()->channels();
  EXPECT_EQ(std::count_if(units.begin(), units.end(),
                          [](const auto& unit) { return unit->configuration()->groupId == "Crashes"; }),
            1);
}

}  // namespace
}  // namespace tlm
