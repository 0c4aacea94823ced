/*
 * Drives the Event Collector delegate through a real channel group on a fake network and checks
 * what it does to units, logs, storage and requests. The fixture builds the group, then registers
 * the Event Collector delegate first, a RecordingDelegate second and a MirrorLogCollector third,
 * so the other two see what the first one adds or changes. Tests enqueue logs on ordinary units or
 * mirrors, run the logs queue with drain() or settle(), and then read the store, the collected
 * Common Schema logs or the delegate's records. The last test sends a batch to a loopback
 * ingestion server and reads the request it receives.
 */
#include "pulse/channel/event_collector_channel_delegate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <set>
#include <thread>

#include "pulse/channel/channel_test_support.h"
#include "pulse/ingestion/default_endpoints.h"
#include "pulse/ingestion/event_collector_ingestion.h"
#include "pulse/model/common_schema_log.h"
#include "platform/testing/wait.h"
#include "pulse/testing/ingestion_server.h"

namespace tlm {
namespace {

using testing::ChannelFixture;
using testing::RecordingDelegate;

// Passes kLogNameRegex: it starts with a letter, is 16 characters long, and has one dot that is
// neither doubled nor at the end.
constexpr const char* kEventName = "Velto.ToolPicked";

// A log whose Common Schema copies carry a valid name, as an event log's do.
class NamedLog final : public LogWithProperties {
 public:
  // Keeps the base conversion and sets only the name, so a null result from the base stays null.
  std::shared_ptr<CommonSchemaLog> toCommonSchemaLogForTargetToken(const std::string& token,
                                                                   Flags flags) const override {
    auto csLog = LogWithProperties::toCommonSchemaLogForTargetToken(token, flags);
    if (csLog) csLog->name = kEventName;
    return csLog;
  }
};

// With `named` false the copies keep the base conversion's name. An empty token set leaves the
// target tokens unset, so the log stays an ordinary log.
std::shared_ptr<AbstractLog> logWithTokens(const std::string& sid, const TokenSet& tokens, bool named = true) {
  std::shared_ptr<AbstractLog> log = named ? std::shared_ptr<AbstractLog>(std::make_shared<NamedLog>())
                                           : std::shared_ptr<AbstractLog>(std::make_shared<LogWithProperties>());
  testing::fillLog(*log);
  log->sid = sid;
  if (!tokens.empty()) log->setTransmissionTargetTokens(std::make_shared<const TokenSet>(tokens));
  return log;
}

// Builds the log with ext and sdkExt already in place, so the stamp writes into existing
// extensions. Pass "no" or std::nullopt as the name to get a refusal.
std::shared_ptr<CommonSchemaLog> csLogFor(const std::string& iKey, std::optional<std::string> name = kEventName) {
  auto log = std::make_shared<CommonSchemaLog>();
  log->ver = CommonSchemaLog::kVersion;
  log->name = std::move(name);
  log->iKey = iKey;
  log->timestamp = testing::dateAt(1'700'000'000'000'000);
  log->ext = std::make_shared<CSExtensions>();
  log->ext->sdkExt = std::make_shared<SDKExtension>();
  return log;
}

// Keeps the Common Schema logs that reached the logs queue of a mirror, in arrival order.
class MirrorLogCollector : public ChannelDelegate {
 public:
  // Runs on the logs queue for every unit. It keeps only Common Schema logs in units whose group
  // id ends with "/one", and takes lock_ because the test thread reads them through logs().
  void didCompleteEnqueueingLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                const std::shared_ptr<AbstractLog>& log, const std::string&) override {
    if (!channel->configuration()->groupId.ends_with("/one")) return;
    if (auto csLog = std::dynamic_pointer_cast<CommonSchemaLog>(log)) {
      std::lock_guard guard(lock_);
      logs_.push_back(csLog);
    }
  }
  std::vector<std::shared_ptr<CommonSchemaLog>> logs() const {
    std::lock_guard guard(lock_);
    return logs_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<CommonSchemaLog>> logs_;
};

class EventCollectorDelegateTest : public ChannelFixture {
 protected:
  // The client must exist before makeGroup, because adopt hands client_ to the new delegate.
  void SetUp() override {
    ChannelFixture::SetUp();
    makeClientOnFakeNetwork();
    installId_ = platform::Uuid::random();
    makeGroup(ingestion_);
  }
  // Drains first so that no queued block is still waiting when the group and the delegate are
  // released.
  void TearDown() override {
    drain();
    group_.reset();
    eventCollector_.reset();
    ChannelFixture::TearDown();
  }
  // The group with the Event Collector delegate first, then the recording and collecting ones.
  void makeGroup(std::shared_ptr<IngestionProtocol> ingestion,
                 std::optional<std::string> eventCollectorUrl = std::nullopt) {
    group_ = ChannelGroupDefault::create(std::move(ingestion));
    // The delegate is registered before the recording delegate, so the recording delegate also
    // receives the notice for each mirror the delegate adds.
    adopt(eventCollectorUrl);
  }
  // Split out from makeGroup so a test can replace group_ with another group and register the
  // three delegates on it again; queue_ always comes from the current group.
  void adopt(std::optional<std::string> eventCollectorUrl) {
    queue_ = group_->logsDispatchQueue();
    eventCollector_ = std::make_shared<EventCollectorChannelDelegate>(client_, installId_, eventCollectorUrl);
    group_->addDelegate(eventCollector_);
    delegate_ = std::make_shared<RecordingDelegate>(queue_);
    group_->addDelegate(delegate_);
    group_->addDelegate(collector_);
  }
  // The mirror copies this flush interval; the default of 6 is the span the end-to-end test
  // advances the clock by.
  std::shared_ptr<ChannelUnitDefault> addUnit(const std::string& groupId, std::uint64_t flushInterval = 6) {
    return std::dynamic_pointer_cast<ChannelUnitDefault>(
        group_->addChannelUnitWithConfiguration(config(groupId, flushInterval)));
  }
  std::shared_ptr<ChannelUnitDefault> unitFor(const std::string& groupId) const {
    return std::dynamic_pointer_cast<ChannelUnitDefault>(group_->channelUnitForGroupId(groupId));
  }
  // Lets the logs queue run what is queued, and what that queued in turn (a mirror follows its unit
  // through a second hop on the queue).
  void settle() const {
    // The first drain runs what is queued. The second runs the blocks those queued, such as a
    // mirror following its unit.
    drain();
    drain();
  }
  std::vector<std::string> groupIds() const {
    std::vector<std::string> ids;
    for (const auto& unit : group_->channels()) ids.push_back(unit->configuration()->groupId);
    return ids;
  }

  platform::Uuid installId_ = platform::Uuid::random();
  std::shared_ptr<ChannelGroupDefault> group_;
  std::shared_ptr<EventCollectorChannelDelegate> eventCollector_;
  std::shared_ptr<MirrorLogCollector> collector_ = std::make_shared<MirrorLogCollector>();
};

// ---- Mirrors.

TEST_F(EventCollectorDelegateTest, EveryOrdinaryUnitGetsOneMirror) {
  addUnit("Analytics", 30);
  addUnit("Analytics_critical");
  // Each mirror comes directly after its own unit in the group's list.
  EXPECT_EQ(groupIds(),
            (std::vector<std::string>{"Analytics", "Analytics/one", "Analytics_critical", "Analytics_critical/one"}));
  const auto mirror = unitFor("Analytics/one");
  ASSERT_NE(mirror, nullptr);
  // The mirror keeps the unit's flush interval of 30 and changes only the group id.
  EXPECT_EQ(*mirror->configuration(), ChannelUnitConfiguration("Analytics/one", 30));
  EXPECT_EQ(*unitFor("Analytics_critical/one")->configuration(), ChannelUnitConfiguration("Analytics_critical/one", 6));
  // The lookup is keyed by the ordinary group id, so a mirror's own id finds nothing.
  EXPECT_EQ(eventCollector_->mirrorForGroupId("Analytics"), mirror);
  EXPECT_EQ(eventCollector_->mirrorForGroupId("Analytics/one"), nullptr);
  // Both notices reached the other delegates, the mirror's too.
  EXPECT_EQ(delegate_->count("didAddChannelUnit"), 4u);

  // The Pulse unit of the entry point, added after the delegate.
  addUnit("Pulse");
  // Checks that a unit added later still gets its mirror: three units plus three mirrors make 6
  // channels.
  EXPECT_NE(unitFor("Pulse/one"), nullptr);
  EXPECT_EQ(group_->channels().size(), 6u);
}

TEST_F(EventCollectorDelegateTest, EndpointAndItsMoves) {
  // No base URL was given, so both the delegate and its ingestion use the default endpoint.
  EXPECT_EQ(eventCollector_->baseUrl(), kDefaultEventCollectorUrl);
  EXPECT_EQ(eventCollector_->eventCollectorIngestion()->baseURL(), kDefaultEventCollectorUrl);
  eventCollector_->setLogUrl("https://collector.example.test");
  EXPECT_EQ(eventCollector_->eventCollectorIngestion()->baseURL(), "https://collector.example.test");
  EXPECT_EQ(eventCollector_->installId(), installId_);
  // Builds a separate delegate outside the group only to read back a given URL.
  EventCollectorChannelDelegate given(client_, installId_, std::string("https://given.example.test"));
  EXPECT_EQ(given.baseUrl(), "https://given.example.test");
}

// ---- Conversion.

TEST_F(EventCollectorDelegateTest, LogWithTokensTravelsOnlyAsCommonSchemaCopies) {
  auto analytics = addUnit("Analytics");
  // Two tokens with flags 2 should give two copies in the mirror and nothing in the ordinary unit.
  analytics->enqueueItem(logWithTokens("two", {"abc-123", "def-456"}), 2);
  drain();
  EXPECT_EQ(storedCount("Analytics"), "0");
  EXPECT_EQ(storedCount("Analytics/one"), "2");

  const auto logs = collector_->logs();
  ASSERT_EQ(logs.size(), 2u);
  // Each copy's instrumentation key is "o:" plus the part of its token before the dash: "abc-123"
  // gives "o:abc".
  EXPECT_EQ(logs[0]->iKey, "o:abc");
  EXPECT_EQ(logs[1]->iKey, "o:def");
  for (const auto& csLog : logs) {
    EXPECT_EQ(csLog->flags, 2);
    EXPECT_EQ(csLog->name, kEventName);
  }
  // The targetKey column holds the same part of the token, and priority holds the flags value 2.
  const auto rows = testing::sqliteCli(
      storeFile(), "SELECT groupId, targetKey, priority FROM logs WHERE groupId = 'Analytics/one' ORDER BY oid;");
  EXPECT_EQ(rows, "Analytics/one|abc|2\nAnalytics/one|def|2");
  // The raw targetToken column must not contain either token in clear.
  const auto tokens = testing::sqliteCli(storeFile(), "SELECT targetToken FROM logs ORDER BY oid;");
  EXPECT_FALSE(tokens.empty());
  EXPECT_EQ(tokens.find("abc-123"), std::string::npos);
  EXPECT_EQ(tokens.find("def-456"), std::string::npos);
  // The store reads the tokens back through its encrypter.
  std::vector<std::string> read;
  for (const auto& csLog : collector_->logs()) read.push_back(*csLog->transmissionTargetTokens()->begin());
  EXPECT_EQ(read, (std::vector<std::string>{"abc-123", "def-456"}));
}

TEST_F(EventCollectorDelegateTest, CommonSchemaLogInAnOrdinaryUnitMovesToItsMirror) {
  auto analytics = addUnit("Analytics");
  auto csLog = csLogFor("o:abc");
  analytics->enqueueItem(csLog, 1);
  drain();
  EXPECT_EQ(storedCount("Analytics"), "0");
  EXPECT_EQ(storedCount("Analytics/one"), "1");
  ASSERT_EQ(collector_->logs().size(), 1u);
  // Checks that the same object arrived, not a copy, so its stamp can be read straight from csLog.
  EXPECT_EQ(collector_->logs()[0], csLog);
  // Stamped once, in the mirror: no sequence number is spent on the way.
  EXPECT_EQ(csLog->ext->sdkExt->seq, 1);
  EXPECT_EQ(eventCollector_->epochAndSeqForIKey("o:abc")->seq, 1u);
}

TEST_F(EventCollectorDelegateTest, LogsWithoutAValidCopyEndUpNowhere) {
  auto analytics = addUnit("Analytics");
  // The base conversion gives no name, so the mirror refuses the copy as not valid.
  analytics->enqueueItem(logWithTokens("plain", {"abc-123"}, false), 1);
  // A copy with a name the rule refuses is filtered out in the mirror.
  analytics->enqueueItem(csLogFor("o:abc", "no"), 1);
  // A log without a token stays an ordinary log.
  analytics->enqueueItem(logWithTokens("ordinary", {}), 1);
  drain();
  // Only the log without a token is stored; neither rejected copy reaches the mirror's store.
  EXPECT_EQ(storedCount("Analytics"), "1");
  EXPECT_EQ(storedCount("Analytics/one"), "0");
  EXPECT_TRUE(logged(LogLevel::Error, "Log validation failed. Name must match '" +
                                          std::string(EventCollectorChannelDelegate::kLogNameRegex) +
                                          "' but was 'no'"));
}

// ---- Filtering.

struct FilterCase {
  // Used as the test's name suffix.
  const char* what;
  // Chooses csLogFor (with `name`) over logWithTokens (with `withToken`).
  bool commonSchema;
  const char* name;
  const char* groupId;
  bool withToken;
  bool filtered;
};

class EventCollectorFilterTest : public EventCollectorDelegateTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(EventCollectorFilterTest, Filters) {
  const auto& c = GetParam();
  auto unit = addUnit(c.groupId);
  std::shared_ptr<AbstractLog> log;
  if (c.commonSchema) {
    log = csLogFor("o:abc", c.name);
  } else {
    log = logWithTokens("x", c.withToken ? TokenSet{"abc-123"} : TokenSet{});
  }
  // Calls the filter directly, so only the decision is tested; nothing is enqueued or stored.
  EXPECT_EQ(eventCollector_->shouldFilterLog(unit, log), c.filtered);
}

// In an ordinary unit, any Common Schema log and any log with a token is filtered. In a mirror,
// only a Common Schema log with a valid name passes, and a token-bearing log is filtered there
// too.
INSTANTIATE_TEST_SUITE_P(
    Table, EventCollectorFilterTest,
    ::testing::Values(FilterCase{"CsInvalidNameInMirror", true, "no", "Analytics/one", false, true},
                      FilterCase{"CsValidNameInMirror", true, kEventName, "Analytics/one", false, false},
                      FilterCase{"CsValidNameInOrdinary", true, kEventName, "Analytics", false, true},
                      FilterCase{"CsInvalidNameInOrdinary", true, "no", "Analytics", false, true},
                      FilterCase{"OtherWithToken", false, nullptr, "Analytics", true, true},
                      FilterCase{"OtherWithTokenInMirror", false, nullptr, "Analytics/one", true, true},
                      FilterCase{"OtherWithoutToken", false, nullptr, "Analytics", false, false}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Names.

TEST_F(EventCollectorDelegateTest, NameRule) {
  struct Case {
    std::string name;
    bool valid;
  };
  // "abc" is one character too short, 101 characters is one too many, "abcé" is not ASCII, and "_"
  // or "." may not come first. 100 characters is the longest allowed: one leading character plus
  // 99 repeats.
  const std::vector<Case> cases = {
      {"abc", false},
      {"ab..cd", false},
      {"abcd.", false},
      {"_abc", false},
      {".abc", false},
      {"ab-cd", false},
      {"abcé", false},
      {std::string(101, 'a'), false},
      {"ab.c", true},
      {"ab_c", true},
      {"0abc", true},
      {"a.b.c.d", true},
      {std::string(100, 'a'), true},
  };
  for (const auto& c : cases) {
    // The captured log is cleared for each case, so the error must come from that case alone.
    clearLogged();
    EXPECT_EQ(EventCollectorChannelDelegate::validateLogName(c.name), c.valid) << c.name;
    EXPECT_EQ(loggedContaining(LogLevel::Error, "Log validation failed. Name must match"), !c.valid) << c.name;
  }
  clearLogged();
  // A missing name and an empty name both log the not-nil-or-empty message instead of the pattern
  // message, once each.
  EXPECT_FALSE(EventCollectorChannelDelegate::validateLogName(std::nullopt));
  EXPECT_FALSE(EventCollectorChannelDelegate::validateLogName(std::string()));
  EXPECT_EQ(countLogged(LogLevel::Error, "Log validation failed. Name must not be nil or empty."), 2u);
}

// ---- Epoch and sequence.

TEST_F(EventCollectorDelegateTest, EpochAndSequencePerInstrumentationKey) {
  addUnit("Analytics");
  auto mirror = unitFor("Analytics/one");
  const std::vector<std::shared_ptr<CommonSchemaLog>> logs = {csLogFor("o:abc"), csLogFor("o:abc"),
                                                              csLogFor("o:def")};
  // Enqueued straight into the mirror, so each log is stamped exactly once.
  for (const auto& log : logs) mirror->enqueueItem(log, 1);
  drain();
  const auto& a1 = *logs[0]->ext->sdkExt;
  const auto& a2 = *logs[1]->ext->sdkExt;
  const auto& d1 = *logs[2]->ext->sdkExt;
  // Sequences count per instrumentation key: "o:abc" gets 1 and 2, while "o:def" starts again at 1
  // with an epoch of its own.
  EXPECT_EQ(a1.seq, 1);
  EXPECT_EQ(a2.seq, 2);
  EXPECT_EQ(d1.seq, 1);
  ASSERT_TRUE(a1.epoch);
  EXPECT_EQ(a1.epoch, a2.epoch);
  EXPECT_NE(a1.epoch, d1.epoch);
  EXPECT_TRUE(platform::Uuid::parse(*a1.epoch));
  for (const auto& log : logs) EXPECT_EQ(log->ext->sdkExt->installId, installId_);

  // A log without extensions gets them.
  auto bare = csLogFor("o:abc");
  // Drops the extensions to check that stamping creates them.
  bare->ext.reset();
  mirror->enqueueItem(bare, 1);
  drain();
  ASSERT_TRUE(bare->ext && bare->ext->sdkExt);
  // It continues the count of "o:abc": 1 and 2 were used above, so this log gets 3.
  EXPECT_EQ(bare->ext->sdkExt->seq, 3);

  // Disabling the group without deletion forgets nothing; with deletion it forgets every epoch.
  group_->setEnabled(false, false);
  settle();
  EXPECT_EQ(eventCollector_->epochAndSeqForIKey("o:abc")->seq, 3u);
  group_->setEnabled(false, true);
  settle();
  EXPECT_EQ(eventCollector_->epochAndSeqForIKey("o:abc"), std::nullopt);
  group_->setEnabled(true, false);
  settle();
  auto next = csLogFor("o:abc");
  mirror->enqueueItem(next, 1);
  settle();
  EXPECT_EQ(next->ext->sdkExt->seq, 1);
  EXPECT_NE(next->ext->sdkExt->epoch, a1.epoch);
}

TEST_F(EventCollectorDelegateTest, ConcurrentPreparationGivesEverySequenceOnce) {
  auto analytics = addUnit("Analytics");
  // Kept from sending while the logs pile up.
  const auto hold = std::make_shared<int>(0);
  analytics->pauseWithIdentifyingObject(hold);
  settle();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 40;
  // The latch releases all eight threads together, so they compete for the single "o:abc" record.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i)
        analytics->enqueueItem(logWithTokens(fmt::format("t{}-{}", t, i), {"abc-123"}), 1);
    });
  }
  for (auto& thread : threads) thread.join();
  drain();
  const auto logs = collector_->logs();
  // 8 threads × 40 logs gives 320 collected copies.
  ASSERT_EQ(logs.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::vector<std::int64_t> seqs;
  std::set<std::string> epochs;
  for (const auto& log : logs) {
    seqs.push_back(log->ext->sdkExt->seq);
    // A missing epoch becomes "" and so shows up as a second set member.
    epochs.insert(log->ext->sdkExt->epoch.value_or(""));
  }
  std::sort(seqs.begin(), seqs.end());
  // After sorting, the sequences must be exactly 1 to 320, with no gap and no repeat.
  for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], static_cast<std::int64_t>(i + 1));
  EXPECT_EQ(epochs.size(), 1u);
  EXPECT_EQ(storedCount("Analytics/one"), std::to_string(kThreads * kPerThread));
}

// ---- Following the unit.

TEST_F(EventCollectorDelegateTest, MirrorFollowsItsUnit) {
  auto analytics = addUnit("Analytics");
  auto critical = addUnit("Analytics_critical");
  auto mirror = unitFor("Analytics/one");
  auto x = std::make_shared<int>(1);
  analytics->pauseWithIdentifyingObject(x);
  settle();
  // Pausing Analytics pauses only its own mirror, not the mirror of Analytics_critical.
  EXPECT_TRUE(mirror->isPaused());
  EXPECT_FALSE(unitFor("Analytics_critical/one")->isPaused());
  analytics->resumeWithIdentifyingObject(x);
  settle();
  EXPECT_FALSE(mirror->isPaused());

  mirror->enqueueItem(csLogFor("o:abc"), 1);
  settle();
  EXPECT_EQ(storedCount("Analytics/one"), "1");
  // Disabling with deletion is followed by the mirror: it becomes disabled, discards logs and
  // empties its one stored log.
  analytics->setEnabled(false, true);
  settle();
  EXPECT_FALSE(mirror->isEnabled());
  EXPECT_TRUE(mirror->discardsLogs());
  EXPECT_EQ(storedCount("Analytics/one"), "0");
  analytics->setEnabled(true, false);
  settle();
  EXPECT_TRUE(mirror->isEnabled());
  EXPECT_FALSE(mirror->isPaused());
  // Enabling Analytics again is followed by its mirror only; the other unit was never touched.
  EXPECT_TRUE(critical->isEnabled());

  // A group-wide pause reaches the mirror from the group's list and again through the delegate;
  // the pause lane holds the object once, so one resume frees it.
  delegate_->clear();
  group_->pauseWithIdentifyingObject(x);
  settle();
  std::size_t mirrorPauses = 0;
  // Counts the pause notices recorded for the mirror's group id.
  for (const auto& call : delegate_->callsOf("didPause")) mirrorPauses += call.sid == "Analytics/one";
  EXPECT_EQ(mirrorPauses, 2u);
  EXPECT_TRUE(mirror->isPaused());
  group_->resumeWithIdentifyingObject(x);
  settle();
  EXPECT_FALSE(mirror->isPaused());
}

// ---- End to end: the real Event Collector ingestion against the loopback server.

TEST_F(EventCollectorDelegateTest, LogWithTokenReachesTheEventCollectorEndpoint) {
  testing::IngestionServer server;
  // The group and the delegate both point at the loopback server, so every request the program
  // makes is visible.
  group_ = ChannelGroupDefault::create(client_, installId_, server.url(""));
  adopt(server.url(""));
  auto analytics = addUnit("Analytics");

  analytics->enqueueItem(logWithTokens("e2e", {"abc-123"}), 1);
  drain();
  // Moves the fake clock by the unit's flush interval of 6 so that the batch is sent.
  advance(6);
  ASSERT_TRUE(server.waitForRequests(1));
  // The store empties once the answer is handled; counted on the logs queue, not by a program run
  // back to back.
  ASSERT_TRUE(platform::testing::waitUntil([&] {
    std::uint64_t left = 1;
    queue_->sync([&] { left = group_->storage()->countLogs(); });
    return left == 0;
  }));
  EXPECT_EQ(storedCount("Analytics/one"), "0");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The copy goes to the Event Collector path, with its token as the apikey header.
  EXPECT_EQ(requests[0].path, "/EventCollector/1.0");
  EXPECT_EQ(requests[0].header("apikey"), "abc-123");
  auto body = requests[0].body;
  while (!body.empty() && body.back() == '\n') body.pop_back();
  ASSERT_EQ(body.find('\n'), std::string::npos) << body;
  const auto record = Json::parse(body);
  EXPECT_EQ(record["iKey"], "o:abc");
  EXPECT_EQ(record["name"], kEventName);
  const auto& sdk = record["ext"]["sdk"];
  EXPECT_EQ(sdk["seq"], 1);
  EXPECT_EQ(sdk["installId"], installId_.string());
  // The epoch that was sent must match the one the delegate keeps for "o:abc".
  EXPECT_EQ(sdk["epoch"], eventCollector_->epochAndSeqForIKey("o:abc")->epoch);

  // The Pulse endpoint heard nothing, and the token was never logged in clear.
  for (const auto& request : requests) EXPECT_EQ(request.path.find("/logs"), std::string::npos);
  // No captured log line may contain the token; the verbose request log shows the header masked.
  for (const auto& line : loggedLines()) EXPECT_EQ(line.text.find("abc-123"), std::string::npos) << line.text;
  EXPECT_TRUE(loggedContaining(LogLevel::Verbose, "apikey = *******"));
}

}  // namespace
}  // namespace tlm
