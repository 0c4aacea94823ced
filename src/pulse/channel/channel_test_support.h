/*
 * Sets up the channel tests' world: the fixture's SetUp makes one serial logs queue, one real log
 * store and one recording delegate bound to that queue, and makeUnit joins them with the scripted
 * ingestion into a unit the fixture keeps alive. A test enqueues logs, moves the manual clock with
 * advance, and then answers the recorded sends one by one or lets auto mode answer them. The
 * delegate's records, each marked with whether it came on the logs queue, and the store's row
 * counts are what the tests check afterwards.
 */
#pragma once
// Fakes and a fixture shared by the channel tests: a scripted ingestion whose answers the test
// releases, a delegate that records every call with the thread it came on, and the real log
// store on the fixture's temporary data root.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch_queue.h"
#include "pulse/channel/channel_group_default.h"
#include "pulse/channel/channel_unit_default.h"
#include "pulse/context/device_tracker.h"
#include "pulse/http/http_error.h"
#include "pulse/model/model_test_support.h"
#include "pulse/storage/log_db_storage.h"
#include "pulse/testing/fake_device_info_provider.h"
#include "pulse/testing/http_fixture.h"
#include "pulse/testing/sqlite_cli.h"
#include "pulse/util/utility.h"

namespace tlm::testing {

// Sends are recorded and held until the test answers them (or answered at once in auto mode,
// on the sending thread's queue hop like a real transport thread would).
class ScriptedIngestion final : public IngestionProtocol {
 public:
  // The container and completion are kept so the test can answer later, and `answered` guards
  // against answering one send twice.
  struct Send {
    std::shared_ptr<const LogContainer> container;
    IngestionCompletion completion;
    bool answered = false;
  };

  void sendAsync(std::shared_ptr<const LogContainer> data, IngestionCompletion completion) override {
    // Forwards with an empty optional for the string argument, so both overloads record a send the
    // same way.
    sendAsync(std::move(data), std::nullopt, std::move(completion));
  }
  void sendAsync(std::shared_ptr<const LogContainer> data, const std::optional<std::string>&,
                 IngestionCompletion completion) override {
    // The auto status is read under the same lock as the push, so a concurrent setAutoAnswer
    // applies to this send either wholly or not at all.
    std::optional<long> autoStatus;
    {
      std::lock_guard guard(lock_);
      sends_.push_back({data, completion, false});
      autoStatus = autoAnswer_;
      // Marked answered at once, so calling answer() on an auto-answered send fails its assertion.
      if (autoStatus) sends_.back().answered = true;
    }
    if (autoStatus) {
      // From another thread, as the HTTP client's transport thread would.
      platform::DispatchQueue::global()->async([completion, data, status = *autoStatus] {
        // A container without a batch id reports "", with the status, no headers and no error.
        completion(data->batchId.value_or(""), HttpResponse{status, {}}, std::nullopt, std::nullopt);
      });
    }
  }
  bool isReadyToSend() const override { return readyToSend.load(); }
  bool isEnabled() const override { return enabled.load(); }
  // The second argument is ignored; only the state and the number of calls are kept.
  void setEnabled(bool isEnabled, bool) override {
    enabled = isEnabled;
    ++setEnabledCalls;
  }

  // Answers send `index` with an HTTP status (0: no response) and an error, on this thread.
  void answer(std::size_t index, long status, std::optional<platform::Error> error = std::nullopt) {
    // The send is copied under the lock and completed after the lock is released, so a completion
    // that calls back into sendAsync or sends() does not block on the non-recursive lock_.
    Send send;
    {
      std::lock_guard guard(lock_);
      // An ASSERT that fails returns from answer() at once, so the completion is never called for
      // a bad or repeated index.
      ASSERT_LT(index, sends_.size());
      ASSERT_FALSE(sends_[index].answered);
      sends_[index].answered = true;
      send = sends_[index];
    }
    std::optional<HttpResponse> response;
    // Status 0 leaves the response empty: for example answer(0, 0, error) reports a failure with
    // no HTTP answer at all.
    if (status != 0) response = HttpResponse{status, {}};
    send.completion(send.container->batchId.value_or(""), response, std::nullopt, std::move(error));
  }
  // nullopt turns auto mode off. Only later sends are affected, and sends held so far stay held.
  void setAutoAnswer(std::optional<long> status) {
    std::lock_guard guard(lock_);
    autoAnswer_ = status;
  }
  std::vector<Send> sends() const {
    std::lock_guard guard(lock_);
    // Returns a copy, so callers can iterate without holding the lock while new sends arrive.
    return sends_;
  }
  std::size_t sendCount() const {
    std::lock_guard guard(lock_);
    return sends_.size();
  }
  // The session ids of the logs of send `index`.
  std::vector<std::string> sidsOf(std::size_t index) const {
    std::vector<std::string> sids;
    // at() throws for an index with no send, and a log without a session id shows as "?".
    for (const auto& log : sends().at(index).container->logs) sids.push_back(log->sid.value_or("?"));
    return sids;
  }

  // Plain atomics that a test sets directly from any thread.
  std::atomic<bool> readyToSend{true};
  std::atomic<bool> enabled{true};
  std::atomic<int> setEnabledCalls{0};

 private:
  mutable std::mutex lock_;
  std::vector<Send> sends_;
  std::optional<long> autoAnswer_;
};

// Records every delegate call as "<operation> <log sid or detail>", whether it came on the logs
// queue, and the errors of failures.
class RecordingDelegate : public ChannelDelegate {
 public:
  struct Call {
    std::string what;
    std::string sid;
    bool onLogsQueue = false;
    std::optional<long> errorCode;
  };

  // Without a logs queue every call is recorded with onLogsQueue false.
  explicit RecordingDelegate(std::shared_ptr<platform::DispatchQueue> logsQueue = nullptr)
      : logsQueue_(std::move(logsQueue)) {}

  void didAddChannelUnit(const std::shared_ptr<ChannelGroupProtocol>&, const std::shared_ptr<ChannelUnitProtocol>& unit) override {
    record("didAddChannelUnit", unit->configuration()->groupId);
  }
  void prepareLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>& log) override {
    record("prepareLog", sid(log));
  }
  void didPrepareLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>& log,
                     const std::string&, Flags) override {
    record("didPrepareLog", sid(log));
  }
  void didCompleteEnqueueingLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>& log,
                                const std::string&) override {
    record("didCompleteEnqueueingLog", sid(log));
  }
  void willSendLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>& log) override {
    record("willSendLog", sid(log));
  }
  void didSucceedSendingLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>& log) override {
    record("didSucceedSendingLog", sid(log));
  }
  void didFailSendingLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>& log,
                         const std::optional<platform::Error>& error) override {
    record("didFailSendingLog", sid(log), error ? std::optional<long>(error->code) : std::nullopt);
  }
  void didSetEnabled(const std::shared_ptr<ChannelProtocol>&, bool isEnabled, bool deleteData) override {
    record("didSetEnabled", fmt::format("{} {}", isEnabled, deleteData));
  }
  void didPauseWithIdentifyingObject(const std::shared_ptr<ChannelUnitProtocol>& unit, const IdentifyingObject&) override {
    record("didPause", unit->configuration()->groupId);
  }
  void didResumeWithIdentifyingObject(const std::shared_ptr<ChannelUnitProtocol>& unit, const IdentifyingObject&) override {
    record("didResume", unit->configuration()->groupId);
  }
  bool shouldFilterLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>& log) override {
    record("shouldFilterLog", sid(log));
    // With no filter set, no log is filtered, matching the interface's default.
    return filter && filter(*log);
  }

  std::function<bool(const AbstractLog&)> filter;

  std::vector<Call> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }
  std::vector<Call> callsOf(const std::string& what) const {
    std::vector<Call> result;
    for (const auto& call : calls())
      if (call.what == what) result.push_back(call);
    return result;
  }
  std::size_t count(const std::string& what) const { return callsOf(what).size(); }
  // Logs sent and not yet answered: will-send minus succeed and fail.
  long inFlight() const {
    // Each count takes its own snapshot. For example, 5 will-send, 2 succeed and 1 fail give 2.
    return static_cast<long>(count("willSendLog")) - static_cast<long>(count("didSucceedSendingLog")) -
           static_cast<long>(count("didFailSendingLog"));
  }
  void clear() {
    std::lock_guard guard(lock_);
    calls_.clear();
  }

 private:
  // A null log is recorded as "<null>" rather than dereferenced.
  static std::string sid(const std::shared_ptr<AbstractLog>& log) { return log ? log->sid.value_or("?") : "<null>"; }
  void record(std::string what, std::string sid, std::optional<long> errorCode = std::nullopt) {
    // Whether the call runs on the logs queue is checked before locking, on the calling thread
    // itself.
    const bool onQueue = logsQueue_ && logsQueue_->isCurrent();
    std::lock_guard guard(lock_);
    calls_.push_back({std::move(what), std::move(sid), onQueue, errorCode});
  }

  std::shared_ptr<platform::DispatchQueue> logsQueue_;
  mutable std::mutex lock_;
  std::vector<Call> calls_;
};

class ChannelFixture : public HttpFixture {
 protected:
  void SetUp() override {
    HttpFixture::SetUp();
    // The reset comes before LogDBStorage::create below, so the store is made after it.
    DBStorage::resetForTesting();
    registerModelClasses();
    DeviceTracker::setSharedProviderForTesting(std::make_shared<FakeDeviceInfoProvider>());
    ingestion_ = std::make_shared<ScriptedIngestion>();
    queue_ = platform::DispatchQueue::createSerial("channel-test");
    storage_ = LogDBStorage::create();
    // The delegate watches the same queue the units will run on, which is what makes its
    // onLogsQueue marks meaningful.
    delegate_ = std::make_shared<RecordingDelegate>(queue_);
  }
  void TearDown() override {
    // Draining first lets blocks already queued run while the units in units_ still exist.
    drain();
    units_.clear();
    HttpFixture::TearDown();
  }

  std::shared_ptr<ChannelUnitDefault> makeUnit(std::shared_ptr<const ChannelUnitConfiguration> configuration,
                                               std::shared_ptr<IngestionProtocol> ingestion = nullptr) {
    // Without an ingestion argument the unit uses the fixture's shared scripted one.
    auto unit = std::make_shared<ChannelUnitDefault>(ingestion ? ingestion : ingestion_, storage_,
                                                     std::move(configuration), queue_);
    unit->addDelegate(delegate_);
    // Keeps the unit alive until TearDown; the caller's pointer may be dropped earlier.
    units_.push_back(unit);
    return unit;
  }
  static std::shared_ptr<const ChannelUnitConfiguration> config(const std::string& groupId,
                                                                std::uint64_t flushInterval = 6,
                                                                std::uint64_t batchSize = 50,
                                                                std::uint64_t pendingBatches = 3) {
    // By default a unit flushes every 6 seconds, in batches of 50, with at most 3 pending batches.
    // The stress test's in-flight bound of 3 * 50 = 150 is built from those last two.
    return std::make_shared<ChannelUnitConfiguration>(groupId, 1, flushInterval, batchSize, pendingBatches);
  }
  // A complete, valid log told apart by its session id.
  static std::shared_ptr<AbstractLog> logNamed(const std::string& sid) {
    auto log = std::make_shared<LogWithProperties>();
    fillLog(*log);
    log->sid = sid;
    return log;
  }
  void enqueue(ChannelUnitDefault& unit, const std::string& prefix, int count, Flags flags = 1) {
    // Session ids run from prefix0 upward: enqueue(unit, "a", 3, 1) sends a0, a1 and a2.
    for (int i = 0; i < count; ++i) unit.enqueueItem(logNamed(prefix + std::to_string(i)), flags);
  }
  // Lets the logs queue run everything queued so far.
  void drain() const {
    // An empty synchronous block returns only once everything queued before it has run; with no
    // queue, it does nothing.
    if (queue_) queue_->sync([] {});
  }
  // Lets the queue settle, moves the manual clock, and lets the timers' work run.
  void advance(double seconds) {
    drain();
    // Fractional seconds are converted to the clock's duration, so advance(0.5) moves it half a
    // second.
    clock().advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
    drain();
  }
  static std::filesystem::path storeFile() { return Utility::pulseDirectoryURL() / LogDBStorage::kFilename; }
  static std::string storedCount(const std::string& groupId) {
    // Returns the CLI's text output, which the tests compare with strings such as "0".
    return sqliteCli(storeFile(), "SELECT COUNT(*) FROM logs WHERE groupId = '" + groupId + "';");
  }

  std::shared_ptr<ScriptedIngestion> ingestion_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<LogDBStorage> storage_;
  std::shared_ptr<RecordingDelegate> delegate_;
  std::vector<std::shared_ptr<ChannelUnitDefault>> units_;
};

}  // namespace tlm::testing
