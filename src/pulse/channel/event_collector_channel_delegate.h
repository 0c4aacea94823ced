#pragma once
// The Event Collector channel delegate: sends the Common Schema copies of logs that carry
// transmission target tokens to an Event Collector endpoint, without the services knowing.
//
// For every ordinary unit added to the group it adds a mirror unit "<group id>/one" that sends
// through its own Event Collector ingestion; a log with target tokens is kept out of its ordinary
// unit and becomes one Common Schema log per token in the mirror; every Common Schema log is
// stamped with an epoch, a sequence number per instrumentation key and the install id, and its
// name is checked before it is stored; each mirror follows its unit's enabled, paused and resumed
// states.
//
// Threads: mirrors are added on the thread that adds the unit; logs are prepared on the enqueuing
// threads; filtering and state following run on the logs queue. The mirror map and the epoch
// records share one mutex, a leaf that is never held while a unit or the group is called.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/uuid.h"
#include "pulse/channel/channel_protocols.h"
#include "pulse/http/http_client.h"

namespace tlm {

class EventCollectorIngestion;
class CommonSchemaLog;

// The epoch of one instrumentation key and the last sequence number given out under it.
struct CSEpochAndSeq {
  explicit CSEpochAndSeq(std::string epoch) : epoch(std::move(epoch)) {}

  std::uint64_t seq = 0;
  std::string epoch;
};

class EventCollectorChannelDelegate final : public ChannelDelegate {
 public:
  // What a mirror's group id ends with.
  static constexpr std::string_view kEventCollectorGroupIdSuffix = "/one";
  // A valid Common Schema log name: 4 to 100 ASCII letters, digits, "_" and ".", starting with a
  // letter or digit, with no two dots in a row and no dot at the end.
  static constexpr std::string_view kLogNameRegex = "^[a-zA-Z0-9]((\\.(?!(\\.|$)))|[_a-zA-Z0-9]){3,99}$";

  // Sends through a new Event Collector ingestion on `httpClient` to `baseUrl` (the default
  // Event Collector endpoint when none), stamping `installId` on every Common Schema log.
  EventCollectorChannelDelegate(std::shared_ptr<HttpClientProtocol> httpClient, const platform::Uuid& installId,
                                const std::optional<std::string>& baseUrl);
  ~EventCollectorChannelDelegate() override;
  EventCollectorChannelDelegate(const EventCollectorChannelDelegate&) = delete;
  EventCollectorChannelDelegate& operator=(const EventCollectorChannelDelegate&) = delete;

  // Moves the Event Collector ingestion (and so every mirror) to another base URL.
  void setLogUrl(const std::string& logUrl);
  // The base URL given at creation, or the default endpoint.
  const std::string& baseUrl() const { return baseUrl_; }
  const platform::Uuid& installId() const { return installId_; }
  const std::shared_ptr<EventCollectorIngestion>& eventCollectorIngestion() const { return ingestion_; }
  // The mirror of the ordinary unit with this group id, or none.
  std::shared_ptr<ChannelUnitProtocol> mirrorForGroupId(const std::string& groupId) const;
  // A copy of the record of an instrumentation key, or none.
  std::optional<CSEpochAndSeq> epochAndSeqForIKey(const std::string& iKey) const;

  // True when the group id ends in "/one".
  static bool isEventCollectorGroup(std::string_view groupId);
  // True when the log has at least one target token and is not a Common Schema log itself (every
  // log offers the Common Schema conversion).
  static bool shouldSendLogToEventCollector(const AbstractLog& log);
  // The name check of a Common Schema log; a failure is logged at ERROR under "Pulse".
  static bool validateLog(const CommonSchemaLog& log);
  static bool validateLogName(const std::optional<std::string>& name);

  // ---- ChannelDelegate.
  // Adds the mirror of an ordinary unit to the group (re-entrantly: the mirror's own notice comes
  // back here and is ignored).
  void didAddChannelUnit(const std::shared_ptr<ChannelGroupProtocol>& channelGroup,
                         const std::shared_ptr<ChannelUnitProtocol>& channel) override;
  // Stamps epoch, sequence and install id on a Common Schema log.
  void prepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log) override;
  // Puts the log, or its Common Schema copies, into the unit's mirror.
  void didPrepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log,
                     const std::string& internalId, Flags flags) override;
  bool shouldFilterLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                       const std::shared_ptr<AbstractLog>& log) override;
  // From an ordinary unit: the same on its mirror. From the group, disabled with deletion: every
  // epoch is forgotten.
  void didSetEnabled(const std::shared_ptr<ChannelProtocol>& channel, bool isEnabled,
                     bool deleteDataOnDisabled) override;
  void didPauseWithIdentifyingObject(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                     const IdentifyingObject& identifyingObject) override;
  void didResumeWithIdentifyingObject(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                      const IdentifyingObject& identifyingObject) override;

 private:
  std::shared_ptr<ChannelUnitProtocol> mirrorOf(const std::shared_ptr<ChannelProtocol>& channel) const;

  const std::string baseUrl_;
  const platform::Uuid installId_;
  const std::shared_ptr<EventCollectorIngestion> ingestion_;

  mutable std::mutex lock_;  // a leaf
  std::map<std::string, std::shared_ptr<ChannelUnitProtocol>> eventCollectorChannels_;  // guarded by lock_
  std::map<std::string, CSEpochAndSeq> epochsAndSeqsByIKey_;  // guarded by lock_
};

}  // namespace tlm
