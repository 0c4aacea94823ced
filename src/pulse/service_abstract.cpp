/*
 * Keeps a service's enabled flag in the shared user defaults and its start-up state in fields
 * guarded by the configuration mutex. The entry point calls startWithChannelGroup first, which
 * records the group, secret and token, adds the channel unit and pushes the enabled state to it.
 * The class-level switch goes through canBeUsed, which refuses until the core is configured and
 * the service started. Methods here call one another while holding the mutex, so the same thread
 * must be able to lock it again.
 */
#include "pulse/service_abstract.h"

#include <mutex>

#include "pulse/pulse.h"
#include "pulse/util/configuration_lock.h"
#include "pulse/util/logger.h"
#include "pulse/util/pulse_user_defaults.h"

namespace tlm {

std::string ServiceAbstract::isEnabledKey() const { return groupId() + "IsEnabled"; }

std::string ServiceAbstract::shortName() const {
  // Class names carry the three-letter prefix "TLM" ("TLMAnalytics" names "Analytics").
  const auto name = className();
  // A name that does not start with the prefix comes back whole.
  return name.rfind(kClassNamePrefix, 0) == 0 ? name.substr(kClassNamePrefix.size()) : name;
}

bool ServiceAbstract::isEnabled() const {
  // The default of true makes a flag that was never written read as enabled.
  return PulseUserDefaults::shared()->boolForKey(isEnabledKey(), true);
}

void ServiceAbstract::setEnabled(bool isEnabled) {
  std::lock_guard lock(configurationMutex());
  // Comparing first keeps an unchanged value from being applied or written, so the store holds no
  // entry until the first real change.
  if (this->isEnabled() == isEnabled) return;
  applyEnabledState(isEnabled);
  PulseUserDefaults::shared()->setObject(isEnabled, isEnabledKey());
}

void ServiceAbstract::applyEnabledState(bool isEnabled) {
  // The unit is copied out under the lock and called through the copy, which keeps it alive even
  // if setChannelUnit replaces it meanwhile; with no unit, nothing happens.
  std::shared_ptr<ChannelUnitProtocol> unit;
  {
    std::lock_guard lock(configurationMutex());
    unit = channelUnit_;
  }
  if (unit) unit->setEnabled(isEnabled, true);
}

bool ServiceAbstract::canBeUsed() {
  std::lock_guard lock(configurationMutex());
  if (Pulse::sharedInstance()->isSdkConfigured() && started_) return true;
  TLM_LOG_ERROR(logTag(), shortName() +
                              " service hasn't been started. You need to call [TLMPulse start:YOUR_APP_SECRET "
                              "withServices:LIST_OF_SERVICES] first.");
  return false;
}

bool ServiceAbstract::isAvailable() const {
  std::lock_guard lock(configurationMutex());
  // Unlike canBeUsed, this does not ask whether the core is configured.
  return isEnabled() && started_;
}

bool ServiceAbstract::isStarted() const {
  std::lock_guard lock(configurationMutex());
  return started_;
}

bool ServiceAbstract::isStartedFromApplication() const {
  std::lock_guard lock(configurationMutex());
  return startedFromApplication_;
}

void ServiceAbstract::startWithChannelGroup(std::shared_ptr<ChannelGroupProtocol> channelGroup,
                                            std::optional<std::string> appSecret,
                                            std::optional<std::string> transmissionTargetToken, bool fromApplication) {
  std::lock_guard lock(configurationMutex());
  startedFromApplication_ = fromApplication;
  channelGroup_ = std::move(channelGroup);
  appSecret_ = std::move(appSecret);
  defaultTransmissionTargetToken_ = std::move(transmissionTargetToken);
  started_ = true;
  // A unit is added only when the service supplies a configuration and a group was handed over;
  // otherwise channelUnit_ keeps what it held.
  if (auto configuration = channelUnitConfiguration(); configuration && channelGroup_) {
    channelUnit_ = channelGroup_->addChannelUnitWithConfiguration(std::move(configuration));
  }
  // A disabled service still gets its unit but no state pushed to it; an enabled one gets exactly
  // one applyEnabledState(true) per start.
  if (isEnabled()) applyEnabledState(true);
}

void ServiceAbstract::updateConfigurationWithAppSecret(std::optional<std::string> appSecret,
                                                       std::optional<std::string> transmissionTargetToken) {
  std::lock_guard lock(configurationMutex());
  // Both values are replaced even when absent, so passing no secret clears the stored one;
  // started_ and the unit stay as they are.
  startedFromApplication_ = true;
  appSecret_ = std::move(appSecret);
  defaultTransmissionTargetToken_ = std::move(transmissionTargetToken);
  if (isEnabled()) applyEnabledState(true);
}

bool ServiceAbstract::classIsEnabled() {
  std::lock_guard lock(configurationMutex());
  if (!canBeUsed()) return false;
  return isEnabled();
}

void ServiceAbstract::classSetEnabled(bool isEnabled) {
  std::lock_guard lock(configurationMutex());
  if (!canBeUsed()) return;
  if (!Pulse::isEnabled() && !Pulse::sharedInstance()->isEnabledStateUpdating()) {
    TLM_LOG_ERROR(logTag(), "The SDK is disabled. Re-enable the whole SDK from Pulse first before enabling " +
                                shortName() + " service.");
    return;
  }
  // setEnabled locks the mutex again and skips an unchanged value, so a repeated call writes
  // nothing.
  setEnabled(isEnabled);
}

// Each accessor holds the mutex for its own read or write alone, so a value read here can be
// replaced right after by a start or reconfiguration on another thread.
std::shared_ptr<ChannelGroupProtocol> ServiceAbstract::channelGroup() const {
  std::lock_guard lock(configurationMutex());
  return channelGroup_;
}
void ServiceAbstract::setChannelGroup(std::shared_ptr<ChannelGroupProtocol> channelGroup) {
  std::lock_guard lock(configurationMutex());
  channelGroup_ = std::move(channelGroup);
}
std::shared_ptr<ChannelUnitProtocol> ServiceAbstract::channelUnit() const {
  std::lock_guard lock(configurationMutex());
  return channelUnit_;
}
void ServiceAbstract::setChannelUnit(std::shared_ptr<ChannelUnitProtocol> channelUnit) {
  std::lock_guard lock(configurationMutex());
  channelUnit_ = std::move(channelUnit);
}
std::optional<std::string> ServiceAbstract::appSecret() const {
  std::lock_guard lock(configurationMutex());
  return appSecret_;
}
void ServiceAbstract::setAppSecret(std::optional<std::string> appSecret) {
  std::lock_guard lock(configurationMutex());
  appSecret_ = std::move(appSecret);
}
std::optional<std::string> ServiceAbstract::defaultTransmissionTargetToken() const {
  std::lock_guard lock(configurationMutex());
  return defaultTransmissionTargetToken_;
}
void ServiceAbstract::setDefaultTransmissionTargetToken(std::optional<std::string> token) {
  std::lock_guard lock(configurationMutex());
  defaultTransmissionTargetToken_ = std::move(token);
}

}  // namespace tlm
