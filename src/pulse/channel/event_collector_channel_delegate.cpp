/*
 * Mirrors each ordinary channel unit into a companion unit whose group id carries the
 * event-collector suffix and which sends through this delegate's own ingestion. When a unit is
 * added, didAddChannelUnit creates the mirror with the same flush interval and keeps it by the
 * original group id. Logs prepared in an ordinary unit are forwarded to the mirror: Common Schema
 * logs as they are, others converted when they carry transmission target tokens; shouldFilterLog
 * keeps such logs out of the ordinary unit and invalid names out of the mirror. Enable, pause and
 * resume on a unit are passed on to its mirror, and lock_ guards the mirror map and the per-iKey
 * counters.
 */
#include "pulse/channel/event_collector_channel_delegate.h"

#include <fmt/format.h>

#include <regex>

#include "pulse/channel/channel_unit_configuration.h"
#include "pulse/ingestion/default_endpoints.h"
#include "pulse/ingestion/event_collector_ingestion.h"
#include "pulse/model/common_schema_log.h"
#include "pulse/util/logger.h"

namespace tlm {

namespace {

constexpr std::string_view kValidationFailed = "Log validation failed.";

// Compiled once, on first use, as a function-local static; regex_search below accepts a match
// anywhere in the name unless the pattern is anchored.
const std::regex& logNameRegex() {
  static const std::regex regex(std::string(EventCollectorChannelDelegate::kLogNameRegex), std::regex::ECMAScript);
  return regex;
}

// A null unit and a unit without configuration both give nullopt, which callers treat as "no
// ordinary group".
std::optional<std::string> groupIdOf(const std::shared_ptr<ChannelUnitProtocol>& unit) {
  if (!unit) return std::nullopt;
  const auto configuration = unit->configuration();
  if (!configuration) return std::nullopt;
  return configuration->groupId;
}

}  // namespace

// ingestion_ is built from baseUrl_, so baseUrl_ must stay declared before ingestion_ to be
// initialized first.
EventCollectorChannelDelegate::EventCollectorChannelDelegate(std::shared_ptr<HttpClientProtocol> httpClient,
                                                             const platform::Uuid& installId,
                                                             const std::optional<std::string>& baseUrl)
    : baseUrl_(baseUrl ? *baseUrl : std::string(kDefaultEventCollectorUrl)),
      installId_(installId),
      ingestion_(EventCollectorIngestion::create(std::move(httpClient), baseUrl_)) {}

EventCollectorChannelDelegate::~EventCollectorChannelDelegate() = default;

// Changes only the URL of the ingestion shared by all mirrors; baseUrl_ keeps its first value.
void EventCollectorChannelDelegate::setLogUrl(const std::string& logUrl) { ingestion_->setBaseURL(logUrl); }

// nullptr when no mirror was registered for the group.
std::shared_ptr<ChannelUnitProtocol> EventCollectorChannelDelegate::mirrorForGroupId(const std::string& groupId) const {
  std::lock_guard guard(lock_);
  const auto found = eventCollectorChannels_.find(groupId);
  return found == eventCollectorChannels_.end() ? nullptr : found->second;
}

// Returns a copy, so the caller sees the counters as they were at the call.
std::optional<CSEpochAndSeq> EventCollectorChannelDelegate::epochAndSeqForIKey(const std::string& iKey) const {
  std::lock_guard guard(lock_);
  const auto found = epochsAndSeqsByIKey_.find(iKey);
  if (found == epochsAndSeqsByIKey_.end()) return std::nullopt;
  return found->second;
}

// A group id ending with the suffix marks a mirror; callers use this so a mirror is never mirrored
// again.
bool EventCollectorChannelDelegate::isEventCollectorGroup(std::string_view groupId) {
  return groupId.ends_with(kEventCollectorGroupIdSuffix);
}

// Common Schema logs are never converted; any other log goes only if it has at least one token.
bool EventCollectorChannelDelegate::shouldSendLogToEventCollector(const AbstractLog& log) {
  if (dynamic_cast<const CommonSchemaLog*>(&log)) return false;
  const auto tokens = log.transmissionTargetTokens();
  return tokens && !tokens->empty();
}

bool EventCollectorChannelDelegate::validateLog(const CommonSchemaLog& log) { return validateLogName(log.name); }

// A missing or empty name fails before the regex is tried; each failure logs its reason as an
// error.
bool EventCollectorChannelDelegate::validateLogName(const std::optional<std::string>& name) {
  if (!name || name->empty()) {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("{} Name must not be nil or empty.", kValidationFailed));
    return false;
  }
  if (!std::regex_search(*name, logNameRegex())) {
    TLM_LOG_ERROR(kPulseLogTag,
                  fmt::format("{} Name must match '{}' but was '{}'", kValidationFailed, kLogNameRegex, *name));
    return false;
  }
  return true;
}

// nullptr when the channel is not a unit, has no group id, is itself a mirror, or has no mirror
// registered.
std::shared_ptr<ChannelUnitProtocol> EventCollectorChannelDelegate::mirrorOf(
    const std::shared_ptr<ChannelProtocol>& channel) const {
  const auto unit = std::dynamic_pointer_cast<ChannelUnitProtocol>(channel);
  const auto groupId = groupIdOf(unit);
  if (!groupId || isEventCollectorGroup(*groupId)) return nullptr;
  return mirrorForGroupId(*groupId);
}

// Adding the mirror calls back into this method for the mirror itself; the suffix check stops that
// call from making a mirror of a mirror.
void EventCollectorChannelDelegate::didAddChannelUnit(const std::shared_ptr<ChannelGroupProtocol>& channelGroup,
                                                      const std::shared_ptr<ChannelUnitProtocol>& channel) {
  const auto groupId = groupIdOf(channel);
  if (!channelGroup || !groupId || isEventCollectorGroup(*groupId)) return;
  auto configuration = std::make_shared<const ChannelUnitConfiguration>(
      *groupId + std::string(kEventCollectorGroupIdSuffix), channel->configuration()->flushInterval);
  // No lock is held here: adding the mirror tells this delegate about it on this same thread.
  auto mirror = channelGroup->addChannelUnitWithConfiguration(std::move(configuration), ingestion_);
  if (!mirror) return;
  std::lock_guard guard(lock_);
  // A second add for the same group id replaces the mirror kept before.
  eventCollectorChannels_[*groupId] = std::move(mirror);
}

// Stamps epoch, sequence number and install id, but only in mirror groups or units without a group
// id. Counters are kept per iKey: the first log for an iKey creates a random epoch, and each later
// log gets the next number under that epoch. The counter is read and advanced under the lock, and
// the log is written after the lock is released.
void EventCollectorChannelDelegate::prepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                               const std::shared_ptr<AbstractLog>& log) {
  const auto csLog = std::dynamic_pointer_cast<CommonSchemaLog>(log);
  if (!csLog) return;
  // A Common Schema log in an ordinary unit is stamped once, when it enters the mirror: stamping it
  // here as well would spend a sequence number that never reaches the collector.
  const auto groupId = groupIdOf(channel);
  if (groupId && !isEventCollectorGroup(*groupId)) return;

  // Logs without an iKey share one counter under the empty key.
  const std::string iKey = csLog->iKey.value_or(std::string());
  std::string epoch;
  std::uint64_t seq = 0;
  {
    std::lock_guard guard(lock_);
    auto found = epochsAndSeqsByIKey_.find(iKey);
    if (found == epochsAndSeqsByIKey_.end()) {
      found = epochsAndSeqsByIKey_.emplace(iKey, CSEpochAndSeq(platform::Uuid::random().string())).first;
    }
    seq = ++found->second.seq;
    epoch = found->second.epoch;
  }
  // Creates the extension objects only when missing, so existing extension fields on the log are
  // kept.
  if (!csLog->ext) csLog->ext = std::make_shared<CSExtensions>();
  if (!csLog->ext->sdkExt) csLog->ext->sdkExt = std::make_shared<SDKExtension>();
  csLog->ext->sdkExt->epoch = std::move(epoch);
  csLog->ext->sdkExt->seq = static_cast<std::int64_t>(seq);
  csLog->ext->sdkExt->installId = installId_;
}

// Logs of mirror units find no mirror and stop here; in ordinary units a Common Schema log is
// forwarded as is with the same flags, while any other log is converted and each resulting log
// enqueued, unless the conversion yields nothing.
void EventCollectorChannelDelegate::didPrepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                                  const std::shared_ptr<AbstractLog>& log,
                                                  const std::string& internalId, Flags flags) {
  (void)internalId;
  if (!log) return;
  const auto mirror = mirrorOf(channel);
  if (!mirror) return;
  if (std::dynamic_pointer_cast<CommonSchemaLog>(log)) {
    mirror->enqueueItem(log, flags);
    return;
  }
  if (!shouldSendLogToEventCollector(*log)) return;
  const auto csLogs = log->toCommonSchemaLogsWithFlags(flags);
  if (!csLogs) return;
  for (const auto& csLog : *csLogs) mirror->enqueueItem(csLog, flags);
}

// Null logs pass. A Common Schema log is filtered in every unit that is not a mirror and, in a
// mirror, only when its name is invalid; any other log is filtered when it carries a token, since
// its converted copies go to the mirror.
bool EventCollectorChannelDelegate::shouldFilterLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                                    const std::shared_ptr<AbstractLog>& log) {
  if (!log) return false;
  if (const auto csLog = std::dynamic_pointer_cast<CommonSchemaLog>(log)) {
    const auto groupId = groupIdOf(channel);
    if (groupId && isEventCollectorGroup(*groupId)) return !validateLog(*csLog);
    return true;
  }
  const auto tokens = log->transmissionTargetTokens();
  return tokens && !tokens->empty();
}

// A unit's change is passed to its mirror; disabling a whole group with deletion clears every
// epoch and counter, so the next log for each iKey starts a new epoch. A channel that is a unit is
// handled only as a unit.
void EventCollectorChannelDelegate::didSetEnabled(const std::shared_ptr<ChannelProtocol>& channel, bool isEnabled,
                                                  bool deleteDataOnDisabled) {
  if (std::dynamic_pointer_cast<ChannelUnitProtocol>(channel)) {
    if (const auto mirror = mirrorOf(channel)) mirror->setEnabled(isEnabled, deleteDataOnDisabled);
    return;
  }
  if (std::dynamic_pointer_cast<ChannelGroupProtocol>(channel) && !isEnabled && deleteDataOnDisabled) {
    std::lock_guard guard(lock_);
    epochsAndSeqsByIKey_.clear();
  }
}

// The mirror is paused with the same object, so it can be resumed by the matching call below.
void EventCollectorChannelDelegate::didPauseWithIdentifyingObject(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                                                  const IdentifyingObject& identifyingObject) {
  if (const auto mirror = mirrorOf(channel)) mirror->pauseWithIdentifyingObject(identifyingObject);
}

// Resumes the mirror with the object its pause was given.
void EventCollectorChannelDelegate::didResumeWithIdentifyingObject(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                                                   const IdentifyingObject& identifyingObject) {
  if (const auto mirror = mirrorOf(channel)) mirror->resumeWithIdentifyingObject(identifyingObject);
}

}  // namespace tlm
