#pragma once
// The channel group: owns what every unit of the process shares (the serial logs queue, the log
// store, the default Pulse ingestion and the list of units), observes every unit and hands each
// unit event on to its own channel delegates. Enabling, disabling, pausing and resuming the group
// applies to the ingestion and to every unit.
//
// Threads: any thread may call the public operations. The unit list and the delegate table each
// have a mutex of their own; both are leaves, never held while a unit or a delegate is called (a
// delegate may add a unit from inside didAddChannelUnit). Delegates are called on the thread of
// the reporting unit: prepareLog and didPrepareLog on the enqueuing thread, didAddChannelUnit on
// the adding thread, everything else on the logs queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notification_center.h"
#include "platform/uuid.h"
#include "pulse/channel/channel_protocols.h"
#include "pulse/channel/channel_unit_default.h"
#include "pulse/channel/weak_table.h"
#include "pulse/http/http_client.h"
#include "pulse/storage/storage.h"

namespace tlm {

class PulseIngestion;

class ChannelGroupDefault final : public ChannelGroupProtocol,
                                  public ChannelDelegate,
                                  public std::enable_shared_from_this<ChannelGroupDefault> {
 public:
  static constexpr std::string_view kLogsQueueLabel = "com.velto.pulse.logs";
  // How long termination waits for work already on the logs queue and the store's close, unless
  // the environment variable kTerminationWaitVariable says otherwise (a test that starts the
  // program waits for the close on a busy machine).
  static constexpr double kTerminationWaitSeconds = 1.0;
  static constexpr const char* kTerminationWaitVariable = "VELTO_TELEMETRY_QUIT_WAIT_SECONDS";

  // A group with a Pulse ingestion on `httpClient`, sending to `logUrl` with the install id.
  static std::shared_ptr<ChannelGroupDefault> create(std::shared_ptr<HttpClientProtocol> httpClient,
                                                     const platform::Uuid& installId, const std::string& logUrl);
  // A group sending through `ingestion` (none: units made without their own ingestion cannot
  // send), with a new log store.
  static std::shared_ptr<ChannelGroupDefault> create(std::shared_ptr<IngestionProtocol> ingestion);
  ~ChannelGroupDefault() override;
  ChannelGroupDefault(const ChannelGroupDefault&) = delete;
  ChannelGroupDefault& operator=(const ChannelGroupDefault&) = delete;

  // ---- ChannelGroupProtocol.
  std::shared_ptr<ChannelUnitProtocol> addChannelUnitWithConfiguration(
      std::shared_ptr<const ChannelUnitConfiguration> configuration) override;
  std::shared_ptr<ChannelUnitProtocol> addChannelUnitWithConfiguration(
      std::shared_ptr<const ChannelUnitConfiguration> configuration,
      std::shared_ptr<IngestionProtocol> ingestion) override;
  void setMaxStorageSize(std::int64_t sizeInBytes, std::function<void(bool)> completion) override;
  std::shared_ptr<ChannelUnitProtocol> channelUnitForGroupId(const std::string& groupId) const override;
  // Only a Pulse ingestion has a URL and a secret; with another ingestion these read none and
  // change nothing.
  std::optional<std::string> logUrl() const override;
  void setLogUrl(const std::string& logUrl) override;
  std::optional<std::string> appSecret() const override;
  void setAppSecret(const std::optional<std::string>& appSecret) override;

  // ---- ChannelProtocol.
  void addDelegate(const std::shared_ptr<ChannelDelegate>& delegate) override;
  void removeDelegate(const std::shared_ptr<ChannelDelegate>& delegate) override;
  void setEnabled(bool isEnabled, bool deleteDataOnDisabled) override;
  void pauseWithIdentifyingObject(const IdentifyingObject& identifyingObject) override;
  void resumeWithIdentifyingObject(const IdentifyingObject& identifyingObject) override;

  // Waits (without holding any lock) until the work queued so far on the logs queue has run and
  // the store has closed its files after it, for one second at most: a disk that stopped
  // answering never holds the process's end longer. Main thread.
  void applicationWillTerminate();

  // ---- ChannelDelegate: what a unit reports, handed on to the group's delegates unchanged.
  void didAddChannelUnit(const std::shared_ptr<ChannelGroupProtocol>& channelGroup,
                         const std::shared_ptr<ChannelUnitProtocol>& channel) override;
  void prepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log) override;
  void didPrepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log,
                     const std::string& internalId, Flags flags) override;
  void didCompleteEnqueueingLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                const std::shared_ptr<AbstractLog>& log, const std::string& internalId) override;
  void willSendLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log) override;
  void didSucceedSendingLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                            const std::shared_ptr<AbstractLog>& log) override;
  void didFailSendingLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log,
                         const std::optional<platform::Error>& error) override;
  void didSetEnabled(const std::shared_ptr<ChannelProtocol>& channel, bool isEnabled,
                     bool deleteDataOnDisabled) override;
  void didPauseWithIdentifyingObject(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                     const IdentifyingObject& identifyingObject) override;
  void didResumeWithIdentifyingObject(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                      const IdentifyingObject& identifyingObject) override;
  // True as soon as one delegate says so; later delegates are not asked.
  bool shouldFilterLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                       const std::shared_ptr<AbstractLog>& log) override;

  const std::shared_ptr<IngestionProtocol>& ingestion() const { return ingestion_; }
  const std::shared_ptr<Storage>& storage() const { return storage_; }
  const std::shared_ptr<platform::DispatchQueue>& logsDispatchQueue() const { return logsDispatchQueue_; }
  // A copy of the unit list, in the order the units were added.
  std::vector<std::shared_ptr<ChannelUnitDefault>> channels() const;

 private:
  ChannelGroupDefault(std::shared_ptr<IngestionProtocol> ingestion, std::shared_ptr<Storage> storage);
  std::vector<std::shared_ptr<ChannelDelegate>> delegateSnapshot();
  std::shared_ptr<PulseIngestion> pulseIngestion() const;

  const std::shared_ptr<IngestionProtocol> ingestion_;
  const std::shared_ptr<Storage> storage_;
  const std::shared_ptr<platform::DispatchQueue> logsDispatchQueue_;

  mutable std::mutex channelsLock_;  // a leaf
  std::vector<std::shared_ptr<ChannelUnitDefault>> channels_;

  std::mutex delegatesLock_;  // a leaf
  WeakTable<ChannelDelegate> delegates_;

  std::mutex observerLock_;  // a leaf; guards the token only
  platform::ObserverToken terminateObserver_;
};

}  // namespace tlm
