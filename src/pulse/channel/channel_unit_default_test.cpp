/*
 * Each test builds units through the fixture, enqueues logs, drains the serial logs queue and
 * advances the fixture clock, then checks what the recording ingestion sent, which calls the
 * recording delegate saw, how many logs the store still holds and which lines were logged. Sends
 * are answered by their index in send order through ingestion_->answer, so a test decides when
 * each batch completes and with what status. The cases cover the short and long flush rules, the
 * stored start time across a relaunch, the bound on pending batches, recoverable and fatal
 * answers, enabling, pausing by object and by token, and delegate filtering.
 */
#include "pulse/channel/channel_unit_default.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/user_defaults.h"
#include "pulse/channel/channel_test_support.h"
#include "pulse/model/common_schema_log.h"
#include "pulse/util/pulse_user_defaults.h"

namespace tlm {
namespace {

using testing::ChannelFixture;

// Shorter name for the code every log gets when a disabled or discarding unit drops it; the
// failure checks below compare delegate error codes against it.
constexpr long kCanceled100 = kCanceledConnectionPausedErrorCode;

class ChannelUnitTest : public ChannelFixture {
 protected:
  // Reads the start time from the prefixed settings store under the same
  // "ChannelStartTimer:<group>" key the unit builds, so a test sees what a relaunch would find.
  std::optional<platform::plist::Value> startTime(const std::string& groupId) {
    return PulseUserDefaults::shared()->objectForKey("ChannelStartTimer:" + groupId);
  }
  // Writes a start time as a date in seconds since 1970, as a wait begun before a relaunch would
  // have left it.
  void setStartTime(const std::string& groupId, platform::WallTime when) {
    PulseUserDefaults::shared()->setObject(platform::plist::Date{platform::secondsSince1970(when)},
                                           "ChannelStartTimer:" + groupId);
  }
  platform::WallTime now() { return clock().wallNow(); }
};

// With the default configuration, 49 logs send nothing, and the 50th fills a batch that goes at
// once because the default interval is the short one; willSendLog is reported once for each of the
// 50 logs.
TEST_F(ChannelUnitTest, DefaultConfigurationSendsTheFiftiethLogAtOnce) {
  auto unit = makeUnit(config("G"));
  enqueue(*unit, "a", 49);
  drain();
  EXPECT_EQ(ingestion_->sendCount(), 0u);
  enqueue(*unit, "b", 1);
  drain();
  ASSERT_EQ(ingestion_->sendCount(), 1u);
  EXPECT_EQ(ingestion_->sends()[0].container->logs.size(), 50u);
  EXPECT_EQ(delegate_->count("willSendLog"), 50u);
}

// At the short interval the wait restarts with each log: the 49th log arrives 3 s in, so nothing
// is sent at 5.9 s after it and the 49 logs go together at 6.0 s. The timer then stops instead of
// repeating.
TEST_F(ChannelUnitTest, DefaultConfigurationWaitsSixSecondsAfterTheLastLog) {
  auto unit = makeUnit(config("G"));
  enqueue(*unit, "a", 48);
  advance(3);
  enqueue(*unit, "b", 1);  // pushes the send out again
  drain();
  advance(5.9);
  EXPECT_EQ(ingestion_->sendCount(), 0u);
  advance(0.1);
  ASSERT_EQ(ingestion_->sendCount(), 1u);
  EXPECT_EQ(ingestion_->sends()[0].container->logs.size(), 49u);
  // The timer fires once.
  advance(10);
  EXPECT_EQ(ingestion_->sendCount(), 1u);
  EXPECT_FALSE(unit->hasTimer());
}

// Above the short interval the wait runs from the first waiting log and later logs do not extend
// it: logs at 0, 10 and 20 s all go in one batch at 20 + 9.9 + 0.1 = 30 s, and the stored start
// time is removed after the send.
TEST_F(ChannelUnitTest, LongIntervalIsMeasuredFromTheFirstWaitingLog) {
  auto unit = makeUnit(config("Analytics", 30));
  const auto start = now();
  enqueue(*unit, "a", 1);
  drain();
  const auto stored = startTime("Analytics");
  ASSERT_TRUE(stored && stored->isDate());
  EXPECT_EQ(stored->date().secondsSince1970, platform::secondsSince1970(start));
  // Stored under the prefixed key.
  EXPECT_TRUE(platform::UserDefaults::standard().object("PulseChannelStartTimer:Analytics").has_value());

  advance(10);
  enqueue(*unit, "b", 1);
  drain();
  advance(10);
  enqueue(*unit, "c", 1);
  drain();
  advance(9.9);
  EXPECT_EQ(ingestion_->sendCount(), 0u);
  advance(0.1);
  ASSERT_EQ(ingestion_->sendCount(), 1u);
  EXPECT_EQ(ingestion_->sidsOf(0), (std::vector<std::string>{"a0", "b0", "c0"}));
  EXPECT_FALSE(startTime("Analytics").has_value());
}

// With a 30 s interval and batches of 5, twelve waiting logs fill two batches but nothing goes
// before 30 s; then all three batches (5 + 5 + 2) are sent.
TEST_F(ChannelUnitTest, LongIntervalFullBatchDoesNotSendEarly) {
  auto unit = makeUnit(config("Analytics", 30, 5));
  enqueue(*unit, "a", 12);
  drain();
  EXPECT_EQ(ingestion_->sendCount(), 0u);
  advance(30);
  EXPECT_EQ(ingestion_->sendCount(), 3u);
}

// Each case stores one log and a start time, then starts a unit and checks it. 40 s ago is past
// the 30 s interval, so the log goes at once and the key is cleared; 20 s ago leaves a 10 s wait
// and keeps the key; a start time in the future is replaced by now, so the full 30 s wait follows.
TEST_F(ChannelUnitTest, StoredStartTimeAfterRelaunch) {
  struct Case {
    const char* name;
    double offsetSeconds;  // of the stored start time from now
    std::size_t sendsAtFirstCheck;
    bool keyAfterCheck;
  };
  for (const Case& c : {Case{"40 s in the past sends at once", -40, 1, false},
                        Case{"20 s in the past waits", -20, 0, true},
                        Case{"in the future is replaced by now", +100, 0, true}}) {
    SCOPED_TRACE(c.name);
    // A separate group per case keeps the stored logs and start-time keys of earlier cases out of
    // this one.
    const std::string group = std::string("R") + c.name;
    ASSERT_TRUE(storage_->saveLog(logNamed("old"), group, 1));
    setStartTime(group, now() + std::chrono::duration_cast<platform::WallTime::duration>(
                                    std::chrono::duration<double>(c.offsetSeconds)));
    const std::size_t before = ingestion_->sendCount();
    auto unit = makeUnit(config(group, 30));
    queue_->async([unit] { unit->checkPendingLogs(); });
    drain();
    EXPECT_EQ(ingestion_->sendCount() - before, c.sendsAtFirstCheck);
    EXPECT_EQ(startTime(group).has_value(), c.keyAfterCheck);
    if (c.offsetSeconds > 0) {
      EXPECT_EQ(startTime(group)->date().secondsSince1970, platform::secondsSince1970(now()));
      advance(29.9);
      EXPECT_EQ(ingestion_->sendCount() - before, 0u);
      advance(0.1);
      EXPECT_EQ(ingestion_->sendCount() - before, 1u);
    }
    // Answering the send and letting the clock run leaves nothing in flight and no timer pending
    // before the next case starts.
    if (ingestion_->sendCount() > before) ingestion_->answer(before, 200);
    advance(30);
  }
}

// Twenty-six stored logs in batches of 5 load only three batches, which marks the pending queue
// full; further logs then load nothing. A 503 frees a place without loading, a new log and a 6 s
// wait bring the fourth send, and a success loads the fifth at once, keeping at most 15 logs in
// flight.
TEST_F(ChannelUnitTest, PendingBatchesBoundWhatIsLoaded) {
  for (int i = 0; i < 26; ++i) ASSERT_TRUE(storage_->saveLog(logNamed("s" + std::to_string(i)), "G", 1));
  auto unit = makeUnit(config("G", 6, 5));
  queue_->async([unit] { unit->checkPendingLogs(); });
  drain();
  ASSERT_EQ(ingestion_->sendCount(), 3u);
  EXPECT_TRUE(unit->isPendingBatchQueueFull());
  // More logs while full: nothing more is loaded, and no more than 3 x 5 are in flight.
  enqueue(*unit, "more", 6);
  advance(10);
  EXPECT_EQ(ingestion_->sendCount(), 3u);
  EXPECT_EQ(delegate_->inFlight(), 15);

  // A recoverable failure frees a place but loads nothing.
  ingestion_->answer(0, 503);
  drain();
  EXPECT_EQ(ingestion_->sendCount(), 3u);
  EXPECT_FALSE(unit->isPendingBatchQueueFull());
  // Fill up again with the next stored log, then a success loads the next batch at once.
  enqueue(*unit, "x", 1);
  advance(6);
  ASSERT_EQ(ingestion_->sendCount(), 4u);
  ingestion_->answer(1, 200);
  drain();
  EXPECT_EQ(ingestion_->sendCount(), 5u);
  EXPECT_LE(delegate_->inFlight(), 15);
}

// Checks two ways a unit can be kept from loading: paused by an object, and disabled without
// deletion. Answers that arrive meanwhile start no send; after resuming, the waiting logs still go
// once the flush interval passes, even though no new log arrives.
TEST_F(ChannelUnitTest, BatchLeftWaitingByAnAnswerWhilePausedGoesAfterResume) {
  struct Case {
    const char* name;
    std::function<void(ChannelUnitDefault&, const IdentifyingObject&)> pause, resume;
  };
  const Case cases[] = {
      {"unit paused", [](ChannelUnitDefault& u, const IdentifyingObject& o) { u.pauseWithIdentifyingObject(o); },
       [](ChannelUnitDefault& u, const IdentifyingObject& o) { u.resumeWithIdentifyingObject(o); }},
      {"disabled without deletion", [](ChannelUnitDefault& u, const IdentifyingObject&) { u.setEnabled(false, false); },
       [](ChannelUnitDefault& u, const IdentifyingObject&) { u.setEnabled(true, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string group = std::string("P ") + c.name;
    for (int i = 0; i < 26; ++i) ASSERT_TRUE(storage_->saveLog(logNamed("s" + std::to_string(i)), group, 1));
    const std::size_t before = ingestion_->sendCount();
    auto unit = makeUnit(config(group, 6, 5));
    queue_->async([unit] { unit->checkPendingLogs(); });
    drain();
    ASSERT_EQ(ingestion_->sendCount() - before, 3u);
    // The answers come while the unit cannot load: nothing is sent then.
    const auto object = std::make_shared<int>(0);
    c.pause(*unit, object);
    drain();
    for (std::size_t i = 0; i < 3; ++i) ingestion_->answer(before + i, 200);
    advance(10);
    EXPECT_EQ(ingestion_->sendCount() - before, 3u);
    // Resumed, with no new log arriving, the waiting logs still go.
    c.resume(*unit, object);
    advance(6);
    EXPECT_EQ(ingestion_->sendCount() - before, 6u);
    // 5 + 5 + 1: the rest of the 26.
    EXPECT_EQ(ingestion_->sends().back().container->logs.size(), 1u);
    for (std::size_t i = 3; i < 6; ++i) ingestion_->answer(before + i, 200);
    advance(6);
    EXPECT_EQ(storedCount(group), "0");
    // Disabling with deletion clears what the group left behind before the next case.
    unit->setEnabled(false, true);
    drain();
  }
}

// A 503 leaves the 50 logs stored and reports each as failed with no error code, logging the
// status. The next 50 logs form the next batch without the failed ones, and after its success the
// 50 failed logs stay stored and are not sent again, even 60 s later.
TEST_F(ChannelUnitTest, RecoverableFailureKeepsTheBatchStoredButDoesNotResendIt) {
  auto unit = makeUnit(config("G"));
  enqueue(*unit, "a", 50);
  drain();
  ASSERT_EQ(ingestion_->sendCount(), 1u);
  ingestion_->answer(0, 503);
  drain();
  EXPECT_EQ(storedCount("G"), "50");
  EXPECT_EQ(delegate_->count("didFailSendingLog"), 50u);
  EXPECT_EQ(delegate_->callsOf("didFailSendingLog")[0].errorCode, std::nullopt);
  EXPECT_TRUE(loggedContaining(LogLevel::Error, "status code:503"));

  // The next batch still goes, without the failed logs.
  enqueue(*unit, "b", 50);
  drain();
  ASSERT_EQ(ingestion_->sendCount(), 2u);
  EXPECT_EQ(ingestion_->sidsOf(1).front(), "b0");
  ingestion_->answer(1, 200);
  drain();
  EXPECT_EQ(storedCount("G"), "50");
  advance(60);
  EXPECT_EQ(ingestion_->sendCount(), 2u);
}

// Unit A gets 60 logs, so one batch of 50 is in flight and 10 wait. A 400 answer fails the 50 with
// the given error code first, then reports willSendLog and a cancel failure for each of the 10
// waiting logs, empties A's store and leaves A disabled and discarding. A later log for A fails at
// once with a warning, while unit B still stores its log.
TEST_F(ChannelUnitTest, FatalAnswerShutsTheUnitDownWithDeletion) {
  auto unit = makeUnit(config("A"));
  auto other = makeUnit(config("B"));
  enqueue(*unit, "a", 60);
  drain();
  ASSERT_EQ(ingestion_->sendCount(), 1u);
  delegate_->clear();
  const platform::Error given{"peer", 42, "bad request", nullptr};
  ingestion_->answer(0, 400, given);
  drain();

  const auto fails = delegate_->callsOf("didFailSendingLog");
  ASSERT_EQ(fails.size(), 60u);
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(fails[i].errorCode, 42) << i;  // the batch first
  for (std::size_t i = 50; i < 60; ++i) EXPECT_EQ(fails[i].errorCode, kCanceled100) << i;
  EXPECT_EQ(delegate_->count("willSendLog"), 10u);  // the unsent ones, before their failure
  EXPECT_EQ(storedCount("A"), "0");
  EXPECT_TRUE(unit->discardsLogs());
  EXPECT_FALSE(unit->isEnabled());

  delegate_->clear();
  unit->enqueueItem(logNamed("late"), 1);
  other->enqueueItem(logNamed("other"), 1);
  drain();
  ASSERT_EQ(delegate_->count("didFailSendingLog"), 1u);
  EXPECT_EQ(delegate_->callsOf("didFailSendingLog")[0].sid, "late");
  EXPECT_EQ(delegate_->callsOf("didFailSendingLog")[0].errorCode, kCanceled100);
  EXPECT_TRUE(logged(LogLevel::Warning, "Channel A disabled in log discarding mode, discard this log."));
  EXPECT_EQ(storedCount("A"), "0");
  EXPECT_EQ(storedCount("B"), "1");
}

// Disabling with deletion forgets the batch id, so a late success for that batch is logged as
// unexpected and no delegate hears of a success.
TEST_F(ChannelUnitTest, AnswerAfterDeletionIsIgnored) {
  auto unit = makeUnit(config("G"));
  enqueue(*unit, "a", 50);
  drain();
  ASSERT_EQ(ingestion_->sendCount(), 1u);
  const std::string batchId = *ingestion_->sends()[0].container->batchId;
  unit->setEnabled(false, true);
  drain();
  delegate_->clear();
  ingestion_->answer(0, 200);
  drain();
  EXPECT_TRUE(logged(LogLevel::Warning, "Batch Id " + batchId + " not expected, ignore."));
  EXPECT_EQ(delegate_->count("didSucceedSendingLog"), 0u);
}

// Disabled without deletion, 60 logs are stored but not sent; enabling sends both batches (50 +
// 10) without waiting for the timer. Switching to deletion then fails the 3 stored logs and the 2
// that arrive afterwards with the cancel code, and enabling again accepts a new log that goes
// alone 6 s later.
TEST_F(ChannelUnitTest, EnabledState) {
  auto unit = makeUnit(config("G"));
  // Disabled without deletion: stored, not sent; enabling sends.
  unit->setEnabled(false, false);
  enqueue(*unit, "a", 60);
  advance(10);
  EXPECT_EQ(ingestion_->sendCount(), 0u);
  EXPECT_EQ(storedCount("G"), "60");
  unit->setEnabled(true, false);
  drain();
  EXPECT_EQ(ingestion_->sendCount(), 2u);
  ingestion_->answer(0, 200);
  ingestion_->answer(1, 200);
  drain();
  EXPECT_EQ(storedCount("G"), "0");

  // Disabled with deletion: stored logs fail with 100, new ones are refused; enabling accepts.
  unit->setEnabled(false, false);
  enqueue(*unit, "b", 3);
  drain();
  delegate_->clear();
  unit->setEnabled(false, true);
  enqueue(*unit, "c", 2);
  drain();
  const auto fails = delegate_->callsOf("didFailSendingLog");
  ASSERT_EQ(fails.size(), 5u);
  for (const auto& fail : fails) EXPECT_EQ(fail.errorCode, kCanceled100);
  EXPECT_EQ(storedCount("G"), "0");
  unit->setEnabled(true, false);
  enqueue(*unit, "d", 1);
  advance(6);
  EXPECT_EQ(ingestion_->sendCount(), 3u);
  EXPECT_EQ(ingestion_->sidsOf(2), (std::vector<std::string>{"d0"}));
}

// The unit stays paused until every pausing object has resumed: resuming a alone sends nothing,
// resuming b as well sends the 50 logs. Delegates hear every pause and resume call. An object
// released while pausing is dropped from the table, so resuming c alone ends the pause.
TEST_F(ChannelUnitTest, PauseLanesByIdentifyingObject) {
  auto unit = makeUnit(config("G"));
  auto a = std::make_shared<int>(1);
  auto b = std::make_shared<int>(2);
  unit->pauseWithIdentifyingObject(a);
  unit->pauseWithIdentifyingObject(b);
  enqueue(*unit, "a", 50);
  unit->resumeWithIdentifyingObject(a);
  advance(10);
  EXPECT_TRUE(unit->isPaused());
  EXPECT_EQ(ingestion_->sendCount(), 0u);
  unit->resumeWithIdentifyingObject(b);
  drain();
  EXPECT_FALSE(unit->isPaused());
  EXPECT_EQ(ingestion_->sendCount(), 1u);
  EXPECT_EQ(delegate_->count("didPause"), 2u);
  EXPECT_EQ(delegate_->count("didResume"), 2u);

  // An object that goes away while pausing stops counting at the next resume.
  auto c = std::make_shared<int>(3);
  auto gone = std::make_shared<int>(4);
  unit->pauseWithIdentifyingObject(c);
  unit->pauseWithIdentifyingObject(gone);
  drain();
  gone.reset();
  drain();
  EXPECT_TRUE(unit->isPaused());
  unit->resumeWithIdentifyingObject(c);
  drain();
  EXPECT_FALSE(unit->isPaused());
}

// Logs carrying a paused target token stay stored but are left out of batches while others go;
// after the token resumes, they go in the next batch.
TEST_F(ChannelUnitTest, PausedTargetKeyLeavesItsLogsOut) {
  auto unit = makeUnit(config("G"));
  unit->pauseSendingLogsWithToken("key1-secret");
  auto tokenLog = [](const std::string& sid) {
    auto log = std::make_shared<CommonSchemaLog>();
    log->ver = CommonSchemaLog::kVersion;
    log->name = "event";
    log->sid = sid;
    log->addTransmissionTargetToken("key1-secret");
    return log;
  };
  unit->enqueueItem(tokenLog("t0"), 1);
  unit->enqueueItem(tokenLog("t1"), 1);
  enqueue(*unit, "n", 2);
  advance(6);
  ASSERT_EQ(ingestion_->sendCount(), 1u);
  EXPECT_EQ(ingestion_->sidsOf(0), (std::vector<std::string>{"n0", "n1"}));
  unit->resumeSendingLogsWithToken("key1-secret");
  advance(6);
  ASSERT_EQ(ingestion_->sendCount(), 2u);
  EXPECT_EQ(ingestion_->sidsOf(1), (std::vector<std::string>{"t0", "t1"}));
}

// A null log and a log without a type are refused with a warning and reach no delegate. A log
// without timestamp and device gets the clock's current time and the shared device, then is
// stored.
TEST_F(ChannelUnitTest, InvalidLogs) {
  auto unit = makeUnit(config("G"));
  unit->enqueueItem(nullptr, 1);
  auto noType = logNamed("noType");
  noType->type.reset();
  unit->enqueueItem(noType, 1);
  drain();
  EXPECT_EQ(countLogged(LogLevel::Warning, "Log is not valid."), 2u);
  EXPECT_TRUE(delegate_->calls().empty());

  // Without timestamp and device the log gets both and goes on.
  auto bare = std::make_shared<LogWithProperties>();
  bare->type = "bare";
  bare->sid = "bare";
  const auto stamp = clock().wallNow();
  unit->enqueueItem(bare, 1);
  drain();
  EXPECT_EQ(bare->timestamp, stamp);
  ASSERT_TRUE(bare->device);
  EXPECT_EQ(bare->device, DeviceTracker::sharedInstance()->device());
  EXPECT_EQ(storedCount("G"), "1");
}

// A log filtered by a delegate and a log the ingestion is not ready for are both left unstored,
// yet didCompleteEnqueueingLog is still reported for each; the debug lines tell the two reasons
// apart.
TEST_F(ChannelUnitTest, NotReadyIngestionAndFilteredLogsAreNotStored) {
  auto unit = makeUnit(config("G"));
  delegate_->filter = [](const AbstractLog& log) { return log.sid == "drop"; };
  unit->enqueueItem(logNamed("drop"), 1);
  drain();
  ingestion_->readyToSend = false;
  unit->enqueueItem(logNamed("notReady"), 1);
  drain();
  EXPECT_EQ(storedCount("G"), "0");
  EXPECT_EQ(delegate_->count("didCompleteEnqueueingLog"), 2u);
  EXPECT_TRUE(logged(LogLevel::Debug, "Log of type 'test' was filtered out by delegate(s)"));
  EXPECT_TRUE(logged(LogLevel::Debug,
                     "Log of type 'test' was not filtered out by delegate(s) but ingestion is not ready to send it."));
}

// Payload lines are logged only at Debug, one for each of the 50 logs in a batch; at Info a send
// logs none.
TEST_F(ChannelUnitTest, PayloadLinesOnlyBelowInfo) {
  auto unit = makeUnit(config("G"));
  auto payloadLines = [&] {
    std::size_t n = 0;
    for (const auto& line : loggedLines())
      if (line.text.find("payload:\n") != std::string::npos) ++n;
    return n;
  };
  Logger::setCurrentLogLevel(LogLevel::Info);
  enqueue(*unit, "a", 50);
  drain();
  ASSERT_EQ(ingestion_->sendCount(), 1u);
  EXPECT_EQ(payloadLines(), 0u);
  Logger::setCurrentLogLevel(LogLevel::Debug);
  enqueue(*unit, "b", 50);
  drain();
  ASSERT_EQ(ingestion_->sendCount(), 2u);
  EXPECT_EQ(payloadLines(), 50u);
  EXPECT_TRUE(loggedContaining(LogLevel::Debug, "Sending 1/50 log, group Id: G, batch Id: "));
}

}  // namespace
}  // namespace tlm
