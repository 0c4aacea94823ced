#pragma once
// The interfaces the channel classes and the services talk through: a channel (something with
// delegates that can be paused by several parties), the channel group that owns every unit, the
// channel unit that carries the logs of one group, and the channel delegate that sees every log
// on its way. `Enable` comes with the ingestion interface, which adopts it too.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch_queue.h"
#include "platform/error.h"
#include "pulse/channel/channel_unit_configuration.h"
#include "pulse/ingestion/ingestion_protocol.h"
#include "pulse/model/abstract_log.h"

namespace tlm {

class ChannelDelegate;
class ChannelGroupProtocol;
class ChannelUnitProtocol;

// Any object may pause a channel; it is held weakly and told apart by identity (its owner), so a
// pause lane never keeps its object alive.
using IdentifyingObject = std::shared_ptr<const void>;

class ChannelProtocol : public Enable {
 public:
  // Any thread. Delegates are held weakly; a delegate that goes away drops out by itself.
  virtual void addDelegate(const std::shared_ptr<ChannelDelegate>& delegate) = 0;
  virtual void removeDelegate(const std::shared_ptr<ChannelDelegate>& delegate) = 0;
  // Any thread. The channel stays paused while at least one object that paused it has not
  // resumed it.
  virtual void pauseWithIdentifyingObject(const IdentifyingObject& identifyingObject) = 0;
  virtual void resumeWithIdentifyingObject(const IdentifyingObject& identifyingObject) = 0;
};

class ChannelGroupProtocol : public ChannelProtocol {
 public:
  // A unit for the configuration, using the group's own ingestion; none without a configuration.
  virtual std::shared_ptr<ChannelUnitProtocol> addChannelUnitWithConfiguration(
      std::shared_ptr<const ChannelUnitConfiguration> configuration) = 0;
  // The same with another ingestion (none: the group's own).
  virtual std::shared_ptr<ChannelUnitProtocol> addChannelUnitWithConfiguration(
      std::shared_ptr<const ChannelUnitConfiguration> configuration,
      std::shared_ptr<IngestionProtocol> ingestion) = 0;
  // Passes the limit to the log store on the logs queue; `completion` tells whether it stands.
  virtual void setMaxStorageSize(std::int64_t sizeInBytes, std::function<void(bool)> completion) = 0;
  // The first unit whose configuration has exactly this group id.
  virtual std::shared_ptr<ChannelUnitProtocol> channelUnitForGroupId(const std::string& groupId) const = 0;
  // The base URL and app secret of the group's Pulse ingestion.
  virtual std::optional<std::string> logUrl() const = 0;
  virtual void setLogUrl(const std::string& logUrl) = 0;
  virtual std::optional<std::string> appSecret() const = 0;
  virtual void setAppSecret(const std::optional<std::string>& appSecret) = 0;
};

class ChannelUnitProtocol : public ChannelProtocol {
 public:
  // Any thread. Accepts a log with its persistence flags (1 normal, 2 critical).
  virtual void enqueueItem(std::shared_ptr<AbstractLog> log, Flags flags) = 0;
  // Any thread. Leaves the logs of the token's target key out of batches, and lets them in again.
  virtual void pauseSendingLogsWithToken(const std::string& token) = 0;
  virtual void resumeSendingLogsWithToken(const std::string& token) = 0;
  // Logs queue. Sends now, starts the flush timer, or waits.
  virtual void checkPendingLogs() = 0;
  virtual std::shared_ptr<const ChannelUnitConfiguration> configuration() const = 0;
  virtual void setConfiguration(std::shared_ptr<const ChannelUnitConfiguration> configuration) = 0;
  virtual std::shared_ptr<platform::DispatchQueue> logsDispatchQueue() const = 0;
  virtual void setLogsDispatchQueue(std::shared_ptr<platform::DispatchQueue> queue) = 0;
};

// Told about every step of every log. Every operation has a default that does nothing (and
// shouldFilterLog answers false), so a delegate overrides only what it cares about. `prepareLog`
// and `didPrepareLog` are called on the thread that enqueued the log, `didAddChannelUnit` on the
// thread that added the unit, everything else on the group's logs queue.
class ChannelDelegate {
 public:
  virtual ~ChannelDelegate() = default;

  // A unit was added to the group.
  virtual void didAddChannelUnit(const std::shared_ptr<ChannelGroupProtocol>& channelGroup,
                                 const std::shared_ptr<ChannelUnitProtocol>& channel) {
    (void)channelGroup;
    (void)channel;
  }
  // The log is complete and valid; the delegate may change it.
  virtual void prepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log) {
    (void)channel;
    (void)log;
  }
  virtual void didPrepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log,
                             const std::string& internalId, Flags flags) {
    (void)channel;
    (void)log;
    (void)internalId;
    (void)flags;
  }
  // The unit is done with the log: stored, filtered out, refused or discarded.
  virtual void didCompleteEnqueueingLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                        const std::shared_ptr<AbstractLog>& log, const std::string& internalId) {
    (void)channel;
    (void)log;
    (void)internalId;
  }
  // Before a batch is sent, once per log; also before a failure without sending.
  virtual void willSendLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log) {
    (void)channel;
    (void)log;
  }
  virtual void didSucceedSendingLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                    const std::shared_ptr<AbstractLog>& log) {
    (void)channel;
    (void)log;
  }
  // After a batch failed (the ingestion's error, none for a bare HTTP status), or when a log is
  // discarded or deleted unsent (code 100).
  virtual void didFailSendingLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                 const std::shared_ptr<AbstractLog>& log, const std::optional<platform::Error>& error) {
    (void)channel;
    (void)log;
    (void)error;
  }
  // A unit or the group changed its enabled state.
  virtual void didSetEnabled(const std::shared_ptr<ChannelProtocol>& channel, bool isEnabled,
                             bool deleteDataOnDisabled) {
    (void)channel;
    (void)isEnabled;
    (void)deleteDataOnDisabled;
  }
  virtual void didPauseWithIdentifyingObject(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                             const IdentifyingObject& identifyingObject) {
    (void)channel;
    (void)identifyingObject;
  }
  virtual void didResumeWithIdentifyingObject(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                              const IdentifyingObject& identifyingObject) {
    (void)channel;
    (void)identifyingObject;
  }
  // On the logs queue before storing; true keeps the log out of this unit.
  virtual bool shouldFilterLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                               const std::shared_ptr<AbstractLog>& log) {
    (void)channel;
    (void)log;
    return false;
  }
};

}  // namespace tlm
