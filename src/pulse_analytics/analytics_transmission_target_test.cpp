// Transmission targets, the property configurator and the authentication provider, on the real
// telemetry core; and an event tracked through a target on its way to the Event Collector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "platform/application.h"
#include "platform/testing/wait.h"
#include "pulse/channel/event_collector_channel_delegate.h"
#include "pulse/ingestion/ticket_cache.h"
#include "pulse/model/common_schema_log.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse_analytics/analytics_transmission_target.h"
#include "pulse_analytics/testing/analytics_fixture.h"

namespace tlm {
namespace {

using platform::ApplicationState;

// The typed properties of every event log the units are handed.
class EventWatcher : public ChannelDelegate {
 public:
  // Only event logs are recorded; other log kinds handed to the group's delegates are ignored. The
  // mutex matters because units may prepare logs on their own threads while the test reads.
  void prepareLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>& log) override {
    if (auto event = std::dynamic_pointer_cast<EventLog>(log)) {
      std::lock_guard lock(lock_);
      events_.push_back(event);
    }
  }
  // Returns a copy taken under the lock, so a test can index it while more logs arrive.
  std::vector<std::shared_ptr<EventLog>> events() {
    std::lock_guard lock(lock_);
    return events_;
  }

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<EventLog>> events_;
};

class TransmissionTargetTest : public testing::AnalyticsFixture {
 protected:
  // Each test starts in the foreground with no process-wide provider, so a provider from an
  // earlier test can't attach tickets here.
  void SetUp() override {
    AnalyticsFixture::SetUp();
    platform::Application::shared().setState(ApplicationState::Active);
    AnalyticsTransmissionTarget::setAuthenticationProvider(nullptr);
  }
  void TearDown() override {
    // The class-level provider outlives the fixture, so it is dropped before teardown and the
    // application state is reset after.
    AnalyticsTransmissionTarget::setAuthenticationProvider(nullptr);
    AnalyticsFixture::TearDown();
    platform::Application::shared().resetForTesting();
  }
  // The service is started before the watcher joins the group, so the watcher records only logs
  // prepared after start.
  void startAndWatch() {
    startAnalytics();
    group()->addDelegate(watcher_);
  }
  // Turns typed properties into JSON text for exact comparison. "none" marks an event that carries
  // no typed-property bag at all.
  static std::string typed(const std::shared_ptr<EventLog>& event) {
    return event->typedProperties ? dumpJson(event->typedProperties->serializeToArray()) : "none";
  }
  // The names of the lines the Event Collector received, in order.
  std::vector<std::string> collectorNames() const {
    // Splits each Event Collector body into newline-separated JSON lines. For body "A\nB" (size
    // 3), the first pass finds end 1 and takes "A". The second pass gets npos, which is clamped to
    // 3, and takes "B". begin then becomes 4 and the loop ends.
    std::vector<std::string> names;
    for (const auto& request : server_.requests()) {
      if (request.path != "/EventCollector/1.0") continue;
      std::size_t begin = 0;
      while (begin < request.body.size()) {
        const std::size_t end = std::min(request.body.find('\n', begin), request.body.size());
        // Parsing without exceptions gives a discarded value for a line that isn't JSON, and that
        // line is skipped. A line without "name" contributes "".
        const auto line = Json::parse(request.body.substr(begin, end - begin), nullptr, false);
        if (!line.is_discarded()) names.push_back(line.value("name", ""));
        begin = end + 1;
      }
    }
    return names;
  }
  std::shared_ptr<EventWatcher> watcher_ = std::make_shared<EventWatcher>();
};

TEST_F(TransmissionTargetTest, EnabledStatesFollowTheTree) {
  startAndWatch();
  auto parent = Analytics::transmissionTargetForToken("parent-1");
  // The same token returns the same object. The key in the message and in storage is "parent" for
  // token "parent-1".
  EXPECT_EQ(Analytics::transmissionTargetForToken("parent-1"), parent);
  EXPECT_TRUE(logged(LogLevel::Debug, "Returning transmission target found with id parent."));
  // A target made under an enabled parent and service has no stored state yet.
  EXPECT_EQ(PulseUserDefaults::shared()->objectForKey("AnalyticsIsEnabled/parent"), std::nullopt);

  parent->setEnabled(false);
  // A child made under a disabled parent is stored disabled at once.
  auto child = parent->transmissionTargetForToken("child-1");
  EXPECT_EQ(PulseUserDefaults::shared()->objectForKey("AnalyticsIsEnabled/child"), platform::plist::Value(false));
  // Enabling under a disabled parent is refused with the WARNING, and the child stays disabled.
  child->setEnabled(true);
  EXPECT_TRUE(logged(LogLevel::Warning, "Can't enable; parent transmission target and/or Analytics service is disabled."));
  EXPECT_FALSE(child->isEnabled());

  // Enabling the parent carries down to the child, and a grandchild made afterwards starts
  // enabled.
  parent->setEnabled(true);
  auto grandchild = child->transmissionTargetForToken("grand-1");
  EXPECT_TRUE(child->isEnabled());
  EXPECT_TRUE(grandchild->isEnabled());
  // Disabling the parent disables every descendant, however deep.
  parent->setEnabled(false);
  EXPECT_FALSE(child->isEnabled());
  EXPECT_FALSE(grandchild->isEnabled());

  // Each of pause, resume and trackEvent on the disabled child logs the same ERROR, three in all.
  // The drain then confirms no event reached the units.
  clearLogged();
  child->pause();
  child->resume();
  child->trackEvent("refused");
  EXPECT_EQ(countLogged(LogLevel::Error, "This transmission target is disabled."), 3u);
  drain();
  EXPECT_TRUE(watcher_->events().empty());
}

TEST_F(TransmissionTargetTest, ARootMadeBeforeStartIsStoredDisabled) {
  // Made before the service starts, the root logs an ERROR and is stored disabled.
  auto early = Analytics::sharedInstance()->createTransmissionTargetForToken("early-1");
  EXPECT_TRUE(loggedContaining(LogLevel::Error, "Analytics service hasn't been started."));
  EXPECT_FALSE(early->isEnabled());
  EXPECT_EQ(PulseUserDefaults::shared()->objectForKey("AnalyticsIsEnabled/early"), platform::plist::Value(false));
}

TEST_F(TransmissionTargetTest, DefaultPropertiesNearestWinsAndTheCallerWins) {
  startAndWatch();
  auto parent = Analytics::transmissionTargetForToken("parent-1");
  auto child = parent->transmissionTargetForToken("child-1");
  // Parent sets a=1 and b=1, the child sets b=2, and the caller passes b=3. "with" gets a=1 from
  // the parent and b=3 from the caller. "without" gets a=1 and the child's b=2, because the
  // nearest ancestor wins.
  parent->propertyConfigurator()->setEventPropertyInt64(1, "a");
  parent->propertyConfigurator()->setEventPropertyInt64(1, "b");
  child->propertyConfigurator()->setEventPropertyInt64(2, "b");
  auto bag = std::make_shared<EventProperties>();
  bag->setInt64(3, "b");
  child->trackEvent("with", bag);
  child->trackEvent("without");
  // A target with no defaults and no caller bag yields no typed-property bag at all, which typed()
  // shows as "none".
  auto bare = Analytics::transmissionTargetForToken("bare-1");
  bare->trackEvent("empty");
  const auto events = watcher_->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(typed(events[0]), R"([{"type":"long","name":"a","value":1},{"type":"long","name":"b","value":3}])");
  EXPECT_EQ(typed(events[1]), R"([{"type":"long","name":"a","value":1},{"type":"long","name":"b","value":2}])");
  EXPECT_EQ(typed(events[2]), "none");
  EXPECT_EQ(events[0]->tag, child);
  // The log is tagged with the child, and its token set holds only the child's token, not the
  // parent's.
  EXPECT_EQ(*events[0]->transmissionTargetTokens(), TokenSet{"child-1"});

  // A null key is refused with an ERROR instead of being removed.
  child->propertyConfigurator()->removeEventPropertyForKey(std::nullopt);
  EXPECT_TRUE(logged(LogLevel::Error, "Event property key to remove cannot be nil."));
}

TEST_F(TransmissionTargetTest, PausingATargetHoldsItsEventCollectorLogsAndResumingSendsThem) {
  startAndWatch();
  // Started with an app secret, the Event Collector keeps its own endpoint: moved to the server here.
  Pulse::sharedInstance()->eventCollectorChannelDelegate()->setLogUrl(server_.url(""));
  auto target = Analytics::transmissionTargetForToken("abc-123");
  // Both units must exist because the two events take different routes.
  ASSERT_NE(Analytics::sharedInstance()->eventCollectorCriticalChannelUnit(), nullptr);
  ASSERT_NE(Analytics::sharedInstance()->eventCollectorChannelUnit(), nullptr);
  target->pause();
  target->trackEvent("held");
  // Flags 2 routes this event to the critical unit; the default flags of 1 route "held" to the
  // normal one. Each store then holds one log.
  target->trackEvent("heldCritical", std::optional<Properties>(), 2);
  // Even after the clock moves twice by 6 seconds while the target is paused, each log stays
  // stored and the collector gets nothing.
  advance(6);
  advance(6);
  drain();
  EXPECT_EQ(storedIn("Analytics/one"), "1");
  EXPECT_EQ(storedIn("Analytics_critical/one"), "1");
  EXPECT_TRUE(collectorNames().empty());

  target->resume();
  drain();
  // Resuming logs once for each of the two units.
  EXPECT_EQ(countLogged(LogLevel::Debug, "Resume channel for target key abc."), 2u);
  advance(6);
  advance(6);
  // The store lets go of the logs once the answers are handled, after the server has them.
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] { return storedIn("Analytics/one") == "0" && storedIn("Analytics_critical/one") == "0"; }));
  drain();
  auto names = collectorNames();
  // The two units send independently, so arrival order isn't fixed and the names are sorted.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"held", "heldCritical"}));
  // Nothing tracked through a target reaches the Pulse ingestion as an "event".
  EXPECT_TRUE(receivedOfType("event").empty());
}

TEST_F(TransmissionTargetTest, TheConfiguratorDecoratesItsOwnTargetsLogs) {
  startAndWatch();
  auto parent = Analytics::transmissionTargetForToken("parent-1");
  auto child = parent->transmissionTargetForToken("child-1");
  parent->propertyConfigurator()->setAppName("Velto");
  parent->propertyConfigurator()->collectDeviceId();
  child->propertyConfigurator()->setAppVersion("2.0");
  child->propertyConfigurator()->setUserId("bob");
  // The id is stored with the "c:" prefix.
  EXPECT_EQ(child->propertyConfigurator()->userId(), "c:bob");
  // "x:y" is not accepted, so the earlier id stays.
  child->propertyConfigurator()->setUserId("x:y");
  EXPECT_EQ(child->propertyConfigurator()->userId(), "c:bob");

  // Only a log tagged with the configurator's own target is decorated, so "other" keeps a null
  // ext.
  auto mine = std::make_shared<CommonSchemaLog>();
  mine->tag = child;
  auto other = std::make_shared<CommonSchemaLog>();
  other->tag = parent;
  child->propertyConfigurator()->prepareLog(nullptr, mine);
  child->propertyConfigurator()->prepareLog(nullptr, other);
  ASSERT_TRUE(mine->ext && mine->ext->appExt);
  // The version is the child's own, while the app name is inherited from the parent.
  EXPECT_EQ(mine->ext->appExt->ver, "2.0");
  EXPECT_EQ(mine->ext->appExt->name, "Velto");
  EXPECT_EQ(mine->ext->userExt->localId, "c:bob");
  EXPECT_EQ(mine->ext->deviceExt->localId, std::nullopt);  // the parent's device id is not inherited
  EXPECT_EQ(other->ext, nullptr);
  EXPECT_EQ(PropertyConfigurator::getDeviceIdentifier(), "i:" + platform::Device::identifierForVendor());
}

// Keeps the completion without calling it, so the test decides when a token arrives and what it
// holds; requests counts the delegate calls.
class TokenSource : public AnalyticsAuthenticationProviderDelegate {
 public:
  void acquireToken(AnalyticsAuthenticationProvider&, Completion completion) override {
    ++requests;
    pending = std::move(completion);
  }
  int requests = 0;
  Completion pending;
};

// Gives an independent reference digest. With -r the output is the hex digest followed by a space,
// and the text up to that space is kept. An empty output gives "".
std::string opensslSha256(const std::string& text) {
  std::string command = "printf '%s' '" + text + "' | openssl dgst -sha256 -r";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output.substr(0, output.find(' '));
}

TEST_F(TransmissionTargetTest, AuthenticationProvider) {
  auto source = std::make_shared<TokenSource>();
  auto provider = std::make_shared<AnalyticsAuthenticationProvider>(AnalyticsAuthenticationProvider::Type::compact,
                                                                    "ticket-key", source);
  EXPECT_EQ(provider->ticketKeyHash(), opensslSha256("ticket-key"));

  // A null provider is refused with an ERROR.
  AnalyticsTransmissionTarget::addAuthenticationProvider(nullptr);
  EXPECT_TRUE(logged(LogLevel::Error, "Authentication provider may not be null."));
  AnalyticsTransmissionTarget::addAuthenticationProvider(provider);
  provider->acquireTokenAsync();
  EXPECT_EQ(source->requests, 1);

  // Each refused completion still ends the pending request, so each following acquireTokenAsync
  // asks again. That is why requests reach 3 below.
  source->pending(std::nullopt, clock().wallNow());
  EXPECT_TRUE(logged(LogLevel::Error, "Token must not be null"));
  provider->acquireTokenAsync();
  source->pending("tok", std::nullopt);
  EXPECT_TRUE(logged(LogLevel::Error, "Date must not be null"));
  provider->acquireTokenAsync();
  // A valid token is cached under the key hash with the compact prefix, giving "p:tok".
  source->pending("tok", clock().wallNow() + std::chrono::seconds(601));
  EXPECT_TRUE(logged(LogLevel::Debug, "Got result back from TLAcquireTokenCompletionBlock."));
  EXPECT_EQ(TicketCache::sharedInstance()->ticketFor(*provider->ticketKeyHash()), "p:tok");
  EXPECT_EQ(source->requests, 3);

  // Renewal starts once expiry is at most kRenewalSeconds ahead. 601 s ahead asks for nothing;
  // after one more second, 600 s ahead, it makes request 4.
  provider->checkTokenExpiry();
  EXPECT_EQ(source->requests, 3);  // 601 s ahead
  clock().advance(std::chrono::seconds(1));
  provider->checkTokenExpiry();
  EXPECT_EQ(source->requests, 4);  // 600 s ahead

  // The completion holds its provider weakly. Once both the test's reference and the class-level
  // one are dropped, a late answer finds no provider.
  const auto stale = std::move(source->pending);
  provider.reset();
  AnalyticsTransmissionTarget::setAuthenticationProvider(nullptr);
  stale("late", clock().wallNow());  // the provider is gone: nothing happens

  // An empty delegate makes acquireTokenAsync log an ERROR instead of asking.
  AnalyticsAuthenticationProvider orphan(AnalyticsAuthenticationProvider::Type::delegate, "k", {});
  orphan.acquireTokenAsync();
  EXPECT_TRUE(logged(LogLevel::Error, "No completionhandler to acquire token has been set."));
}

struct EndToEndCase {
  const char* secret;
  bool ticket;
  // Expected types received at "/logs", compared after sorting.
  std::vector<std::string> pulseTypes;  // what "/logs" receives, sorted
};

class EndToEndTest : public TransmissionTargetTest, public ::testing::WithParamInterface<EndToEndCase> {};

// With an app secret the service's own logs go to the Pulse endpoint (the session begins in the
// foreground); the event never does.
INSTANTIATE_TEST_SUITE_P(Secrets, EndToEndTest,
                         ::testing::Values(EndToEndCase{"target=abc-123", false, {}},
                                           EndToEndCase{"appsecret=S;target=abc-123", true,
                                                        {"startService", "startSession"}}),
                         [](const auto& info) { return info.param.ticket ? "AppSecretAndCachedTicket" : "TargetOnly"; });

TEST_P(EndToEndTest, AnEventThroughTheDefaultTargetReachesTheEventCollectorOnly) {
  {
    const EndToEndCase& c = GetParam();
    auto source = std::make_shared<TokenSource>();
    std::shared_ptr<AnalyticsAuthenticationProvider> provider;
    // The token is supplied before Pulse starts, so the ticket is already cached when the event is
    // sent.
    if (c.ticket) {
      provider = std::make_shared<AnalyticsAuthenticationProvider>(AnalyticsAuthenticationProvider::Type::compact,
                                                                   "ticket-key", source);
      AnalyticsTransmissionTarget::addAuthenticationProvider(provider);
      provider->acquireTokenAsync();
      source->pending("tok-secret-77", clock().wallNow() + std::chrono::hours(1));
    }
    Pulse::setLogUrl(server_.url(""));
    Pulse::start(c.secret, {Analytics::serviceClass()});
    runLoop().runUntilIdle();
    // With an app secret the log URL moved the Pulse endpoint only; the collector is moved here.
    Pulse::sharedInstance()->eventCollectorChannelDelegate()->setLogUrl(server_.url(""));
    ASSERT_NE(Analytics::sharedInstance()->defaultTransmissionTarget(), nullptr);
    auto bag = std::make_shared<EventProperties>();
    // The key "a.b" nests in data as {"a":{"b":5}}, and the metadata mirrors that nesting.
    bag->setInt64(5, "a.b").setDouble(1.5, "c");
    Analytics::trackEvent("Shot", bag);
    advance(6);
    advance(6);
    // Waits until the collector has exactly one line and Pulse has at least the expected logs.
    ASSERT_TRUE(platform::testing::waitUntil([&] {
      return collectorNames().size() == 1 && receivedLogs().size() >= c.pulseTypes.size();
    }));
    drain();
    const auto requests = server_.requests();
    const testing::RecordedRequest* collector = nullptr;
    // The last request to the collector path is the one checked.
    for (const auto& request : requests) {
      if (request.path == "/EventCollector/1.0") collector = &request;
    }
    ASSERT_NE(collector, nullptr);
    // The header carries the full token, while iKey uses "o:" with the part before the dash.
    EXPECT_EQ(collector->header("apikey"), "abc-123");
    const auto line = Json::parse(collector->body.substr(0, collector->body.find('\n')));
    EXPECT_EQ(line["name"], "Shot");
    EXPECT_EQ(line["iKey"], "o:abc");
    EXPECT_EQ(line["data"], Json::parse(R"({"a":{"b":5},"c":1.5})"));
    EXPECT_EQ(line["ext"]["metadata"], Json::parse(R"({"f":{"a":{"f":{"b":4}},"c":6}})"));
    // This is the first log of the sequence, so seq is 1.
    EXPECT_EQ(line["ext"]["sdk"]["seq"], 1);
    EXPECT_TRUE(line["ext"]["sdk"].contains("epoch"));
    EXPECT_EQ(line["ext"]["sdk"]["installId"], Pulse::installId().string());
    if (c.ticket) {
      const std::string hash = *provider->ticketKeyHash();
      // With a cached ticket, the header maps the key hash to the prefixed token, and the line
      // lists that hash.
      EXPECT_EQ(Json::parse(collector->header("Tickets")), Json({{hash, "p:tok-secret-77"}}));
      EXPECT_EQ(line["ext"]["protocol"]["ticketKeys"], Json::array({hash}));
    } else {
      EXPECT_EQ(collector->header("Tickets"), "");
      EXPECT_FALSE(line["ext"].value("protocol", Json::object()).contains("ticketKeys"));
    }
    std::vector<std::string> pulseTypes;
    for (const auto& log : receivedLogs()) pulseTypes.push_back(log.value("type", ""));
    std::sort(pulseTypes.begin(), pulseTypes.end());
    EXPECT_EQ(pulseTypes, c.pulseTypes);
    // Written at VERBOSE, the token and the ticket appear only masked.
    bool sawTicketsHeader = false;
    // At VERBOSE the full token and the ticket must never appear unmasked. The Tickets header line
    // is logged only when a ticket was attached.
    for (const auto& logged : loggedLines()) {
      EXPECT_EQ(logged.text.find("abc-123"), std::string::npos) << logged.text;
      EXPECT_EQ(logged.text.find("tok-secret-77"), std::string::npos) << logged.text;
      if (logged.text.find("Tickets = ") != std::string::npos) sawTicketsHeader = true;
    }
    EXPECT_EQ(sawTicketsHeader, c.ticket);
    // The ticket cache is process-wide, so it is cleared to keep this case's ticket out of the
    // next one.
    TicketCache::sharedInstance()->clearCache();
  }
}

}  // namespace
}  // namespace tlm
