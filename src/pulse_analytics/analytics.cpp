/*
 * Turns usage events and page views into event and page logs and hands them to one of two channel
 * units, keeping a lock-free send path beside the configuration state. Class-level calls go
 * through the process-wide instance in the slot. State changes run under the base's configuration
 * mutex and then copy the units into `mainUnit_` and `criticalUnit_` under `unitsLock_`. `sendLog`
 * reads only those copies, so the session tracker and tracking both enqueue without holding the
 * configuration mutex. Channel callbacks read the delegate under its own lock and call it after
 * releasing that lock.
 */
#include "pulse_analytics/analytics.h"

#include <fmt/format.h>

#include "platform/dispatch_queue.h"
#include "platform/uuid.h"
#include "pulse/context/session_context.h"
#include "pulse/context/user_id_context.h"
#include "pulse/util/configuration_lock.h"
#include "pulse/util/logger.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse/util/text.h"
#include "pulse_analytics/analytics_category.h"
#include "pulse_analytics/analytics_log_tag.h"
#include "pulse_analytics/analytics_transmission_target.h"
#include "pulse_analytics/analytics_validation.h"

namespace tlm {

namespace {

// Holds the process-wide instance; `lock` guards `instance` in `sharedInstance` and
// `resetSharedInstance`.
struct Slot {
  std::mutex lock;
  std::shared_ptr<Analytics> instance;
};

// A function-local static, so the slot is built on first use whatever the order of static
// initialisation.
Slot& slot() {
  static Slot slot;
  return slot;
}

// The string map as the service takes it: keys and values cleaned to valid UTF-8. Keys and values
// are always strings here, so nothing is dropped.
Properties cleaned(const Properties& properties) {
  Properties result;
  for (const auto& [key, value] : properties) result.insert_or_assign(sanitizeUtf8(key), sanitizeUtf8(value));
  return result;
}

// A copy of the bag whose keys and string values are valid UTF-8.
std::shared_ptr<EventProperties> cleaned(const EventProperties& properties) {
  auto result = std::make_shared<EventProperties>();
  for (const auto& [key, property] : properties.properties()) {
    const std::string cleanKey = sanitizeUtf8(key);
    if (const auto* text = dynamic_cast<const StringTypedProperty*>(property.get())) {
      result->setString(text->value ? std::optional<std::string>(sanitizeUtf8(*text->value)) : std::nullopt, cleanKey);
    } else if (cleanKey != key || property->name != key) {
      auto copy = AnalyticsValidation::validatePulseTypedProperty(*property);
      if (!copy) continue;
      copy->name = cleanKey;
      result->setTypedProperty(copy);
    } else {
      result->setTypedProperty(property);
    }
  }
  return result;
}

}  // namespace

Analytics::Analytics() {
  static std::once_flag once;
  // Registration runs once per process, even when `resetSharedInstance` lets a new instance be
  // built later.
  std::call_once(once, [] {
    registerModelClasses();
    registerAnalyticsClasses();
  });
  PulseUserDefaults::shared()->migrateKeys(
      {{"PulseAnalyticsIsEnabled", UserDefaultsPrefixKey{"kTLAnalyticsIsEnabledKey"}},
       {"PulsePastSessions", std::string("pastSessionsKey")}},
      kServiceName);
  Utility::addMigrationClasses(analyticsLegacyClassNames());
  sessionTracker_ = std::make_shared<SessionTracker>();
}

Analytics::~Analytics() = default;

std::shared_ptr<Analytics> Analytics::sharedInstance() {
  auto& s = slot();
  std::lock_guard lock(s.lock);
  if (!s.instance) {
    // The delegate is set only after `make_shared`, because a weak pointer to the instance needs
    // an owning shared pointer. Being weak, it adds no cycle through the tracker the instance
    // owns.
    s.instance = std::make_shared<Analytics>();
    s.instance->sessionTracker_->setDelegate(std::weak_ptr<SessionTrackerDelegate>(s.instance));
  }
  return s.instance;
}

void Analytics::resetSharedInstance() {
  std::shared_ptr<Analytics> dropped;
  {
    auto& s = slot();
    std::lock_guard lock(s.lock);
    // The instance is moved out under the slot lock, and its tracker is stopped after the lock is
    // released. Any later `sharedInstance` builds a fresh instance; the old one lives on while
    // others still hold it.
    dropped = std::move(s.instance);
  }
  if (dropped) dropped->sessionTracker_->stop();
}

std::string Analytics::logTag() const { return std::string(kAnalyticsLogTag); }

std::shared_ptr<const ChannelUnitConfiguration> Analytics::channelUnitConfiguration() const {
  std::lock_guard lock(configurationMutex());
  return channelUnitConfiguration_;
}

// ---- Start and enabled state

void Analytics::startWithChannelGroup(std::shared_ptr<ChannelGroupProtocol> channelGroup,
                                      std::optional<std::string> appSecret,
                                      std::optional<std::string> transmissionTargetToken, bool fromApplication) {
  std::lock_guard lock(configurationMutex());
  // The interval is read here, at start. That is why `setTransmissionInterval` refuses any change
  // once the service has started.
  channelUnitConfiguration_ = std::make_shared<ChannelUnitConfiguration>(kGroupId, flushInterval_.load());
  ServiceAbstract::startWithChannelGroup(channelGroup, std::move(appSecret), transmissionTargetToken, fromApplication);
  // A default target is made only when start is given a token; without one, events without a
  // target carry no target token.
  if (transmissionTargetToken) defaultTransmissionTarget_ = createTransmissionTargetForToken(*transmissionTargetToken);
  std::shared_ptr<ChannelUnitProtocol> critical;
  if (channelGroup) {
    // The critical unit is added with its own configuration and is never given `flushInterval_`.
    critical = channelGroup->addChannelUnitWithConfiguration(std::make_shared<ChannelUnitConfiguration>(kCriticalGroupId));
  }
  {
    std::lock_guard units(unitsLock_);
    // Copies the base's unit and the critical unit into the send path's view, under `unitsLock_`
    // and not the configuration mutex.
    mainUnit_ = channelUnit();
    criticalUnit_ = std::move(critical);
  }
  TLM_LOG_VERBOSE(kAnalyticsLogTag, "Started Analytics service.");
}

void Analytics::updateConfigurationWithAppSecret(std::optional<std::string> appSecret,
                                                 std::optional<std::string> transmissionTargetToken) {
  std::lock_guard lock(configurationMutex());
  ServiceAbstract::updateConfigurationWithAppSecret(std::move(appSecret), transmissionTargetToken);
  // A default target that already exists is kept; a later token does not replace it.
  if (transmissionTargetToken && !defaultTransmissionTarget_) {
    defaultTransmissionTarget_ = createTransmissionTargetForToken(*transmissionTargetToken);
  }
}

void Analytics::setEnabled(bool isEnabled) {
  std::lock_guard lock(configurationMutex());
  ServiceAbstract::setEnabled(isEnabled);
  for (const auto& [token, target] : transmissionTargets_) target->setEnabled(isEnabled);
  if (defaultTransmissionTarget_) defaultTransmissionTarget_->setEnabled(isEnabled);
}

std::shared_ptr<AnalyticsTransmissionTarget> Analytics::transmissionTargetForToken(const std::string& token) {
  // The shared instance is fetched, releasing the slot lock, before the configuration mutex is
  // taken.
  const auto instance = sharedInstance();
  std::lock_guard lock(configurationMutex());
  if (const auto found = instance->transmissionTargets_.find(token); found != instance->transmissionTargets_.end()) {
    TLM_LOG_DEBUG(kAnalyticsLogTag, fmt::format("Returning transmission target found with id {}.",
                                                Utility::targetKeyFromTargetToken(token).value_or("")));
    return found->second;
  }
  auto target = instance->createTransmissionTargetForToken(token);
  // Kept in the map, so each later call with the same token returns this same target.
  instance->transmissionTargets_[token] = target;
  return target;
}

std::shared_ptr<AnalyticsTransmissionTarget> Analytics::createTransmissionTargetForToken(const std::string& token) {
  auto target = AnalyticsTransmissionTarget::create(token, nullptr, channelGroup());
  TLM_LOG_DEBUG(kAnalyticsLogTag, fmt::format("Created transmission target with target key {}.",
                                              Utility::targetKeyFromTargetToken(token).value_or("")));
  return target;
}

std::shared_ptr<AnalyticsTransmissionTarget> Analytics::defaultTransmissionTarget() const {
  std::lock_guard lock(configurationMutex());
  return defaultTransmissionTarget_;
}

std::shared_ptr<ChannelUnitProtocol> Analytics::eventCollectorChannelUnit() {
  std::lock_guard lock(configurationMutex());
  if (!eventCollectorChannelUnit_) {
    // Cached only once found. With no group, or a failed lookup, the next call tries again.
    if (const auto group = channelGroup()) eventCollectorChannelUnit_ = group->channelUnitForGroupId(std::string(kGroupId) + "/one");
  }
  return eventCollectorChannelUnit_;
}

std::shared_ptr<ChannelUnitProtocol> Analytics::eventCollectorCriticalChannelUnit() {
  std::lock_guard lock(configurationMutex());
  if (!eventCollectorCriticalChannelUnit_) {
    if (const auto group = channelGroup()) {
      eventCollectorCriticalChannelUnit_ = group->channelUnitForGroupId(std::string(kCriticalGroupId) + "/one");
    }
  }
  return eventCollectorCriticalChannelUnit_;
}

void Analytics::pauseTransmissionTargetForToken(const std::string& token) {
  const auto instance = sharedInstance();
  // Each getter takes the configuration mutex on its own; a unit not yet found is skipped.
  for (const auto& unit : {instance->eventCollectorChannelUnit(), instance->eventCollectorCriticalChannelUnit()}) {
    if (unit) unit->pauseSendingLogsWithToken(token);
  }
}

void Analytics::resumeTransmissionTargetForToken(const std::string& token) {
  const auto instance = sharedInstance();
  for (const auto& unit : {instance->eventCollectorChannelUnit(), instance->eventCollectorCriticalChannelUnit()}) {
    if (unit) unit->resumeSendingLogsWithToken(token);
  }
}

void Analytics::applyEnabledState(bool isEnabled) {
  std::lock_guard lock(configurationMutex());
  ServiceAbstract::applyEnabledState(isEnabled);
  std::shared_ptr<ChannelUnitProtocol> critical;
  {
    std::lock_guard units(unitsLock_);
    // Refreshes the send path's copy of the main unit after the base has applied the new state.
    mainUnit_ = channelUnit();
    critical = criticalUnit_;
  }
  if (critical) critical->setEnabled(isEnabled, true);
  // Session tracking, the group delegates and page tracking change only when the service was
  // started from the application.
  if (isStartedFromApplication()) {
    const auto group = channelGroup();
    if (isEnabled) {
      pauseUnits(false);
      sessionTracker_->start();
      if (group) {
        group->addDelegate(sessionTracker_);
        group->addDelegate(shared_from_this());
      }
      if (autoPageTrackingEnabled_) {
        // Runs later on the main queue, outside this lock, and goes back through `trackPage` on
        // the shared instance. It is skipped when no missed page name is set or the name is empty.
        platform::DispatchQueue::main()->async([] {
          const auto name = AnalyticsCategory::missedPageViewName();
          if (name && !name->empty()) Analytics::trackPage(*name);
        });
      }
    } else {
      if (group) {
        group->removeDelegate(sessionTracker_);
        group->removeDelegate(shared_from_this());
      }
      // Disabling also clears the past session history kept in the session context.
      sessionTracker_->stop();
      SessionContext::sharedInstance()->clearSessionHistoryAndKeepCurrentSession(false);
    }
  }
  TLM_LOG_INFO(kAnalyticsLogTag, isEnabled ? "Analytics service has been enabled." : "Analytics service has been disabled.");
}

std::shared_ptr<ChannelUnitProtocol> Analytics::criticalChannelUnit() const {
  std::lock_guard units(unitsLock_);
  return criticalUnit_;
}

// ---- Tracking

void Analytics::trackEvent(const std::string& name) { trackEvent(name, std::optional<Properties>()); }

void Analytics::trackEvent(const std::string& name, const std::optional<Properties>& properties) {
  trackEvent(name, properties, kFlagsNormal);
}

void Analytics::trackEvent(const std::string& name, const std::optional<Properties>& properties, Flags flags) {
  trackEvent(name, properties, nullptr, flags);
}

void Analytics::trackEvent(const std::string& name, std::shared_ptr<EventProperties> properties) {
  trackEvent(name, std::move(properties), kFlagsNormal);
}

void Analytics::trackEvent(const std::string& name, std::shared_ptr<EventProperties> properties, Flags flags) {
  trackEvent(name, std::move(properties), nullptr, flags);
}

void Analytics::trackEvent(const std::string& name, const std::optional<Properties>& properties,
                           std::shared_ptr<AnalyticsTransmissionTarget> target, Flags flags) {
  // Properties are string to string, so no key or value can be invalid: the map is taken whole.
  auto typed = std::make_shared<EventProperties>(properties ? cleaned(*properties) : Properties{});
  sharedInstance()->trackTypedEvent(name, std::move(typed), target, flags);
}

void Analytics::trackEvent(const std::string& name, std::shared_ptr<EventProperties> properties,
                           std::shared_ptr<AnalyticsTransmissionTarget> target, Flags flags) {
  // The caller's bag is never changed: a cleaned copy is tracked, or null when none was given.
  sharedInstance()->trackTypedEvent(name, properties ? cleaned(*properties) : nullptr, target, flags);
}

void Analytics::trackTypedEvent(const std::string& name, std::shared_ptr<EventProperties> properties,
                                const std::shared_ptr<AnalyticsTransmissionTarget>& target, Flags flags) {
  std::lock_guard lock(configurationMutex());
  // Events are dropped without a log while the service can't be used or is disabled.
  if (!canBeUsed() || !isEnabled()) return;
  const auto chosen = target ? target : defaultTransmissionTarget_;
  // Only the low byte selects persistence. For example, flags 0x102 give 2 (critical), while flags
  // 3 give 3, which is invalid, is logged, and falls back to normal (1).
  Flags persistence = flags & kPersistenceMask;
  if (persistence != kFlagsNormal && persistence != kFlagsCritical) {
    TLM_LOG_WARNING(kAnalyticsLogTag, fmt::format("Invalid flags ({}) received, using normal as a default.", persistence));
    persistence = kFlagsNormal;
  }
  auto log = std::make_shared<EventLog>();
  if (chosen) {
    // An explicitly passed or default target that is disabled drops the event.
    if (!chosen->isEnabled()) {
      TLM_LOG_ERROR(kAnalyticsLogTag, "This transmission target is disabled.");
      return;
    }
    log->addTransmissionTargetToken(chosen->transmissionTargetToken());
    log->tag = chosen;
    // Only events to the default target get the current user id.
    if (chosen == defaultTransmissionTarget_) log->userId = UserIdContext::sharedInstance()->userId();
  } else if (properties) {
    // Bag validation by `AnalyticsValidation` happens only for events with no target at all.
    properties = AnalyticsValidation::validatePulseEventProperties(*properties);
  }
  log->name = sanitizeUtf8(name);
  log->eventId = platform::Uuid::random().string();
  // An empty bag is sent as no properties rather than as an empty object.
  log->typedProperties = properties && !properties->isEmpty() ? properties : nullptr;
  sendLog(log, persistence);
}

void Analytics::trackPage(const std::string& name) { trackPage(name, std::nullopt); }

void Analytics::trackPage(const std::string& name, const std::optional<Properties>& properties) {
  sharedInstance()->trackPageView(name, properties);
}

void Analytics::trackPageView(const std::string& name, const std::optional<Properties>& properties) {
  std::lock_guard lock(configurationMutex());
  if (!canBeUsed() || !isEnabled()) return;
  auto log = std::make_shared<PageLog>();
  log->name = sanitizeUtf8(name);
  // An empty map leaves `properties` unset. Page views are always sent as normal.
  if (properties && !properties->empty()) log->properties = cleaned(*properties);
  sendLog(log, kFlagsNormal);
}

void Analytics::sendLog(const std::shared_ptr<AbstractLog>& log, Flags flags) {
  std::shared_ptr<ChannelUnitProtocol> unit;
  {
    std::lock_guard units(unitsLock_);
    // Tests only the critical bit: flags 2 or 3 pick the critical unit. The unit is copied under
    // the lock and enqueued after releasing it.
    unit = (flags & kFlagsCritical) ? criticalUnit_ : mainUnit_;
  }
  // Before start both units are null, so the log is dropped silently.
  if (unit) unit->enqueueItem(log, flags);
}

void Analytics::processLog(SessionTracker& tracker, const std::shared_ptr<AbstractLog>& log) {
  (void)tracker;
  sendLog(log, kFlagsNormal);
}

// ---- Pause, interval, sessions, flags

void Analytics::pause() { sharedInstance()->pauseUnits(true); }
void Analytics::resume() { sharedInstance()->pauseUnits(false); }

void Analytics::pauseUnits(bool pause) {
  std::lock_guard lock(configurationMutex());
  if (!canBeUsed()) return;
  std::shared_ptr<ChannelUnitProtocol> main;
  std::shared_ptr<ChannelUnitProtocol> critical;
  {
    std::lock_guard units(unitsLock_);
    main = mainUnit_;
    critical = criticalUnit_;
  }
  // The same identifying object is passed to pause and to resume, so both calls act on the same
  // pause of each unit.
  const IdentifyingObject self = shared_from_this();
  for (const auto& unit : {main, critical}) {
    if (!unit) continue;
    if (pause) unit->pauseWithIdentifyingObject(self);
    else unit->resumeWithIdentifyingObject(self);
  }
}

void Analytics::setTransmissionInterval(std::uint64_t seconds) {
  const auto instance = sharedInstance();
  std::lock_guard lock(configurationMutex());
  if (instance->isStarted()) {
    TLM_LOG_ERROR(kAnalyticsLogTag, "The transmission interval should be set before the TLMAnalytics service is started.");
    return;
  }
  // Both ends are allowed: 6 and 86400 are accepted, while 5 or 86401 are logged and ignored.
  if (seconds < kMinFlushInterval || seconds > kMaxFlushInterval) {
    TLM_LOG_ERROR(kAnalyticsLogTag, fmt::format("The transmission interval is not valid, it should be between {} "
                                                "second(s) and {} second(s) ({} day).",
                                                kMinFlushInterval, kMaxFlushInterval, kMaxFlushInterval / 86400));
    return;
  }
  instance->flushInterval_ = seconds;
  TLM_LOG_DEBUG(kAnalyticsLogTag, fmt::format("Transmission interval set to {} second(s)", seconds));
}

std::uint64_t Analytics::transmissionInterval() { return sharedInstance()->flushInterval_.load(); }

void Analytics::startSession() { sharedInstance()->sessionTracker_->startSession(); }
void Analytics::enableManualSessionTracker() { sharedInstance()->sessionTracker_->enableManualSessionTracker(); }
// Read only in `applyEnabledState`, so a change takes effect at the next enabling.
void Analytics::setAutoPageTrackingEnabled(bool isEnabled) { sharedInstance()->autoPageTrackingEnabled_ = isEnabled; }
bool Analytics::isAutoPageTrackingEnabled() { return sharedInstance()->autoPageTrackingEnabled_.load(); }

void Analytics::setDelegate(std::shared_ptr<AnalyticsDelegate> delegate) {
  const auto instance = sharedInstance();
  std::lock_guard lock(instance->delegateLock_);
  // Delegate changes take `delegateLock_`, not the configuration mutex, so the send callbacks on
  // the logs queue never wait on configuration work.
  instance->delegate_ = std::move(delegate);
}

std::shared_ptr<AnalyticsDelegate> Analytics::delegate() const {
  std::lock_guard lock(delegateLock_);
  return delegate_;
}

// ---- Channel delegate

bool Analytics::shouldFilterLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log) {
  (void)channel;
  auto* named = dynamic_cast<LogWithNameAndProperties*>(log.get());
  // Logs that are neither event nor page logs are never filtered. An event or page log is filtered
  // when `validateLog` rejects it.
  if (!named || !(dynamic_cast<EventLog*>(named) || dynamic_cast<PageLog*>(named))) return false;
  return !AnalyticsValidation::validateLog(*named);
}

void Analytics::willSendLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log) {
  (void)channel;
  // The delegate is copied under its lock and called after releasing it, so a callback may call
  // `setDelegate` without blocking on the non-recursive mutex.
  const auto target = delegate();
  if (!target) return;
  // Event logs are tested first; logs of any other type reach no delegate method. The same holds
  // for the success and failure callbacks below.
  if (auto event = std::dynamic_pointer_cast<EventLog>(log)) target->willSendEventLog(*this, event);
  else if (auto page = std::dynamic_pointer_cast<PageLog>(log)) target->willSendPageLog(*this, page);
}

void Analytics::didSucceedSendingLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                     const std::shared_ptr<AbstractLog>& log) {
  (void)channel;
  const auto target = delegate();
  if (!target) return;
  if (auto event = std::dynamic_pointer_cast<EventLog>(log)) target->didSucceedSendingEventLog(*this, event);
  else if (auto page = std::dynamic_pointer_cast<PageLog>(log)) target->didSucceedSendingPageLog(*this, page);
}

void Analytics::didFailSendingLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log,
                                  const std::optional<platform::Error>& error) {
  (void)channel;
  const auto target = delegate();
  if (!target) return;
  if (auto event = std::dynamic_pointer_cast<EventLog>(log)) target->didFailSendingEventLog(*this, event, error);
  else if (auto page = std::dynamic_pointer_cast<PageLog>(log)) target->didFailSendingPageLog(*this, page, error);
}

}  // namespace tlm
