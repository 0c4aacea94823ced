#pragma once
// The channel unit: carries the logs of one group from the service that produces them to one
// ingestion. It accepts a log on any thread, lets the delegates prepare and filter it, stores it
// with its persistence flags, counts what is waiting, decides when to send, loads and sends
// batches, deletes them after success, shuts itself down after a fatal answer, and can be paused
// by several parties at once.
//
// Threads: enqueueItem does its first steps on the caller's thread and touches no unit state
// there; everything else runs on the group's serial logs queue, and the unit's state fields are
// touched only there. The delegate table and the configuration and queue pointers have their own
// lock, which is a leaf: delegates are called outside it, from a snapshot. Public operations that
// change state hop onto the logs queue asynchronously, so a caller holding the configuration
// mutex never waits for the queue.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/timer.h"
#include "pulse/channel/channel_protocols.h"
#include "pulse/channel/weak_table.h"
#include "pulse/storage/storage.h"

namespace tlm {

class ChannelUnitDefault final : public ChannelUnitProtocol, public std::enable_shared_from_this<ChannelUnitDefault> {
 public:
  // The start-time key is "ChannelStartTimer:<group id>" in the prefixed settings store.
  static constexpr std::string_view kStartTimerKeyPrefix = "ChannelStartTimer";
  // Above this flush interval (seconds) the start of a wait is stored, so it survives a relaunch;
  // at exactly this interval a full batch is sent at once.
  static constexpr std::uint64_t kShortFlushInterval = ChannelUnitConfiguration::kDefaultFlushInterval;
  // A started flush timer repeats at this period and may be this late.
  static constexpr std::chrono::seconds kTimerRepeat{1};
  static constexpr std::chrono::seconds kTimerLeeway{1};

  // Any thread. Asks the store for its count once, on this thread.
  ChannelUnitDefault(std::shared_ptr<IngestionProtocol> ingestion, std::shared_ptr<Storage> storage,
                     std::shared_ptr<const ChannelUnitConfiguration> configuration,
                     std::shared_ptr<platform::DispatchQueue> logsDispatchQueue);
  ~ChannelUnitDefault() override;
  ChannelUnitDefault(const ChannelUnitDefault&) = delete;
  ChannelUnitDefault& operator=(const ChannelUnitDefault&) = delete;

  // ---- ChannelProtocol. Any thread.
  void addDelegate(const std::shared_ptr<ChannelDelegate>& delegate) override;
  void removeDelegate(const std::shared_ptr<ChannelDelegate>& delegate) override;
  void setEnabled(bool isEnabled, bool deleteDataOnDisabled) override;
  void pauseWithIdentifyingObject(const IdentifyingObject& identifyingObject) override;
  void resumeWithIdentifyingObject(const IdentifyingObject& identifyingObject) override;

  // ---- ChannelUnitProtocol.
  void enqueueItem(std::shared_ptr<AbstractLog> log, Flags flags) override;
  void pauseSendingLogsWithToken(const std::string& token) override;
  void resumeSendingLogsWithToken(const std::string& token) override;
  void checkPendingLogs() override;
  std::shared_ptr<const ChannelUnitConfiguration> configuration() const override;
  void setConfiguration(std::shared_ptr<const ChannelUnitConfiguration> configuration) override;
  std::shared_ptr<platform::DispatchQueue> logsDispatchQueue() const override;
  void setLogsDispatchQueue(std::shared_ptr<platform::DispatchQueue> queue) override;

  // Any thread; done on the logs queue. Deletes every log of the group (batches in flight
  // without notice, the rest reported failed with `error`).
  void deleteAllLogsWithError(const platform::Error& error);

  // ---- Logs queue only (also for tests that sync on the queue first).
  void flushQueue();
  void sendLogContainer(const std::shared_ptr<const LogContainer>& container);
  void setEnabledSync(bool isEnabled, bool deleteDataOnDisabled);
  void pauseWithIdentifyingObjectSync(const IdentifyingObject& identifyingObject);
  void resumeWithIdentifyingObjectSync(const IdentifyingObject& identifyingObject);
  void deleteAllLogsWithErrorSync(const platform::Error& error);
  // The remaining wait in whole seconds (records or clears the start time as needed).
  std::uint64_t resolveFlushInterval();
  void startTimer(std::uint64_t seconds);
  void resetTimer();

  bool isEnabled() const { return enabled_; }
  bool isPaused() const { return paused_; }
  bool discardsLogs() const { return discardLogs_; }
  std::uint64_t itemsCount() const { return itemsCount_; }
  const std::vector<std::string>& pendingBatchIds() const { return pendingBatchIds_; }
  bool isPendingBatchQueueFull() const { return pendingBatchQueueFull_; }
  bool availableBatchFromStorage() const { return availableBatchFromStorage_; }
  bool hasTimer() const { return timerSource_ != nullptr; }
  std::string startTimeKey() const;

 private:
  std::vector<std::shared_ptr<ChannelDelegate>> delegateSnapshot();
  std::shared_ptr<platform::DispatchQueue> queue() const { return logsDispatchQueue(); }
  // Logs queue.
  void enqueueOnLogsQueue(const std::shared_ptr<AbstractLog>& log, const std::string& internalId, Flags flags);
  void notifyFailureBeforeSendingForItem(const std::shared_ptr<AbstractLog>& log,
                                         const std::optional<platform::Error>& error);
  void handleOutcome(const std::shared_ptr<const LogContainer>& container, const std::string& batchId,
                     const std::optional<HttpResponse>& response, const std::optional<platform::Error>& error);

  const std::shared_ptr<IngestionProtocol> ingestion_;
  const std::shared_ptr<Storage> storage_;

  mutable std::mutex lock_;  // a leaf; guards the three members below
  WeakTable<ChannelDelegate> delegates_;
  std::shared_ptr<const ChannelUnitConfiguration> configuration_;
  std::shared_ptr<platform::DispatchQueue> logsDispatchQueue_;

  // Logs queue only.
  bool availableBatchFromStorage_ = false;
  bool pendingBatchQueueFull_ = false;
  bool enabled_ = true;
  bool paused_ = false;
  bool discardLogs_ = false;
  std::shared_ptr<platform::Timer> timerSource_;
  std::uint64_t itemsCount_ = 0;
  std::vector<std::string> pendingBatchIds_;
  WeakTable<const void> pausedIdentifyingObjects_;
  std::set<std::string> pausedTargetKeys_;
};

}  // namespace tlm
