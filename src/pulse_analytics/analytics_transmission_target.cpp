/*
 * Builds a tree of transmission targets keyed by token and stamps the common-schema logs they
 * send. Each target owns a PropertyConfigurator holding app, user and device fields and default
 * event properties. `create` registers both the configurator and the target as delegates of the
 * channel group, so both see every prepared log and act only on their own. `trackEvent` merges
 * default properties from the target up through its ancestors and hands the event to
 * `Analytics::trackEvent` with the target attached. Enabled state is stored per target in
 * PulseUserDefaults and cascades to children. One process-wide authentication provider fetches
 * tokens through its delegate, caches tickets, and is asked to renew when logs are prepared.
 */
#include "pulse_analytics/analytics_transmission_target.h"

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/device.h"
#include "pulse/context/user_id_context.h"
#include "pulse/ingestion/ticket_cache.h"
#include "pulse/model/common_schema_log.h"
#include "pulse/util/configuration_lock.h"
#include "pulse/util/logger.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse_analytics/analytics.h"
#include "pulse_analytics/analytics_log_tag.h"

namespace tlm {

namespace {

// The provider lives in a function-local static shared by every target. Setting a provider through
// any target replaces it for all of them.
std::mutex& providerLock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<AnalyticsAuthenticationProvider>& providerSlot() {
  static std::shared_ptr<AnalyticsAuthenticationProvider> provider;
  return provider;
}

// Truncates to whole seconds, so the expiry comparison ignores sub-second parts.
std::int64_t wholeSeconds(platform::WallTime time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// The first value that `field` gives, from `target` up through its ancestors.
std::optional<std::string> inherited(std::shared_ptr<AnalyticsTransmissionTarget> target,
                                     std::optional<std::string> (PropertyConfigurator::*field)() const) {
  // The nearest target that has a value wins. For example, a child with no app name under a parent
  // named "X" yields "X".
  for (; target; target = target->parentTarget()) {
    if (auto value = (target->propertyConfigurator().get()->*field)()) return value;
  }
  return std::nullopt;
}

}  // namespace

// ---- PropertyConfigurator

PropertyConfigurator::PropertyConfigurator(std::weak_ptr<AnalyticsTransmissionTarget> target) : target_(std::move(target)) {}

// Generates a locked setter and getter for each of the three optional string fields.
#define TLM_CONFIGURATOR_FIELD(Setter, Getter, member)                   \
  void PropertyConfigurator::Setter(std::optional<std::string> value) {  \
    std::lock_guard lock(configurationMutex());                          \
    member = std::move(value);                                           \
  }                                                                      \
  std::optional<std::string> PropertyConfigurator::Getter() const {      \
    std::lock_guard lock(configurationMutex());                          \
    return member;                                                       \
  }
TLM_CONFIGURATOR_FIELD(setAppVersion, appVersion, appVersion_)
TLM_CONFIGURATOR_FIELD(setAppName, appName, appName_)
TLM_CONFIGURATOR_FIELD(setAppLocale, appLocale, appLocale_)
#undef TLM_CONFIGURATOR_FIELD

void PropertyConfigurator::setUserId(const std::optional<std::string>& userId) {
  // An id that is not valid for the collector is ignored, and the earlier value stays. A valid id
  // is stored with the prefix from UserIdContext.
  if (!UserIdContext::isUserIdValidForEventCollector(userId)) return;
  std::lock_guard lock(configurationMutex());
  userId_ = UserIdContext::prefixedUserIdFromUserId(userId);
}

std::optional<std::string> PropertyConfigurator::userId() const {
  std::lock_guard lock(configurationMutex());
  return userId_;
}

void PropertyConfigurator::setEventPropertyString(std::optional<std::string> value, std::optional<std::string> key) {
  std::lock_guard lock(configurationMutex());
  eventProperties_->setString(std::move(value), std::move(key));
}
void PropertyConfigurator::setEventPropertyDouble(double value, std::optional<std::string> key) {
  std::lock_guard lock(configurationMutex());
  eventProperties_->setDouble(value, std::move(key));
}
void PropertyConfigurator::setEventPropertyInt64(std::int64_t value, std::optional<std::string> key) {
  std::lock_guard lock(configurationMutex());
  eventProperties_->setInt64(value, std::move(key));
}
void PropertyConfigurator::setEventPropertyBool(bool value, std::optional<std::string> key) {
  std::lock_guard lock(configurationMutex());
  eventProperties_->setBool(value, std::move(key));
}
void PropertyConfigurator::setEventPropertyDate(std::optional<platform::WallTime> value, std::optional<std::string> key) {
  std::lock_guard lock(configurationMutex());
  eventProperties_->setDate(value, std::move(key));
}

void PropertyConfigurator::removeEventPropertyForKey(const std::optional<std::string>& key) {
  // A null key is refused with an error, leaving the properties untouched.
  if (!key) {
    TLM_LOG_ERROR(kAnalyticsLogTag, "Event property key to remove cannot be nil.");
    return;
  }
  std::lock_guard lock(configurationMutex());
  eventProperties_->removeProperty(*key);
}

// `emplace` never overwrites, so keys already in `bag` keep their values. Because `trackEvent`
// walks from the child upward, a child's default wins over a parent's for the same key: child
// "k"="a" and parent "k"="b" give "a".
void PropertyConfigurator::mergeTypedPropertiesWith(EventProperties& bag) const {
  std::lock_guard lock(configurationMutex());
  const auto defaults = eventProperties_->properties();
  bag.update([&defaults](EventProperties::Map& map) {
    for (const auto& [key, property] : defaults) map.emplace(key, property);
  });
}

void PropertyConfigurator::collectDeviceId() {
  std::lock_guard lock(configurationMutex());
  // The device id stays unset until this is called.
  deviceId_ = getDeviceIdentifier();
}

std::optional<std::string> PropertyConfigurator::deviceId() const {
  std::lock_guard lock(configurationMutex());
  return deviceId_;
}

std::string PropertyConfigurator::getDeviceIdentifier() {
  // The identifier is "i:" followed by the vendor identifier.
  return fmt::format("{}:{}", 'i', platform::Device::identifierForVendor());
}

void PropertyConfigurator::prepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                      const std::shared_ptr<AbstractLog>& log) {
  (void)channel;
  // The target is held weakly. Once it is gone, logs pass through unchanged.
  const auto owner = target_.lock();
  auto* csLog = dynamic_cast<CommonSchemaLog*>(log.get());
  // Every target's configurator sees every log, so it acts only on common-schema logs tagged with
  // its own target, and only while that target is enabled.
  if (!owner || !csLog || log->tag.get() != owner.get() || !owner->isEnabled()) return;
  // Missing extension objects are created first so the assignments below always have a place to
  // write.
  if (!csLog->ext) csLog->ext = std::make_shared<CSExtensions>();
  auto& ext = *csLog->ext;
  if (!ext.appExt) ext.appExt = std::make_shared<AppExtension>();
  if (!ext.userExt) ext.userExt = std::make_shared<UserExtension>();
  if (!ext.deviceExt) ext.deviceExt = std::make_shared<DeviceExtension>();
  // Each inherited field is written only when some target in the chain has a value. Otherwise the
  // log keeps what it already had.
  if (auto value = inherited(owner, &PropertyConfigurator::appVersion)) ext.appExt->ver = value;
  if (auto value = inherited(owner, &PropertyConfigurator::appName)) ext.appExt->name = value;
  if (auto value = inherited(owner, &PropertyConfigurator::appLocale)) ext.appExt->locale = value;
  if (auto value = inherited(owner, &PropertyConfigurator::userId)) ext.userExt->localId = value;
  // The device id is written even when unset, which clears any earlier value on the log.
  ext.deviceExt->localId = deviceId();
}

// ---- AnalyticsAuthenticationProvider

AnalyticsAuthenticationProvider::AnalyticsAuthenticationProvider(Type type, std::optional<std::string> ticketKey,
                                                                 std::weak_ptr<AnalyticsAuthenticationProviderDelegate> delegate)
    : type_(type),
      ticketKey_(std::move(ticketKey)),
      ticketKeyHash_(ticketKey_ ? std::optional<std::string>(Utility::sha256(*ticketKey_)) : std::nullopt),
      delegate_(std::move(delegate)) {}

std::optional<platform::WallTime> AnalyticsAuthenticationProvider::expiryDate() const {
  std::lock_guard lock(lock_);
  return expiryDate_;
}

// Does nothing without a live delegate. `pending_` allows only one request in flight, and the
// completion holds the provider weakly, so a completion that arrives after the provider is gone is
// dropped.
void AnalyticsAuthenticationProvider::acquireTokenAsync() {
  const auto delegate = delegate_.lock();
  if (!delegate) {
    TLM_LOG_ERROR(kAnalyticsLogTag, "No completionhandler to acquire token has been set.");
    return;
  }
  {
    std::lock_guard lock(lock_);
    if (pending_) return;
    pending_ = true;
  }
  std::weak_ptr<AnalyticsAuthenticationProvider> weak = weak_from_this();
  // The delegate is called after `lock_` has been released, so a completion that runs
  // synchronously can lock it again in `handleTokenUpdate` without blocking.
  delegate->acquireToken(*this, [weak](std::optional<std::string> token, std::optional<platform::WallTime> expiryDate) {
    if (auto self = weak.lock()) self->handleTokenUpdate(std::move(token), expiryDate);
  });
}

void AnalyticsAuthenticationProvider::handleTokenUpdate(std::optional<std::string> token,
                                                        std::optional<platform::WallTime> expiryDate) {
  std::lock_guard lock(lock_);
  // `pending_` is cleared before the checks, so a null token or date still allows a later request.
  pending_ = false;
  TLM_LOG_DEBUG(kAnalyticsLogTag, "Got result back from TLAcquireTokenCompletionBlock.");
  if (!token) {
    TLM_LOG_ERROR(kAnalyticsLogTag, "Token must not be null");
    return;
  }
  if (!expiryDate) {
    TLM_LOG_ERROR(kAnalyticsLogTag, "Date must not be null");
    return;
  }
  // Compact providers prefix the ticket with "p", others with "d". Without a ticket key no ticket
  // is cached, but the expiry is still recorded.
  const char* prefix = type_ == Type::compact ? "p" : "d";
  if (ticketKeyHash_) TicketCache::sharedInstance()->setTicket(fmt::format("{}:{}", prefix, *token), *ticketKeyHash_);
  expiryDate_ = expiryDate;
}

// Renews once now + kRenewalSeconds reaches the expiry in whole seconds, that is, from
// kRenewalSeconds before the expiry onward. Without a recorded expiry it never renews. The lock is
// released before `acquireTokenAsync` takes it again.
void AnalyticsAuthenticationProvider::checkTokenExpiry() {
  bool renew = false;
  {
    std::lock_guard lock(lock_);
    renew = expiryDate_ &&
            wholeSeconds(platform::Clock::shared()->wallNow()) + kRenewalSeconds >= wholeSeconds(*expiryDate_);
  }
  if (renew) acquireTokenAsync();
}

// ---- AnalyticsTransmissionTarget

AnalyticsTransmissionTarget::AnalyticsTransmissionTarget(std::string token, std::shared_ptr<AnalyticsTransmissionTarget> parent,
                                                         std::shared_ptr<ChannelGroupProtocol> channelGroup)
    : token_(std::move(token)),
      parent_(std::move(parent)),
      channelGroup_(std::move(channelGroup)),
      isEnabledKey_(fmt::format("{}/{}", Analytics::sharedInstance()->isEnabledKey(),
                                Utility::targetKeyFromTargetToken(token_).value_or(""))) {}

// Construction must go through here: the configurator needs a pointer to the finished target, and
// both must be registered as group delegates.
std::shared_ptr<AnalyticsTransmissionTarget> AnalyticsTransmissionTarget::create(
    const std::string& token, std::shared_ptr<AnalyticsTransmissionTarget> parent,
    std::shared_ptr<ChannelGroupProtocol> channelGroup) {
  auto target = std::make_shared<AnalyticsTransmissionTarget>(token, std::move(parent), std::move(channelGroup));
  target->propertyConfigurator_ = std::make_shared<PropertyConfigurator>(target);
  // A target created under a disabled parent or a disabled service is stored as disabled.
  // Otherwise any stored value is left as it is.
  if (!target->isImmediateParent()) PulseUserDefaults::shared()->setObject(false, target->isEnabledKey_);
  if (target->channelGroup_) {
    target->channelGroup_->addDelegate(target->propertyConfigurator_);
    target->channelGroup_->addDelegate(target);
  }
  return target;
}

// Null is refused. Otherwise the shared slot is replaced and a token is requested outside
// `providerLock`.
void AnalyticsTransmissionTarget::addAuthenticationProvider(std::shared_ptr<AnalyticsAuthenticationProvider> provider) {
  if (!provider) {
    TLM_LOG_ERROR(kAnalyticsLogTag, "Authentication provider may not be null.");
    return;
  }
  {
    std::lock_guard lock(providerLock());
    providerSlot() = provider;
  }
  provider->acquireTokenAsync();
}

std::shared_ptr<AnalyticsAuthenticationProvider> AnalyticsTransmissionTarget::authenticationProvider() {
  std::lock_guard lock(providerLock());
  return providerSlot();
}

// Unlike `addAuthenticationProvider`, this only stores the provider and starts no token request.
void AnalyticsTransmissionTarget::setAuthenticationProvider(std::shared_ptr<AnalyticsAuthenticationProvider> provider) {
  std::lock_guard lock(providerLock());
  providerSlot() = std::move(provider);
}

void AnalyticsTransmissionTarget::trackEvent(const std::string& name) { trackEvent(name, std::shared_ptr<EventProperties>()); }

// Every entry is added as a string-typed property.
void AnalyticsTransmissionTarget::trackEvent(const std::string& name, const std::optional<Properties>& properties, Flags flags) {
  std::shared_ptr<EventProperties> bag;
  if (properties) {
    bag = std::make_shared<EventProperties>();
    for (const auto& [key, value] : *properties) bag->setString(value, key);
  }
  trackEvent(name, std::move(bag), flags);
}

// Defaults are merged from this target up through its ancestors, then the caller's properties are
// merged in. With no caller properties and no defaults, the event carries none. The event is sent
// with this target attached.
void AnalyticsTransmissionTarget::trackEvent(const std::string& name, std::shared_ptr<EventProperties> properties, Flags flags) {
  auto merged = std::make_shared<EventProperties>();
  {
    std::lock_guard lock(configurationMutex());
    for (auto target = shared_from_this(); target; target = target->parent_) {
      target->propertyConfigurator_->mergeTypedPropertiesWith(*merged);
    }
  }
  if (properties) merged->mergeEventProperties(*properties);
  else if (merged->isEmpty()) merged = nullptr;
  Analytics::trackEvent(name, std::move(merged), shared_from_this(), flags);
}

std::shared_ptr<AnalyticsTransmissionTarget> AnalyticsTransmissionTarget::transmissionTargetForToken(const std::string& token) {
  std::lock_guard lock(configurationMutex());
  // Children are cached per token: the same token returns the same child, created on first use
  // with this target as parent and the same channel group.
  auto& child = children_[token];
  if (!child) child = create(token, shared_from_this(), channelGroup_);
  return child;
}

bool AnalyticsTransmissionTarget::isEnabled() const {
  std::lock_guard lock(configurationMutex());
  // A target with no stored value counts as enabled.
  return PulseUserDefaults::shared()->boolForKey(isEnabledKey_, true);
}

void AnalyticsTransmissionTarget::setEnabled(bool isEnabled) {
  std::lock_guard lock(configurationMutex());
  // Enabling is refused with a warning while the parent or service is disabled, and that return
  // also skips the children. Otherwise the children always receive the call, even when this
  // target's own state did not change.
  if (this->isEnabled() != isEnabled) {
    if (isEnabled && !isImmediateParent()) {
      TLM_LOG_WARNING(kAnalyticsLogTag, "Can't enable; parent transmission target and/or Analytics service is disabled.");
      return;
    }
    PulseUserDefaults::shared()->setObject(isEnabled, isEnabledKey_);
    if (isEnabled) resume();
  }
  for (const auto& [token, child] : children_) child->setEnabled(isEnabled);
}

void AnalyticsTransmissionTarget::pause() {
  // Pause and resume are refused with an error while the target is disabled. Otherwise they
  // forward this target's token to the service.
  if (!isEnabled()) {
    TLM_LOG_ERROR(kAnalyticsLogTag, "This transmission target is disabled.");
    return;
  }
  Analytics::pauseTransmissionTargetForToken(token_);
}

void AnalyticsTransmissionTarget::resume() {
  if (!isEnabled()) {
    TLM_LOG_ERROR(kAnalyticsLogTag, "This transmission target is disabled.");
    return;
  }
  Analytics::resumeTransmissionTargetForToken(token_);
}

// True when the parent target, or for a root target the service, is enabled.
bool AnalyticsTransmissionTarget::isImmediateParent() const {
  if (parent_) return parent_->isEnabled();
  return Analytics::serviceClass().isEnabled();
}

void AnalyticsTransmissionTarget::prepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                             const std::shared_ptr<AbstractLog>& log) {
  (void)channel;
  auto* csLog = dynamic_cast<CommonSchemaLog*>(log.get());
  if (!csLog) return;
  const auto tokens = log->transmissionTargetTokens();
  // Acts only on common-schema logs sent to this target's token, while the target is enabled and a
  // provider is set.
  if (!tokens || !tokens->count(token_) || !isEnabled()) return;
  const auto provider = authenticationProvider();
  if (!provider) return;
  if (!csLog->ext) csLog->ext = std::make_shared<CSExtensions>();
  if (!csLog->ext->protocolExt) csLog->ext->protocolExt = std::make_shared<ProtocolExtension>();
  // Replaces any ticket key list with the single hash of the provider's key. The expiry check that
  // follows may start a token renewal.
  if (provider->ticketKeyHash()) csLog->ext->protocolExt->ticketKeys = std::vector<std::string>{*provider->ticketKeyHash()};
  provider->checkTokenExpiry();
}

}  // namespace tlm
