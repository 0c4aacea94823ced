#pragma once
// What the entry point knows of a telemetry service, and the base class of every service.
//
// A service is a process-wide singleton that produces logs of one kind and sends them through its
// own channel unit. The entry point starts services through a `ServiceClass` descriptor and the
// interfaces below, without knowing which service it starts.
//
// Locking: every class-level operation, and every start or reconfiguration (done by the entry
// point), runs under the telemetry's one configuration mutex (`configurationMutex()`), so a
// service's switch and the entry point's switch never wait for each other.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pulse/channel/channel_protocols.h"
#include "pulse/channel/channel_unit_configuration.h"

namespace tlm {

// The root of every object a service descriptor may hand out.
class ServiceObject {
 public:
  virtual ~ServiceObject() = default;
};

// The class-level switch of a service, reached through its shared instance: guarded by the
// configuration mutex and by `canBeUsed`.
class Service : public virtual ServiceObject {
 public:
  virtual bool classIsEnabled() = 0;
  virtual void classSetEnabled(bool isEnabled) = 0;
};

// What the entry point calls on a service it starts.
class ServiceCommon : public virtual ServiceObject {
 public:
  virtual void applyEnabledState(bool isEnabled) = 0;
  // True when the core is configured and this service started; otherwise logs why not.
  virtual bool canBeUsed() = 0;
  virtual void startWithChannelGroup(std::shared_ptr<ChannelGroupProtocol> channelGroup,
                                     std::optional<std::string> appSecret,
                                     std::optional<std::string> transmissionTargetToken, bool fromApplication) = 0;
  virtual void updateConfigurationWithAppSecret(std::optional<std::string> appSecret,
                                                std::optional<std::string> transmissionTargetToken) = 0;
  virtual bool isAppSecretRequired() const = 0;
  virtual bool isStartedFromApplication() const = 0;
  virtual bool isAvailable() const = 0;
  virtual bool isEnabled() const = 0;
  virtual void setEnabled(bool isEnabled) = 0;
  virtual std::shared_ptr<ChannelGroupProtocol> channelGroup() const = 0;
  virtual void setChannelGroup(std::shared_ptr<ChannelGroupProtocol> channelGroup) = 0;
  virtual std::shared_ptr<ChannelUnitProtocol> channelUnit() const = 0;
  virtual void setChannelUnit(std::shared_ptr<ChannelUnitProtocol> channelUnit) = 0;
  virtual std::optional<std::string> appSecret() const = 0;
  virtual void setAppSecret(std::optional<std::string> appSecret) = 0;
  virtual std::optional<std::string> defaultTransmissionTargetToken() const = 0;
  virtual void setDefaultTransmissionTargetToken(std::optional<std::string> token) = 0;
  virtual std::int64_t initializationPriority() const = 0;
  // Optional: a service without a configuration adds no unit at start.
  virtual std::shared_ptr<const ChannelUnitConfiguration> channelUnitConfiguration() const { return nullptr; }
};

// What a concrete service provides besides the common operations.
class ServiceInternal : public Service, public ServiceCommon {
 public:
  // The group id of its unit, and of its enabled flag's key.
  virtual std::string groupId() const = 0;
  // The name used in logs, in the start-service log and in "PULSE_DISABLE".
  virtual std::string serviceName() const = 0;
  virtual std::string logTag() const = 0;
  // The class name ("TLMAnalytics"); messages name the service without the "TLM" prefix.
  virtual std::string className() const = 0;
};

// A service class as the application hands it to the entry point. Empty members make an empty
// (invalid) descriptor.
struct ServiceClass {
  std::string className;
  std::function<std::shared_ptr<ServiceObject>()> sharedInstance;
  std::function<bool()> isEnabled;
  std::function<void(bool)> setEnabled;

  explicit operator bool() const { return static_cast<bool>(sharedInstance); }

  // The descriptor of a service type `T` with `static std::shared_ptr<T> sharedInstance()` and
  // `static constexpr const char* kClassName`.
  template <typename T>
  static ServiceClass of() {
    return ServiceClass{
        T::kClassName,
        [] { return std::static_pointer_cast<ServiceObject>(T::sharedInstance()); },
        [] { return T::sharedInstance()->classIsEnabled(); },
        [](bool isEnabled) { T::sharedInstance()->classSetEnabled(isEnabled); },
    };
  }
};

// The base of every service: the stored enabled flag, what the entry point hands over at start,
// the service's channel unit, and the guards of the class-level switch.
class ServiceAbstract : public ServiceInternal {
 public:
  static constexpr std::int64_t kDefaultInitializationPriority = 500;
  static constexpr std::string_view kClassNamePrefix = "TLM";

  // The stored key of the enabled flag, before the store's prefix: "<group id>IsEnabled".
  std::string isEnabledKey() const;

  // ---- Service.
  // NO when the service cannot be used, else the stored flag.
  bool classIsEnabled() override;
  // Refused when the service cannot be used, or (except while the entry point itself changes
  // states) while the whole SDK is disabled.
  void classSetEnabled(bool isEnabled) override;

  // ---- ServiceCommon.
  void applyEnabledState(bool isEnabled) override;
  bool canBeUsed() override;
  void startWithChannelGroup(std::shared_ptr<ChannelGroupProtocol> channelGroup, std::optional<std::string> appSecret,
                             std::optional<std::string> transmissionTargetToken, bool fromApplication) override;
  void updateConfigurationWithAppSecret(std::optional<std::string> appSecret,
                                        std::optional<std::string> transmissionTargetToken) override;
  bool isAppSecretRequired() const override { return true; }
  bool isStartedFromApplication() const override;
  bool isAvailable() const override;
  // The stored flag; absent means enabled.
  bool isEnabled() const override;
  // Nothing when equal to isEnabled(); else applies the state, then stores it.
  void setEnabled(bool isEnabled) override;
  std::shared_ptr<ChannelGroupProtocol> channelGroup() const override;
  void setChannelGroup(std::shared_ptr<ChannelGroupProtocol> channelGroup) override;
  std::shared_ptr<ChannelUnitProtocol> channelUnit() const override;
  void setChannelUnit(std::shared_ptr<ChannelUnitProtocol> channelUnit) override;
  std::optional<std::string> appSecret() const override;
  void setAppSecret(std::optional<std::string> appSecret) override;
  std::optional<std::string> defaultTransmissionTargetToken() const override;
  void setDefaultTransmissionTargetToken(std::optional<std::string> token) override;
  std::int64_t initializationPriority() const override { return kDefaultInitializationPriority; }

  bool isStarted() const;

 protected:
  ServiceAbstract() = default;
  // The class name without its "TLM" prefix ("Analytics").
  std::string shortName() const;

 private:
  // Guarded by the configuration mutex.
  bool startedFromApplication_ = false;
  bool started_ = false;
  std::shared_ptr<ChannelGroupProtocol> channelGroup_;
  std::shared_ptr<ChannelUnitProtocol> channelUnit_;
  std::optional<std::string> appSecret_;
  std::optional<std::string> defaultTransmissionTargetToken_;
};

}  // namespace tlm
