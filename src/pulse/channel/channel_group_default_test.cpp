/*
 * Tests ChannelGroupDefault against a scripted ingestion and, end to end, against the real Pulse
 * ingestion and HTTP client talking to a loopback server. Each fixture makes a group, points
 * queue_ at the group's logs queue so drain() waits for group work, and registers a
 * RecordingDelegate. That delegate notes each call and whether it ran on the queue. The tests
 * cover adding and finding units, re-entrant and released delegates, filter short-cutting,
 * delegate threads, pausing, enabling, store size, the termination wait, resending after a
 * relaunch and fatal HTTP statuses.
 */
#include "pulse/channel/channel_group_default.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "platform/application.h"
#include "platform/testing/wait.h"
#include "pulse/channel/channel_test_support.h"
#include "pulse/ingestion/pulse_ingestion.h"
#include "pulse/testing/ingestion_server.h"

namespace tlm {
namespace {

using testing::ChannelFixture;
using testing::RecordingDelegate;

class ChannelGroupTest : public ChannelFixture {
 protected:
  void SetUp() override {
    ChannelFixture::SetUp();
    group_ = ChannelGroupDefault::create(ingestion_);
    // The group's own queue replaces the fixture's, so drain() waits for it.
    queue_ = group_->logsDispatchQueue();
    delegate_ = std::make_shared<RecordingDelegate>(queue_);
    group_->addDelegate(delegate_);
  }
  void TearDown() override {
    // Drains before releasing the group so that no queued block is still running against it when
    // the fixture tears down.
    drain();
    group_.reset();
    ChannelFixture::TearDown();
  }
  std::shared_ptr<ChannelUnitDefault> addUnit(const std::string& groupId, std::uint64_t flushInterval = 6) {
    return std::dynamic_pointer_cast<ChannelUnitDefault>(
        group_->addChannelUnitWithConfiguration(config(groupId, flushInterval)));
  }

  std::shared_ptr<ChannelGroupDefault> group_;
};

TEST_F(ChannelGroupTest, AddingUnits) {
  // A null configuration yields null and reaches no delegate, which the empty call list checks.
  EXPECT_EQ(group_->addChannelUnitWithConfiguration(nullptr), nullptr);
  EXPECT_TRUE(delegate_->calls().empty());

  auto unit = addUnit("G");
  ASSERT_NE(unit, nullptr);
  const auto added = delegate_->callsOf("didAddChannelUnit");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].sid, "G");
  // didAddChannelUnit runs on the adding thread, here the test thread, not on the logs queue.
  EXPECT_FALSE(added[0].onLogsQueue);
  EXPECT_EQ(group_->channelUnitForGroupId("G"), unit);
  // The lookup matches exactly: neither a longer group id nor a different case finds "G".
  EXPECT_EQ(group_->channelUnitForGroupId("G/one"), nullptr);
  EXPECT_EQ(group_->channelUnitForGroupId("g"), nullptr);

  // A unit with its own ingestion sends there.
  auto other = std::make_shared<testing::ScriptedIngestion>();
  auto mirror = std::dynamic_pointer_cast<ChannelUnitDefault>(
      group_->addChannelUnitWithConfiguration(config("G/one"), other));
  enqueue(*mirror, "m", 50);
  drain();
  // The mirror's batch goes only to its own ingestion; the group's ingestion sees no send.
  EXPECT_EQ(other->sendCount(), 1u);
  EXPECT_EQ(ingestion_->sendCount(), 0u);
}

// A delegate that adds a unit of its own when told about one, as a mirroring delegate does.
class MirroringDelegate : public ChannelDelegate {
 public:
  void didAddChannelUnit(const std::shared_ptr<ChannelGroupProtocol>& group,
                         const std::shared_ptr<ChannelUnitProtocol>& unit) override {
    const auto& groupId = unit->configuration()->groupId;
    // The mirror's own add calls this delegate again; the "/one" suffix stops the recursion after
    // one level.
    if (groupId.ends_with("/one")) return;
    mirrors.push_back(group->addChannelUnitWithConfiguration(
        std::make_shared<ChannelUnitConfiguration>(groupId + "/one", unit->configuration()->flushInterval)));
  }
  std::vector<std::shared_ptr<ChannelUnitProtocol>> mirrors;
};

TEST_F(ChannelGroupTest, DelegateMayAddAUnitFromDidAddChannelUnit) {
  auto mirroring = std::make_shared<MirroringDelegate>();
  group_->addDelegate(mirroring);
  addUnit("Analytics", 30);
  // Adding "Analytics" made exactly one mirror, which took its flush interval of 30 from the
  // original.
  ASSERT_EQ(mirroring->mirrors.size(), 1u);
  EXPECT_EQ(group_->channels().size(), 2u);
  EXPECT_EQ(group_->channelUnitForGroupId("Analytics/one")->configuration()->flushInterval, 30u);
}

// Counts calls into a counter the test keeps, so calls after the delegate is gone would show.
class CountingDelegate : public ChannelDelegate {
 public:
  explicit CountingDelegate(std::shared_ptr<std::atomic<int>> counter, bool filterAll = false)
      : counter_(std::move(counter)), filterAll_(filterAll) {}
  void didCompleteEnqueueingLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>&,
                                const std::string&) override {
    ++*counter_;
  }
  void prepareLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>&) override {
    ++*counter_;
  }
  bool shouldFilterLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>&) override {
    ++*counter_;
    return filterAll_;
  }

 private:
  std::shared_ptr<std::atomic<int>> counter_;
  bool filterAll_;
};

TEST_F(ChannelGroupTest, ReleasedDelegateStopsReceivingCalls) {
  auto counter = std::make_shared<std::atomic<int>>(0);
  auto counting = std::make_shared<CountingDelegate>(counter);
  group_->addDelegate(counting);
  auto unit = addUnit("G");
  unit->enqueueItem(logNamed("first"), 1);
  drain();
  // One log makes three counted calls: prepareLog, shouldFilterLog and didCompleteEnqueueingLog.
  EXPECT_EQ(counter->load(), 3);
  counting.reset();
  unit->enqueueItem(logNamed("second"), 1);
  drain();
  // After the only strong reference is dropped, the count stays at 3 while the recording delegate
  // still saw both logs.
  EXPECT_EQ(counter->load(), 3);
  EXPECT_EQ(delegate_->count("didCompleteEnqueueingLog"), 2u);
}

TEST_F(ChannelGroupTest, FilteringShortCutsAtTheFirstYes) {
  auto first = std::make_shared<std::atomic<int>>(0);
  auto second = std::make_shared<std::atomic<int>>(0);
  auto filtering = std::make_shared<CountingDelegate>(first, true);
  auto later = std::make_shared<CountingDelegate>(second);
  // The recording delegate came first and answers no.
  group_->addDelegate(filtering);
  group_->addDelegate(later);
  auto unit = addUnit("G");
  unit->enqueueItem(logNamed("x"), 1);
  drain();
  EXPECT_EQ(first->load(), 3);   // prepare, filter, complete
  EXPECT_EQ(second->load(), 2);  // prepare, complete: never asked to filter
  // The filtered log was never stored, so the stored count for "G" reads "0".
  EXPECT_EQ(storedCount("G"), "0");
}

TEST_F(ChannelGroupTest, DelegatesAreCalledOnTheReportingThread) {
  auto unit = addUnit("G");
  delegate_->clear();
  // Enqueues from another thread so the check below can tell the enqueuing thread from the logs
  // queue.
  std::thread([&] { enqueue(*unit, "a", 50); }).join();
  drain();
  // Answering request 0 with 200 produces the willSendLog and didSucceedSendingLog calls that the
  // set expects.
  ingestion_->answer(0, 200);
  unit->setEnabled(false, false);
  unit->pauseWithIdentifyingObject(std::make_shared<int>(0));
  drain();
  std::set<std::string> seen;
  for (const auto& call : delegate_->calls()) {
    seen.insert(call.what);
    const bool enqueuingThread = call.what == "prepareLog" || call.what == "didPrepareLog";
    // Only the two prepare calls run on the enqueuing thread; every other recorded call must come
    // from the logs queue.
    EXPECT_EQ(call.onLogsQueue, !enqueuingThread) << call.what;
  }
  EXPECT_EQ(seen, (std::set<std::string>{"prepareLog", "didPrepareLog", "shouldFilterLog", "didCompleteEnqueueingLog",
                                         "willSendLog", "didSucceedSendingLog", "didSetEnabled", "didPause"}));
}

TEST_F(ChannelGroupTest, PauseWithOneObjectResumeWithAnother) {
  auto a = addUnit("A");
  auto b = addUnit("B");
  auto objectA = std::make_shared<int>(1);
  auto objectB = std::make_shared<int>(2);
  // Pausing with A turns the ingestion off at once, synchronously.
  group_->pauseWithIdentifyingObject(objectA);
  EXPECT_FALSE(ingestion_->isEnabled());
  // Resuming with B turns the ingestion back on, yet both units stay paused because B paused
  // neither of them.
  group_->resumeWithIdentifyingObject(objectB);
  drain();
  EXPECT_TRUE(ingestion_->isEnabled());
  EXPECT_TRUE(a->isPaused());
  EXPECT_TRUE(b->isPaused());
  group_->resumeWithIdentifyingObject(objectA);
  drain();
  EXPECT_FALSE(a->isPaused());
  EXPECT_FALSE(b->isPaused());
}

TEST_F(ChannelGroupTest, SetEnabledReachesIngestionUnitsAndDelegates) {
  auto a = addUnit("A");
  enqueue(*a, "a", 2);
  drain();
  delegate_->clear();
  // Disabling with data deletion fails the two stored logs, one didFailSendingLog each, and leaves
  // the unit discarding.
  group_->setEnabled(false, true);
  drain();
  EXPECT_FALSE(ingestion_->isEnabled());
  EXPECT_FALSE(a->isEnabled());
  EXPECT_TRUE(a->discardsLogs());
  EXPECT_EQ(delegate_->count("didFailSendingLog"), 2u);
  // The unit's report, then the group's own.
  EXPECT_EQ(delegate_->count("didSetEnabled"), 2u);
  group_->setEnabled(true, false);
  drain();
  EXPECT_TRUE(ingestion_->isEnabled());
  EXPECT_TRUE(a->isEnabled());
}

TEST_F(ChannelGroupTest, MaxStorageSizeReachesTheStoreOnTheLogsQueue) {
  std::promise<std::pair<bool, bool>> result;
  // The completion reports both the store's answer and whether it ran on the group's logs queue.
  group_->setMaxStorageSize(1024 * 1024, [&, queue = queue_](bool ok) { result.set_value({ok, queue->isCurrent()}); });
  const auto [ok, onQueue] = result.get_future().get();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(onQueue);
}

TEST_F(ChannelGroupTest, TerminationWaitsForTheQueueOneSecondAtMost) {
  group_->setEnabled(true, false);
  std::latch open(1);
  std::mutex lock;
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard guard(lock);
    order.push_back(what);
  };
  std::promise<void> ran;
  // This first block holds the queue until the latch opens, so the second block cannot run while
  // willTerminate waits.
  queue_->async([&] { open.wait(); });
  queue_->async([&] {
    note("queued block ran");
    ran.set_value();
  });
  // Returns only after the termination wait runs out, since the queue is still held. The recorded
  // order then shows that it returned before the queued block ran.
  platform::Application::shared().willTerminate();
  note("will-terminate returned");
  open.count_down();
  ran.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"will-terminate returned", "queued block ran"}));

  // Disabled, the group no longer waits: the notification reaches no one.
  group_->setEnabled(false, false);
  drain();
}

TEST_F(ChannelGroupTest, BatchInFlightIsSentAgainAfterARelaunch) {
  auto unit = addUnit("G");
  enqueue(*unit, "a", 50);
  drain();
  ASSERT_EQ(ingestion_->sendCount(), 1u);
  const auto first = ingestion_->sidsOf(0);
  // The process goes away before the answer.
  unit.reset();
  group_.reset();
  DBStorage::resetForTesting();

  auto relaunched = std::make_shared<testing::ScriptedIngestion>();
  group_ = ChannelGroupDefault::create(relaunched);
  queue_ = group_->logsDispatchQueue();
  group_->addChannelUnitWithConfiguration(config("G"));
  drain();
  ASSERT_EQ(relaunched->sendCount(), 1u);
  // The relaunched group resends the same logs, with the same sids, in its first request.
  EXPECT_EQ(relaunched->sidsOf(0), first);
  relaunched->answer(0, 200);
  drain();
  EXPECT_EQ(storedCount("G"), "0");
  // The first process's late answer changes nothing.
  ingestion_->answer(0, 200);
}

// ---- End to end: the real Pulse ingestion and HTTP client against the loopback server.

constexpr const char* kAppSecret = "0123abcd-4567-89ef-0123-456789abcdef";

class ChannelEndToEndTest : public ChannelFixture {
 protected:
  void SetUp() override {
    ChannelFixture::SetUp();
    makeClientOnFakeNetwork();
    // A real Pulse ingestion on the fake-network client, sending to the loopback server's base
    // URL.
    group_ = ChannelGroupDefault::create(client_, platform::Uuid::random(), server_.url(""));
    group_->setAppSecret(std::string(kAppSecret));
    queue_ = group_->logsDispatchQueue();
    delegate_ = std::make_shared<RecordingDelegate>(queue_);
    group_->addDelegate(delegate_);
  }
  void TearDown() override {
    drain();
    group_.reset();
    // The app secret must never appear in any logged line.
    for (const auto& line : loggedLines()) EXPECT_EQ(line.text.find(kAppSecret), std::string::npos) << line.text;
    ChannelFixture::TearDown();
  }
  // Waits until the delegate saw `n` calls of `what` (the answers come on real I/O), then lets the
  // logs queue finish the block that made the last call: a success is told before its batch
  // leaves the store, in the same block.
  bool waitForCalls(const std::string& what, std::size_t n) {
    // Answers arrive on real I/O, so this polls, draining the queue each time, until the count is
    // reached.
    const bool called = platform::testing::waitUntil([&] {
      drain();
      return delegate_->count(what) >= n;
    });
    drain();
    return called;
  }

  testing::IngestionServer server_;
  std::shared_ptr<ChannelGroupDefault> group_;
};

TEST_F(ChannelEndToEndTest, BatchReachesTheServerAndIsDeletedAfterSuccess) {
  EXPECT_EQ(group_->appSecret(), std::string(kAppSecret));
  EXPECT_EQ(group_->logUrl(), server_.url(""));
  auto unit = group_->addChannelUnitWithConfiguration(config("Pulse"));
  for (int i = 0; i < 50; ++i) unit->enqueueItem(logNamed("seq" + std::to_string(i)), 1);
  ASSERT_TRUE(waitForCalls("didSucceedSendingLog", 50));
  const auto requests = server_.requests();
  // Fifty logs leave together as one request to /logs, carrying the secret in its header.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/logs");
  EXPECT_EQ(requests[0].header("App-Secret"), kAppSecret);
  const auto body = Json::parse(requests[0].body);
  ASSERT_EQ(body["logs"].size(), 50u);
  EXPECT_EQ(body["logs"][49]["sid"], "seq49");
  // After the success, the batch is deleted from the store, so the stored count for "Pulse" reads
  // "0".
  EXPECT_EQ(storedCount("Pulse"), "0");
}

TEST_F(ChannelEndToEndTest, FatalStatusDisablesTheUnitAndTheSharedClient) {
  testing::ScriptedAnswer fatal;
  // The server answers every /logs request with 400, a fatal status.
  fatal.statuses = {400};
  server_.script("/logs", fatal);
  auto a = group_->addChannelUnitWithConfiguration(config("A"));
  auto b = group_->addChannelUnitWithConfiguration(config("B"));
  // Fifty-two logs: the first failures carry no error, and the last carries the paused-connection
  // code.
  for (int i = 0; i < 52; ++i) a->enqueueItem(logNamed("a" + std::to_string(i)), 1);
  ASSERT_TRUE(waitForCalls("didFailSendingLog", 52));
  const auto fails = delegate_->callsOf("didFailSendingLog");
  EXPECT_EQ(fails[0].errorCode, std::nullopt);  // a bare fatal status carries no error
  EXPECT_EQ(fails[51].errorCode, kCanceledConnectionPausedErrorCode);
  // One fatal status turns off the HTTP client that every unit shares.
  EXPECT_FALSE(client_->isEnabled());

  // The client refuses everyone now, with code 3; that counts as recoverable, so B keeps its logs.
  for (int i = 0; i < 50; ++i) b->enqueueItem(logNamed("b" + std::to_string(i)), 1);
  ASSERT_TRUE(waitForCalls("didFailSendingLog", 102));
  EXPECT_EQ(delegate_->callsOf("didFailSendingLog").back().errorCode, kDisabledErrorCode);
  // B's refusals are recoverable, so all fifty of its logs stay stored and no second request
  // reaches the server.
  EXPECT_EQ(storedCount("B"), "50");
  EXPECT_EQ(server_.requestCount(), 1u);
}

}  // namespace
}  // namespace tlm
