/*
 * Implements the channel group: its factories build it over an ingestion and a new log store, and
 * each unit it adds shares that store, the serial logs queue and, unless given its own, the
 * group's ingestion. The group registers itself as each unit's delegate, so unit events come back
 * through its ChannelDelegate methods. These pass the events to a snapshot of its own delegates
 * taken under delegatesLock_, then call them with no lock held. Enable, pause and resume fan out
 * from the group to the ingestion and then to a copy of the unit list. While enabled, it observes
 * the application's will-terminate notification and closes the store on the logs queue within a
 * bounded wait.
 */
#include "pulse/channel/channel_group_default.h"

#include <chrono>
#include <utility>

#include "platform/application.h"
#include "platform/configured_value.h"
#include "pulse/ingestion/pulse_ingestion.h"
#include "pulse/storage/log_db_storage.h"
#include "pulse/util/dispatcher_util.h"

namespace tlm {

std::shared_ptr<ChannelGroupDefault> ChannelGroupDefault::create(std::shared_ptr<HttpClientProtocol> httpClient,
                                                                 const platform::Uuid& installId,
                                                                 const std::string& logUrl) {
  // The install id goes to the ingestion in its string form.
  return create(PulseIngestion::create(std::move(httpClient), logUrl, installId.string()));
}

std::shared_ptr<ChannelGroupDefault> ChannelGroupDefault::create(std::shared_ptr<IngestionProtocol> ingestion) {
  // The constructor is private, so std::make_shared cannot reach it. Owning the group through a
  // shared_ptr from the start is what lets shared_from_this() work in
  // addChannelUnitWithConfiguration and setEnabled.
  return std::shared_ptr<ChannelGroupDefault>(new ChannelGroupDefault(std::move(ingestion), LogDBStorage::create()));
}

ChannelGroupDefault::ChannelGroupDefault(std::shared_ptr<IngestionProtocol> ingestion, std::shared_ptr<Storage> storage)
    : ingestion_(std::move(ingestion)),
      storage_(std::move(storage)),
      logsDispatchQueue_(platform::DispatchQueue::createSerial(std::string(kLogsQueueLabel))) {}

ChannelGroupDefault::~ChannelGroupDefault() = default;

// ---- Units.

std::shared_ptr<ChannelUnitProtocol> ChannelGroupDefault::addChannelUnitWithConfiguration(
    std::shared_ptr<const ChannelUnitConfiguration> configuration) {
  return addChannelUnitWithConfiguration(std::move(configuration), nullptr);
}

std::shared_ptr<ChannelUnitProtocol> ChannelGroupDefault::addChannelUnitWithConfiguration(
    std::shared_ptr<const ChannelUnitConfiguration> configuration, std::shared_ptr<IngestionProtocol> ingestion) {
  // A null configuration returns null before any queue work, unit listing or delegate call.
  if (!configuration) return nullptr;
  // The unit's own ingestion wins when given; otherwise it gets the group's, which may be null.
  auto unit = std::make_shared<ChannelUnitDefault>(ingestion ? std::move(ingestion) : ingestion_, storage_,
                                                   std::move(configuration), logsDispatchQueue_);
  // shared_from_this() requires that the group is already owned by a shared_ptr, which create()
  // guarantees.
  unit->addDelegate(shared_from_this());
  // Logs left from an earlier run start on their way.
  logsDispatchQueue_->async([unit] { unit->checkPendingLogs(); });
  {
    std::lock_guard guard(channelsLock_);
    channels_.push_back(unit);
  }
  const auto self = shared_from_this();
  // The unit is listed before delegates hear of it, and they are called with neither lock held. A
  // delegate that adds another unit from didAddChannelUnit therefore re-enters this method without
  // deadlock, and channelUnitForGroupId can already find the first unit.
  for (const auto& delegate : delegateSnapshot()) delegate->didAddChannelUnit(self, unit);
  return unit;
}

std::shared_ptr<ChannelUnitProtocol> ChannelGroupDefault::channelUnitForGroupId(const std::string& groupId) const {
  // Searches a copy of the list, so no lock is held while configuration() runs. The first unit
  // whose groupId matches exactly (case-sensitive) wins, and no match gives null.
  for (const auto& unit : channels()) {
    if (unit->configuration()->groupId == groupId) return unit;
  }
  return nullptr;
}

std::vector<std::shared_ptr<ChannelUnitDefault>> ChannelGroupDefault::channels() const {
  std::lock_guard guard(channelsLock_);
  // Returned by value so callers iterate without the lock, even while units are added
  // concurrently.
  return channels_;
}

void ChannelGroupDefault::setMaxStorageSize(std::int64_t sizeInBytes, std::function<void(bool)> completion) {
  // Captures the store pointer, not the group, so the queued block keeps the store alive even if
  // the group is released first.
  const auto storage = storage_;
  logsDispatchQueue_->async([storage, sizeInBytes, completion = std::move(completion)] {
    storage->setMaxStorageSize(sizeInBytes, completion);
  });
}

// ---- The Pulse ingestion's URL and secret.

std::shared_ptr<PulseIngestion> ChannelGroupDefault::pulseIngestion() const {
  // Null when the group has no ingestion or one of another type, which makes the four URL and
  // secret accessors below do nothing.
  return std::dynamic_pointer_cast<PulseIngestion>(ingestion_);
}

std::optional<std::string> ChannelGroupDefault::logUrl() const {
  if (const auto pulse = pulseIngestion()) return pulse->baseURL();
  return std::nullopt;
}

void ChannelGroupDefault::setLogUrl(const std::string& logUrl) {
  if (const auto pulse = pulseIngestion()) pulse->setBaseURL(logUrl);
}

std::optional<std::string> ChannelGroupDefault::appSecret() const {
  if (const auto pulse = pulseIngestion()) return pulse->appSecret();
  return std::nullopt;
}

void ChannelGroupDefault::setAppSecret(const std::optional<std::string>& appSecret) {
  if (const auto pulse = pulseIngestion()) pulse->setAppSecret(appSecret);
}

// ---- Enabled state and pause lanes.

void ChannelGroupDefault::setEnabled(bool isEnabled, bool deleteDataOnDisabled) {
  // The token is moved out under the lock, so it is removed only after the lock is released.
  platform::ObserverToken dropped;
  if (isEnabled) {
    std::lock_guard guard(observerLock_);
    // Enabling twice keeps a single observer; a second registration happens only after a disable
    // has dropped the first.
    if (!terminateObserver_.isActive()) {
      // Held weakly so the observer never keeps the group alive; once the group is gone, the
      // notification does nothing.
      std::weak_ptr<ChannelGroupDefault> weak = weak_from_this();
      terminateObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
          platform::kApplicationWillTerminateNotification, nullptr, [weak](const platform::Notification&) {
            if (const auto self = weak.lock()) self->applicationWillTerminate();
          });
    }
  } else {
    std::lock_guard guard(observerLock_);
    dropped = std::move(terminateObserver_);
  }
  // Removed outside the lock: removal waits for a delivery in progress.
  dropped.remove();

  // The order is ingestion, then units, then the group's delegates with the group itself as the
  // channel. A unit's own didSetEnabled reaches the same delegates earlier, through the group's
  // forwarding method.
  if (ingestion_) ingestion_->setEnabled(isEnabled, deleteDataOnDisabled);
  for (const auto& unit : channels()) unit->setEnabled(isEnabled, deleteDataOnDisabled);
  const auto self = shared_from_this();
  for (const auto& delegate : delegateSnapshot()) delegate->didSetEnabled(self, isEnabled, deleteDataOnDisabled);
}

void ChannelGroupDefault::pauseWithIdentifyingObject(const IdentifyingObject& identifyingObject) {
  // Pausing disables the ingestion without deleting data. Any resume re-enables it, even from an
  // object that paused nothing, while each unit keeps its own pause state per identifying object.
  if (ingestion_) ingestion_->setEnabled(false, false);
  for (const auto& unit : channels()) unit->pauseWithIdentifyingObject(identifyingObject);
}

void ChannelGroupDefault::resumeWithIdentifyingObject(const IdentifyingObject& identifyingObject) {
  if (ingestion_) ingestion_->setEnabled(true, false);
  for (const auto& unit : channels()) unit->resumeWithIdentifyingObject(identifyingObject);
}

void ChannelGroupDefault::applicationWillTerminate() {
  // environmentSeconds reads kTerminationWaitVariable and falls back to kTerminationWaitSeconds in
  // milliseconds: 1.0 becomes 1000 ms.
  const auto wait = platform::environmentSeconds(
      kTerminationWaitVariable,
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(kTerminationWaitSeconds)));
  // On the logs queue, after what it holds: the store's write-ahead log is folded into its file
  // and removed with its index. A log stored after this opens the store again.
  DispatcherUtil::dispatchSyncWithTimeout(std::chrono::duration<double>(wait).count(), logsDispatchQueue_,
                                          [storage = storage_] { storage->close(); });
}

// ---- Delegates.

void ChannelGroupDefault::addDelegate(const std::shared_ptr<ChannelDelegate>& delegate) {
  std::lock_guard guard(delegatesLock_);
  // Delegates are stored in a WeakTable; once a delegate's last owner lets go, snapshots no longer
  // include it.
  delegates_.add(delegate);
}

void ChannelGroupDefault::removeDelegate(const std::shared_ptr<ChannelDelegate>& delegate) {
  std::lock_guard guard(delegatesLock_);
  delegates_.remove(delegate);
}

std::vector<std::shared_ptr<ChannelDelegate>> ChannelGroupDefault::delegateSnapshot() {
  std::lock_guard guard(delegatesLock_);
  // The snapshot is taken under the lock and used without it, so a delegate may add or remove
  // delegates, or add units, during a call.
  return delegates_.snapshot();
}

void ChannelGroupDefault::didAddChannelUnit(const std::shared_ptr<ChannelGroupProtocol>& channelGroup,
                                            const std::shared_ptr<ChannelUnitProtocol>& channel) {
  // Passes on the reporting group and unit unchanged; the unit it names is the one from the
  // report, not necessarily one in channels_.
  for (const auto& delegate : delegateSnapshot()) delegate->didAddChannelUnit(channelGroup, channel);
}

void ChannelGroupDefault::prepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                     const std::shared_ptr<AbstractLog>& log) {
  for (const auto& delegate : delegateSnapshot()) delegate->prepareLog(channel, log);
}

void ChannelGroupDefault::didPrepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                        const std::shared_ptr<AbstractLog>& log, const std::string& internalId,
                                        Flags flags) {
  for (const auto& delegate : delegateSnapshot()) delegate->didPrepareLog(channel, log, internalId, flags);
}

void ChannelGroupDefault::didCompleteEnqueueingLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                                   const std::shared_ptr<AbstractLog>& log,
                                                   const std::string& internalId) {
  for (const auto& delegate : delegateSnapshot()) delegate->didCompleteEnqueueingLog(channel, log, internalId);
}

void ChannelGroupDefault::willSendLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                      const std::shared_ptr<AbstractLog>& log) {
  for (const auto& delegate : delegateSnapshot()) delegate->willSendLog(channel, log);
}

void ChannelGroupDefault::didSucceedSendingLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                               const std::shared_ptr<AbstractLog>& log) {
  for (const auto& delegate : delegateSnapshot()) delegate->didSucceedSendingLog(channel, log);
}

void ChannelGroupDefault::didFailSendingLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                            const std::shared_ptr<AbstractLog>& log,
                                            const std::optional<platform::Error>& error) {
  for (const auto& delegate : delegateSnapshot()) delegate->didFailSendingLog(channel, log, error);
}

void ChannelGroupDefault::didSetEnabled(const std::shared_ptr<ChannelProtocol>& channel, bool isEnabled,
                                        bool deleteDataOnDisabled) {
  for (const auto& delegate : delegateSnapshot()) delegate->didSetEnabled(channel, isEnabled, deleteDataOnDisabled);
}

void ChannelGroupDefault::didPauseWithIdentifyingObject(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                                        const IdentifyingObject& identifyingObject) {
  for (const auto& delegate : delegateSnapshot()) delegate->didPauseWithIdentifyingObject(channel, identifyingObject);
}

void ChannelGroupDefault::didResumeWithIdentifyingObject(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                                         const IdentifyingObject& identifyingObject) {
  for (const auto& delegate : delegateSnapshot()) delegate->didResumeWithIdentifyingObject(channel, identifyingObject);
}

bool ChannelGroupDefault::shouldFilterLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                          const std::shared_ptr<AbstractLog>& log) {
  for (const auto& delegate : delegateSnapshot()) {
    // Delegates are asked in snapshot order, and the loop stops at the first that says yes. With
    // no delegates, the log is never filtered.
    if (delegate->shouldFilterLog(channel, log)) return true;
  }
  return false;
}

}  // namespace tlm
