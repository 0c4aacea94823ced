/*
 * Takes logs from any thread, fills in and prepares them on the caller's thread, then hops onto a
 * serial logs queue where it filters, saves them to storage and decides when to send. A rough
 * count of stored logs, a flag for a batch known to wait in the store, and the list of pending
 * batch ids are worked on by the methods that run on that queue; configuration, queue and
 * delegates sit behind a separate lock. A send happens when the count reaches the batch size under
 * the short interval, or when a timer runs out whose start time is kept in user defaults.
 * flushQueue loads a batch and hands it to ingestion, and the answer comes back onto the logs
 * queue in handleOutcome, which deletes or keeps the batch and may flush again. Pause lanes,
 * paused target keys and the enabled flag gate each step.
 */
#include "pulse/channel/channel_unit_default.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "platform/clock.h"
#include "platform/plist_value.h"
#include "platform/uuid.h"
#include "pulse/context/device_tracker.h"
#include "pulse/http/http_error.h"
#include "pulse/http/http_util.h"
#include "pulse/util/logger.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse/util/utility.h"

namespace tlm {
namespace {

constexpr std::string_view kLogNotValid = "Log is not valid.";

// Renders the identifying object for the pause and resume log lines.
std::string describe(const IdentifyingObject& object) { return fmt::format("{}", object.get()); }

// Stands in for an absent log type or session id in the log lines, so formatting never has to
// handle an empty optional.
std::string orNull(const std::optional<std::string>& text) { return text.value_or("(null)"); }

}  // namespace

// Nothing is dispatched here. The count read from storage seeds itemsCount_, so logs already in
// the store push the unit toward its first send.
ChannelUnitDefault::ChannelUnitDefault(std::shared_ptr<IngestionProtocol> ingestion, std::shared_ptr<Storage> storage,
                                       std::shared_ptr<const ChannelUnitConfiguration> configuration,
                                       std::shared_ptr<platform::DispatchQueue> logsDispatchQueue)
    : ingestion_(std::move(ingestion)),
      storage_(std::move(storage)),
      configuration_(std::move(configuration)),
      logsDispatchQueue_(std::move(logsDispatchQueue)) {
  // Every group's logs count: a trigger, not an exact number.
  if (storage_) itemsCount_ = storage_->countLogs();
}

// Cancels the timer. Its callback holds only a weak pointer and would return early anyway once the
// unit is gone.
ChannelUnitDefault::~ChannelUnitDefault() { resetTimer(); }

// ---- Configuration, queue and delegates: any thread, under the unit's leaf lock.

std::shared_ptr<const ChannelUnitConfiguration> ChannelUnitDefault::configuration() const {
  // Hands out a shared copy under the lock, so a caller keeps one stable configuration even if
  // setConfiguration replaces it at the same moment.
  std::lock_guard guard(lock_);
  return configuration_;
}

void ChannelUnitDefault::setConfiguration(std::shared_ptr<const ChannelUnitConfiguration> configuration) {
  std::lock_guard guard(lock_);
  configuration_ = std::move(configuration);
}

std::shared_ptr<platform::DispatchQueue> ChannelUnitDefault::logsDispatchQueue() const {
  std::lock_guard guard(lock_);
  return logsDispatchQueue_;
}

void ChannelUnitDefault::setLogsDispatchQueue(std::shared_ptr<platform::DispatchQueue> queue) {
  std::lock_guard guard(lock_);
  logsDispatchQueue_ = std::move(queue);
}

// The table has its own lock, so the change is made at once rather than after a hop onto the
// logs queue: a log enqueued right after the unit was added must already reach the delegates
// that prepare it.
void ChannelUnitDefault::addDelegate(const std::shared_ptr<ChannelDelegate>& delegate) {
  std::lock_guard guard(lock_);
  delegates_.add(delegate);
}

void ChannelUnitDefault::removeDelegate(const std::shared_ptr<ChannelDelegate>& delegate) {
  std::lock_guard guard(lock_);
  delegates_.remove(delegate);
}

std::vector<std::shared_ptr<ChannelDelegate>> ChannelUnitDefault::delegateSnapshot() {
  std::lock_guard guard(lock_);
  return delegates_.snapshot();
}

// One persisted start time per group. For group "Analytics" the key is the prefix, a colon, then
// "Analytics".
std::string ChannelUnitDefault::startTimeKey() const {
  return fmt::format("{}:{}", kStartTimerKeyPrefix, configuration()->groupId);
}

// ---- Accepting a log.

void ChannelUnitDefault::enqueueItem(std::shared_ptr<AbstractLog> log, Flags flags) {
  // Caller's thread: no unit state is touched here.
  if (!log) {
    // A null log is dropped before any delegate or queue sees it.
    TLM_LOG_WARNING(kPulseLogTag, kLogNotValid);
    return;
  }
  // Time and device are filled in only when absent, so values the caller set are kept. Validity is
  // checked afterwards, so a log that lacked only these still passes.
  if (!log->timestamp) log->timestamp = platform::Clock::shared()->wallNow();
  if (!log->device) log->device = DeviceTracker::sharedInstance()->device();
  if (!log->isValid()) {
    TLM_LOG_WARNING(kPulseLogTag, kLogNotValid);
    return;
  }
  // The id is made once on the caller's thread, so didPrepareLog and the later
  // didCompleteEnqueueingLog receive the same id for the same log.
  const std::string internalId = platform::Uuid::random().string();
  const auto self = shared_from_this();
  // Two separate passes: every delegate's prepareLog, such as a session stamp, has run before any
  // delegate sees didPrepareLog.
  for (const auto& delegate : delegateSnapshot()) delegate->prepareLog(self, log);
  for (const auto& delegate : delegateSnapshot()) delegate->didPrepareLog(self, log, internalId, flags);
  // The closure owns the log and a strong self, so the unit stays alive until the logs queue has
  // run the rest of the enqueue.
  queue()->async([self, log = std::move(log), internalId, flags] { self->enqueueOnLogsQueue(log, internalId, flags); });
}

void ChannelUnitDefault::enqueueOnLogsQueue(const std::shared_ptr<AbstractLog>& log, const std::string& internalId,
                                            Flags flags) {
  const auto self = shared_from_this();
  const auto delegates = delegateSnapshot();
  bool filtered = false;
  for (const auto& delegate : delegates) {
    // The first delegate that filters the log ends the loop; the later ones are not asked.
    if (delegate->shouldFilterLog(self, log)) {
      filtered = true;
      break;
    }
  }
  bool saved = false;
  // Only the last branch saves. Filtered logs, logs arriving while ingestion is not ready, and
  // logs in discard mode never reach storage.
  if (filtered) {
    TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Log of type '{}' was filtered out by delegate(s)", orNull(log->type)));
  } else if (!ingestion_ || !ingestion_->isReadyToSend()) {
    TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Log of type '{}' was not filtered out by delegate(s) but ingestion is "
                                            "not ready to send it.",
                                            orNull(log->type)));
  } else if (discardLogs_) {
    TLM_LOG_WARNING(kPulseLogTag, fmt::format("Channel {} disabled in log discarding mode, discard this log.",
                                              configuration()->groupId));
    // In discard mode the log is reported to the delegates as failed with a canceled error instead
    // of being stored.
    notifyFailureBeforeSendingForItem(log, telemetryError(kCanceledConnectionPausedErrorCode));
  } else {
    TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Saving log, type: {}, flags: {}.", orNull(log->type),
                                            static_cast<unsigned>(flags)));
    saved = storage_->saveLog(log, configuration()->groupId, flags);
  }
  // Runs on every branch, filtered or not, so each didPrepareLog is matched by one completion.
  for (const auto& delegate : delegateSnapshot()) delegate->didCompleteEnqueueingLog(self, log, internalId);
  if (saved) {
    // Only a log that storage accepted counts toward the next batch.
    ++itemsCount_;
    checkPendingLogs();
  }
}

void ChannelUnitDefault::notifyFailureBeforeSendingForItem(const std::shared_ptr<AbstractLog>& log,
                                                           const std::optional<platform::Error>& error) {
  const auto self = shared_from_this();
  for (const auto& delegate : delegateSnapshot()) {
    // Both calls are made for each delegate, so it sees the same pair of calls as for a send that
    // failed.
    delegate->willSendLog(self, log);
    delegate->didFailSendingLog(self, log, error);
  }
}

// ---- Deciding when to send.

void ChannelUnitDefault::checkPendingLogs() {
  const auto config = configuration();
  // The immediate path applies only to the short interval. For example, with a batch size of 50,
  // the 50th counted log flushes at once without waiting for a timer.
  if (!paused_ && config->flushInterval == kShortFlushInterval && itemsCount_ >= config->batchSizeLimit) {
    flushQueue();
    return;
  }
  // A batch known to wait in the store counts too: an answer that came while the unit was paused
  // or the ingestion was off could not load it, and resuming must not leave it behind.
  if (itemsCount_ == 0 && !availableBatchFromStorage_) return;
  // Records the start of the wait even while paused.
  const std::uint64_t wait = resolveFlushInterval();
  if (paused_) return;
  // Zero means the persisted wait has already run out, so the flush happens now.
  if (wait > 0) {
    startTimer(wait);
  } else {
    flushQueue();
  }
}

std::uint64_t ChannelUnitDefault::resolveFlushInterval() {
  const std::uint64_t interval = configuration()->flushInterval;
  // Intervals at or below the short one are returned as they are and never persisted.
  if (interval <= kShortFlushInterval) return interval;
  const auto defaults = PulseUserDefaults::shared();
  const std::string key = startTimeKey();
  const platform::WallTime now = platform::Clock::shared()->wallNow();
  // A start time kept in user defaults lasts beyond this object, so a long wait that was already
  // begun continues rather than starting over.
  if (const auto stored = defaults->objectForKey(key); stored && stored->isDate()) {
    const platform::WallTime start = platform::wallTimeFromSecondsSince1970(stored->date().secondsSince1970);
    if (start <= now) {
      const auto elapsed = now - start;
      // With interval 6: a start 10 s ago gives elapsed > 6, so the key is removed and 0 is
      // returned. A start 2.7 s ago floors to 2, so the wait is 4. A start exactly 6 s ago is not
      // > 6 and returns 6 - 6 = 0.
      if (elapsed > std::chrono::seconds(interval)) {
        defaults->removeObject(key);
        return 0;
      }
      const auto wholeSeconds = static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(elapsed).count());
      return interval - wholeSeconds;
    }
  }
  // No start yet, or one in the future (the clock was set back): the wait starts now.
  defaults->setObject(platform::plist::Date{platform::secondsSince1970(now)}, key);
  return interval;
}

void ChannelUnitDefault::startTimer(std::uint64_t seconds) {
  // A disabled unit starts no timer. A persisted start key is left in place.
  if (!enabled_) return;
  // Any running timer is cancelled first, so at most one is active.
  resetTimer();
  std::weak_ptr<ChannelUnitDefault> weak = weak_from_this();
  // The timer fires on the logs queue; it repeats only as a safety net and is cancelled after
  // its first run.
  timerSource_ = platform::Timer::start(
      queue(), platform::TimerSchedule::wallRepeating(std::chrono::seconds(seconds), kTimerRepeat, kTimerLeeway),
      [weak] {
        const auto self = weak.lock();
        if (!self) return;
        // Flushes only when something waits. It then cancels itself and clears the persisted
        // start, so the next wait begins afresh.
        if (self->itemsCount_ > 0 || self->availableBatchFromStorage_) self->flushQueue();
        self->resetTimer();
        PulseUserDefaults::shared()->removeObject(self->startTimeKey());
      });
}

void ChannelUnitDefault::resetTimer() {
  if (timerSource_) {
    timerSource_->cancel();
    timerSource_.reset();
  }
}

// ---- Sending.

void ChannelUnitDefault::flushQueue() {
  const auto config = configuration();
  // When offline it returns before touching the count, so the stored logs stay counted for later.
  if (!ingestion_ || !ingestion_->isEnabled()) {
    TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Pulse SDK is offline, groupId:{}.", config->groupId));
    return;
  }
  if (!enabled_ || !ingestion_->isReadyToSend()) return;
  // Once a flush goes ahead, the pending timer is no longer needed.
  resetTimer();
  if (paused_ || pendingBatchQueueFull_) {
    // While paused or full, a whole batch's worth moves into the flag and the count is zeroed. A
    // count of 50 with batch size 50 sets the flag; a count of 30 stays 30.
    if (itemsCount_ >= config->batchSizeLimit) {
      availableBatchFromStorage_ = true;
      itemsCount_ = 0;
    }
    return;
  }
  // The count is zeroed before loading. Whether more logs still wait is carried by the flag that
  // the load returns.
  itemsCount_ = 0;
  // Logs for paused target keys are passed as exclusions, so the load skips them.
  const std::vector<std::string> excluded(pausedTargetKeys_.begin(), pausedTargetKeys_.end());
  availableBatchFromStorage_ = storage_->loadLogsWithGroupId(
      config->groupId, config->batchSizeLimit, excluded,
      [this](const Storage::Logs& logs, const std::optional<std::string>& batchId) {
        // An empty load sends nothing and adds no pending batch id.
        if (logs.empty()) return;
        sendLogContainer(std::make_shared<const LogContainer>(batchId, logs));
      });
  // Keeps loading while the store reports more and the pending limit is not reached. With a limit
  // of 3, at most three batches go out before handleOutcome reopens the gate.
  if (availableBatchFromStorage_ && !pendingBatchQueueFull_) flushQueue();
}

void ChannelUnitDefault::sendLogContainer(const std::shared_ptr<const LogContainer>& container) {
  const auto config = configuration();
  // An absent batch id becomes the empty string, and that is what is recorded as pending.
  const std::string batchId = container->batchId.value_or(std::string());
  pendingBatchIds_.push_back(batchId);
  // With a limit of 3, the third pending id marks the queue full and stops further loads.
  if (pendingBatchIds_.size() >= config->pendingBatchesLimit) pendingBatchQueueFull_ = true;

  // Pretty payloads are costly: only built when the lines can be written at all.
  if (Logger::currentLogLevel() < LogLevel::Info) {
    const std::size_t count = container->logs.size();
    for (std::size_t i = 0; i < count; ++i) {
      const auto& log = container->logs[i];
      TLM_LOG_DEBUG(kPulseLogTag,
                    fmt::format("Sending {}/{} log, group Id: {}, batch Id: {}, session Id: {}, payload:\n{}", i + 1,
                                count, config->groupId, batchId, orNull(log->sid),
                                log->serializeLogWithPrettyPrinting(true).value_or(std::string())));
    }
  }

  const auto self = shared_from_this();
  for (const auto& delegate : delegateSnapshot())
    for (const auto& log : container->logs) delegate->willSendLog(self, log);

  // The weak pointer keeps an unanswered request from holding the unit alive. The queue is read
  // once here, so the answer lands on the queue in use at send time.
  std::weak_ptr<ChannelUnitDefault> weak = self;
  const auto logsQueue = queue();
  // The answer may come on any thread; it is judged on the logs queue.
  ingestion_->sendAsync(container, [weak, logsQueue, container](const std::string& callId,
                                                                std::optional<HttpResponse> response,
                                                                std::optional<platform::Data> /*body*/,
                                                                std::optional<platform::Error> error) {
    logsQueue->async([weak, container, callId, response = std::move(response), error = std::move(error)] {
      // The ingestion's call id is what handleOutcome matches against the pending batch ids.
      if (const auto unit = weak.lock()) unit->handleOutcome(container, callId, response, error);
    });
  });
}

void ChannelUnitDefault::handleOutcome(const std::shared_ptr<const LogContainer>& container, const std::string& batchId,
                                       const std::optional<HttpResponse>& response,
                                       const std::optional<platform::Error>& error) {
  // Ids not in the list are ignored, for example after deleteAllLogsWithErrorSync cleared it while
  // a request was in flight.
  const auto pending = std::find(pendingBatchIds_.begin(), pendingBatchIds_.end(), batchId);
  if (pending == pendingBatchIds_.end()) {
    TLM_LOG_WARNING(kPulseLogTag, fmt::format("Batch Id {} not expected, ignore.", batchId));
    return;
  }
  const auto config = configuration();
  const auto self = shared_from_this();
  // No response means status 0, which is not a success.
  const long statusCode = response ? response->statusCode : 0;
  const bool succeeded = HttpUtil::isSuccessStatusCode(statusCode);
  if (succeeded) {
    TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Log(s) sent with success, batch Id:{}.", batchId));
    for (const auto& delegate : delegateSnapshot())
      for (const auto& log : container->logs) delegate->didSucceedSendingLog(self, log);
    // The stored logs are deleted only after every delegate has been told of the success.
    storage_->deleteLogsWithBatchId(batchId, config->groupId);
  } else {
    // A request that got no answer was logged by the HTTP client, once for as long as the
    // failure lasts; each batch it holds back is detail.
    const bool transportFailure = !response && error && error->domain == kUrlErrorDomain;
    const auto failure = fmt::format("Log(s) sent with failure, batch Id:{}, status code:{}", batchId, statusCode);
    if (transportFailure) {
      TLM_LOG_DEBUG(kPulseLogTag, failure);
    } else {
      TLM_LOG_ERROR(kPulseLogTag, failure);
    }
    for (const auto& delegate : delegateSnapshot())
      for (const auto& log : container->logs) delegate->didFailSendingLog(self, log, error);
    // After a recoverable failure the batch stays in the store. A non-recoverable status disables
    // the unit and deletes its logs.
    if (!HttpUtil::isRecoverableError(statusCode)) {
      TLM_LOG_ERROR(kPulseLogTag,
                    fmt::format("Fatal error encountered; shutting down channel unit with group ID {}", config->groupId));
      // The batch id stays pending until the deletion clears it.
      setEnabledSync(false, true);
      return;
    }
  }
  // Looked up again: the delegates ran in between.
  if (const auto it = std::find(pendingBatchIds_.begin(), pendingBatchIds_.end(), batchId);
      it != pendingBatchIds_.end())
    pendingBatchIds_.erase(it);
  // With limit 3 and three batches pending, one answer leaves 2 < 3 and clears the full flag. More
  // is loaded right away only after a success while the store still has a batch; after a failure
  // the next timer or check has to do it.
  if (pendingBatchQueueFull_ && pendingBatchIds_.size() < config->pendingBatchesLimit) {
    pendingBatchQueueFull_ = false;
    if (succeeded && availableBatchFromStorage_) flushQueue();
  }
}

// ---- Enabled state.

void ChannelUnitDefault::setEnabled(bool isEnabled, bool deleteDataOnDisabled) {
  const auto self = shared_from_this();
  // setEnabledSync runs on the logs queue, so its changes are ordered with the queued enqueues and
  // answers.
  queue()->async([self, isEnabled, deleteDataOnDisabled] { self->setEnabledSync(isEnabled, deleteDataOnDisabled); });
}

void ChannelUnitDefault::setEnabledSync(bool isEnabled, bool deleteDataOnDisabled) {
  const auto self = shared_from_this();
  // Acts only on a change. Disabling pauses with the unit itself as the identifying object, so it
  // stacks with other pause lanes, and enabling removes only that lane.
  if (isEnabled != enabled_) {
    enabled_ = isEnabled;
    if (isEnabled) {
      resumeWithIdentifyingObjectSync(self);
    } else {
      pauseWithIdentifyingObjectSync(self);
    }
  }
  // Deletion runs even when the unit was already disabled, so a repeated disable with deletion
  // still clears the store.
  if (!isEnabled && deleteDataOnDisabled) {
    const auto config = configuration();
    TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Delete all logs for group Id {}", config->groupId));
    deleteAllLogsWithErrorSync(telemetryError(kCanceledConnectionPausedErrorCode));
    itemsCount_ = 0;
    availableBatchFromStorage_ = false;
    pendingBatchQueueFull_ = false;
    PulseUserDefaults::shared()->removeObject(startTimeKey());
    // Discard mode stays on until a later call that is not a disable with deletion; meanwhile
    // enqueued logs are reported as failed instead of saved.
    discardLogs_ = true;
  } else {
    discardLogs_ = false;
  }
  for (const auto& delegate : delegateSnapshot()) delegate->didSetEnabled(self, isEnabled, deleteDataOnDisabled);
}

void ChannelUnitDefault::deleteAllLogsWithError(const platform::Error& error) {
  const auto self = shared_from_this();
  queue()->async([self, error] { self->deleteAllLogsWithErrorSync(error); });
}

void ChannelUnitDefault::deleteAllLogsWithErrorSync(const platform::Error& error) {
  const std::string groupId = configuration()->groupId;
  // Pending batches are deleted without notifications. Only the logs returned by the group-wide
  // deletion are reported as failed.
  for (const auto& batchId : pendingBatchIds_) storage_->deleteLogsWithBatchId(batchId, groupId);
  pendingBatchIds_.clear();
  for (const auto& log : storage_->deleteLogsWithGroupId(groupId)) notifyFailureBeforeSendingForItem(log, error);
}

// ---- Pause lanes.

void ChannelUnitDefault::pauseWithIdentifyingObject(const IdentifyingObject& identifyingObject) {
  const auto self = shared_from_this();
  queue()->async([self, identifyingObject] { self->pauseWithIdentifyingObjectSync(identifyingObject); });
}

void ChannelUnitDefault::resumeWithIdentifyingObject(const IdentifyingObject& identifyingObject) {
  const auto self = shared_from_this();
  queue()->async([self, identifyingObject] { self->resumeWithIdentifyingObjectSync(identifyingObject); });
}

void ChannelUnitDefault::pauseWithIdentifyingObjectSync(const IdentifyingObject& identifyingObject) {
  const auto groupId = configuration()->groupId;
  // The unit stays paused while any object remains in the lane set.
  pausedIdentifyingObjects_.add(identifyingObject);
  TLM_LOG_VERBOSE(kPulseLogTag, fmt::format("Identifying object {} added to pause lane for channel {}.",
                                            describe(identifyingObject), groupId));
  if (!paused_) {
    TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Pause channel {}.", groupId));
    paused_ = true;
    // The timer is cancelled, but its persisted start is kept, so resuming continues the same
    // wait.
    resetTimer();
  }
  const auto self = shared_from_this();
  for (const auto& delegate : delegateSnapshot()) delegate->didPauseWithIdentifyingObject(self, identifyingObject);
}

void ChannelUnitDefault::resumeWithIdentifyingObjectSync(const IdentifyingObject& identifyingObject) {
  const auto groupId = configuration()->groupId;
  pausedIdentifyingObjects_.remove(identifyingObject);
  TLM_LOG_VERBOSE(kPulseLogTag, fmt::format("Identifying object {} removed from pause lane for channel {}.",
                                            describe(identifyingObject), groupId));
  // Objects that went away while pausing stop counting here.
  if (pausedIdentifyingObjects_.pruneAndCheckEmpty()) {
    TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Resume channel {}.", groupId));
    paused_ = false;
    // Restarts the timer or flushes at once for logs that built up during the pause.
    checkPendingLogs();
  }
  const auto self = shared_from_this();
  for (const auto& delegate : delegateSnapshot()) delegate->didResumeWithIdentifyingObject(self, identifyingObject);
}

void ChannelUnitDefault::pauseSendingLogsWithToken(const std::string& token) {
  const auto self = shared_from_this();
  queue()->async([self, token] {
    // A token with nothing before its first "-" names no target key: nothing to pause.
    const auto targetKey = Utility::targetKeyFromTargetToken(token);
    if (!targetKey) return;
    TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Pause channel for target key {}.", *targetKey));
    // A set, so pausing the same key twice leaves a single entry, and one resume clears it.
    self->pausedTargetKeys_.insert(*targetKey);
  });
}

void ChannelUnitDefault::resumeSendingLogsWithToken(const std::string& token) {
  const auto self = shared_from_this();
  queue()->async([self, token] {
    const auto targetKey = Utility::targetKeyFromTargetToken(token);
    if (!targetKey) return;
    TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Resume channel for target key {}.", *targetKey));
    self->pausedTargetKeys_.erase(*targetKey);
    // Recounted from storage, because the count was zeroed at earlier flushes while logs for the
    // paused key stayed in the store.
    self->itemsCount_ = self->storage_->countLogs();
    self->checkPendingLogs();
  });
}

}  // namespace tlm
