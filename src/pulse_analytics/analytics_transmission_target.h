#pragma once
// Transmission targets: events sent under a target token to the Event Collector instead of the
// Pulse ingestion. Targets form a tree (children reached by token from their parent) with a
// persisted enabled state that follows the parent; each has a property configurator whose values
// decorate its logs, inherited from the nearest ancestor that sets them. One authentication
// provider for the process attaches its ticket key to target logs and renews its token.
//
// Locking: enabled states, default properties and merging run under the telemetry's
// configuration mutex (the analytics service's lock). The class-level provider has its own mutex,
// each provider one of its own; both are taken below the configuration mutex, never around it.
// Ownership: the service's registry and parent targets hold targets strongly; a configurator holds
// its target weakly, a provider its delegate weakly, a token callback its provider weakly.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/wall_time.h"
#include "pulse/channel/channel_protocols.h"
#include "pulse/util/utility.h"
#include "pulse_analytics/event_properties.h"

namespace tlm {

class AnalyticsTransmissionTarget;
class AnalyticsAuthenticationProvider;

class PropertyConfigurator : public ChannelDelegate {
 public:
  explicit PropertyConfigurator(std::weak_ptr<AnalyticsTransmissionTarget> target);

  void setAppVersion(std::optional<std::string> appVersion);
  void setAppName(std::optional<std::string> appName);
  void setAppLocale(std::optional<std::string> appLocale);
  // Stores the prefixed id when the Event Collector accepts it; otherwise keeps the old value.
  void setUserId(const std::optional<std::string>& userId);
  std::optional<std::string> appVersion() const;
  std::optional<std::string> appName() const;
  std::optional<std::string> appLocale() const;
  std::optional<std::string> userId() const;

  // Default event properties of the target's events.
  void setEventPropertyString(std::optional<std::string> value, std::optional<std::string> key);
  void setEventPropertyDouble(double value, std::optional<std::string> key);
  void setEventPropertyInt64(std::int64_t value, std::optional<std::string> key);
  void setEventPropertyBool(bool value, std::optional<std::string> key);
  void setEventPropertyDate(std::optional<platform::WallTime> value, std::optional<std::string> key);
  void removeEventPropertyForKey(const std::optional<std::string>& key);
  // Adds every default property whose key `bag` lacks.
  void mergeTypedPropertiesWith(EventProperties& bag) const;

  void collectDeviceId();
  std::optional<std::string> deviceId() const;
  // "i:" and the platform's vendor identifier.
  static std::string getDeviceIdentifier();

  // Decorates Common Schema logs tagged with the owner target.
  void prepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log) override;

 private:
  std::weak_ptr<AnalyticsTransmissionTarget> target_;
  // Guarded by the configuration mutex.
  std::optional<std::string> appVersion_, appName_, appLocale_, userId_, deviceId_;
  const std::shared_ptr<EventProperties> eventProperties_ = std::make_shared<EventProperties>();
};

class AnalyticsAuthenticationProviderDelegate {
 public:
  using Completion = std::function<void(std::optional<std::string> token, std::optional<platform::WallTime> expiryDate)>;
  virtual ~AnalyticsAuthenticationProviderDelegate() = default;
  virtual void acquireToken(AnalyticsAuthenticationProvider& provider, Completion completion) = 0;
};

class AnalyticsAuthenticationProvider : public std::enable_shared_from_this<AnalyticsAuthenticationProvider> {
 public:
  enum class Type : std::uint64_t { compact = 0, delegate = 1 };  // ticket prefixes "p" and "d"
  static constexpr std::int64_t kRenewalSeconds = 600;

  AnalyticsAuthenticationProvider(Type type, std::optional<std::string> ticketKey,
                                  std::weak_ptr<AnalyticsAuthenticationProviderDelegate> delegate);

  Type type() const { return type_; }
  const std::optional<std::string>& ticketKey() const { return ticketKey_; }
  // Lower-case hex SHA-256 of the ticket key.
  const std::optional<std::string>& ticketKeyHash() const { return ticketKeyHash_; }
  std::optional<platform::WallTime> expiryDate() const;

  // Asks the delegate for a token unless a request is pending.
  void acquireTokenAsync();
  void handleTokenUpdate(std::optional<std::string> token, std::optional<platform::WallTime> expiryDate);
  // A new token from 10 minutes before the current one expires.
  void checkTokenExpiry();

 private:
  const Type type_;
  const std::optional<std::string> ticketKey_;
  const std::optional<std::string> ticketKeyHash_;
  const std::weak_ptr<AnalyticsAuthenticationProviderDelegate> delegate_;
  mutable std::recursive_mutex lock_;
  std::optional<platform::WallTime> expiryDate_;
  bool pending_ = false;
};

class AnalyticsTransmissionTarget : public ChannelDelegate, public std::enable_shared_from_this<AnalyticsTransmissionTarget> {
 public:
  // Builds the target with its configurator, stores it disabled when its parent (or the service,
  // for a root) is disabled, and registers both with the group.
  static std::shared_ptr<AnalyticsTransmissionTarget> create(const std::string& token,
                                                             std::shared_ptr<AnalyticsTransmissionTarget> parent,
                                                             std::shared_ptr<ChannelGroupProtocol> channelGroup);

  // ---- The process's authentication provider.
  static void addAuthenticationProvider(std::shared_ptr<AnalyticsAuthenticationProvider> provider);
  static std::shared_ptr<AnalyticsAuthenticationProvider> authenticationProvider();
  static void setAuthenticationProvider(std::shared_ptr<AnalyticsAuthenticationProvider> provider);

  // ---- Tracking: default properties of this target and its ancestors (nearest wins), then the
  // caller's (the caller wins).
  void trackEvent(const std::string& name);
  void trackEvent(const std::string& name, const std::optional<Properties>& properties, Flags flags = 1);
  void trackEvent(const std::string& name, std::shared_ptr<EventProperties> properties, Flags flags = 1);

  // The child for `token`, made on first use.
  std::shared_ptr<AnalyticsTransmissionTarget> transmissionTargetForToken(const std::string& token);

  bool isEnabled() const;
  // Refused (with a WARNING) when enabling under a disabled parent or service; children follow.
  void setEnabled(bool isEnabled);
  void pause();
  void resume();
  // The parent's state, or the service's for a root.
  bool isImmediateParent() const;

  // Attaches the provider's ticket key to this target's Common Schema logs.
  void prepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log) override;

  std::shared_ptr<PropertyConfigurator> propertyConfigurator() const { return propertyConfigurator_; }
  std::shared_ptr<AnalyticsTransmissionTarget> parentTarget() const { return parent_; }
  const std::string& transmissionTargetToken() const { return token_; }
  const std::string& isEnabledKey() const { return isEnabledKey_; }

  AnalyticsTransmissionTarget(std::string token, std::shared_ptr<AnalyticsTransmissionTarget> parent,
                              std::shared_ptr<ChannelGroupProtocol> channelGroup);

 private:
  const std::string token_;
  const std::shared_ptr<AnalyticsTransmissionTarget> parent_;
  const std::shared_ptr<ChannelGroupProtocol> channelGroup_;
  const std::string isEnabledKey_;
  std::shared_ptr<PropertyConfigurator> propertyConfigurator_;
  std::map<std::string, std::shared_ptr<AnalyticsTransmissionTarget>> children_;  // configuration mutex
};

}  // namespace tlm
