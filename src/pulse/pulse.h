#pragma once
// The one object through which the application and the services reach the telemetry core.
//
// The application calls `Pulse::start` once while launching, with the app secret and its service
// classes. The entry point then builds the pipeline (channel group with its log store and Pulse
// ingestion, the Event Collector delegate, its own unit "Pulse"), starts the services by
// descending initialization priority and enqueues one start-service log naming those started.
// Afterwards it holds the SDK-wide state (enabled flag, network-requests flag, install id, log
// URL, storage size, user id) and pauses sending while the application is in the background.
//
// Threads: any thread. Every change of configuration or state runs under the telemetry's one
// configuration mutex (`configurationMutex()`), which is also every service's class-level lock and
// the ingestions' lock; a holder never waits on the logs queue.
#include <atomic>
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
#include "pulse/model/device.h"
#include "pulse/service_abstract.h"
#include "pulse/util/logger.h"

namespace tlm {

class EventCollectorChannelDelegate;

class Pulse : public std::enable_shared_from_this<Pulse> {
 public:
  static constexpr std::string_view kLogTag = "Pulse";
  static constexpr std::string_view kGroupId = "Pulse";
  static constexpr std::int64_t kMinimumStorageSize = 24576;
  static constexpr LogLevel kDeveloperBuildLogLevel = LogLevel::Warning;
  static constexpr const char* kDisableVariable = "PULSE_DISABLE";
  static constexpr const char* kRunningInPulseVariable = "RUNNING_IN_PULSE";
  // Keys of the prefixed store (stored with the "Pulse" prefix in front).
  static constexpr std::string_view kEnabledKey = "PulseIsEnabled";
  static constexpr std::string_view kNetworkRequestsAllowedKey = "NetworkRequestsAllowed";
  static constexpr std::string_view kInstallIdKey = "InstallId";

  // ---- Class operations (each acts on the shared instance).
  static std::shared_ptr<Pulse> sharedInstance();
  // Tests only: stops and drops the singleton. Waits for the logs queue, cancels timers, removes
  // observers and destroys the HTTP clients before it returns.
  static void resetSharedInstance();

  static void start(std::string_view secret, const std::vector<ServiceClass>& services);
  static void startWithServices(const std::vector<ServiceClass>& services);
  static void startFromLibraryWithServices(const std::vector<ServiceClass>& services);
  static void configureWithAppSecret(std::string_view secret);
  static void configure();
  static void startService(const ServiceClass& service);
  static bool isConfigured();

  static bool isEnabled();
  static void setEnabled(bool isEnabled);
  static bool isNetworkRequestsAllowed();
  static void setNetworkRequestsAllowed(bool isAllowed);
  static std::optional<std::string> logUrl();
  static void setLogUrl(const std::string& logUrl);
  static platform::Uuid installId();
  static void setMaxStorageSize(std::int64_t sizeInBytes, std::function<void(bool)> completionHandler);
  static std::optional<std::string> userId();
  static void setUserId(const std::optional<std::string>& userId);
  static LogLevel logLevel();
  // Also writes out the application-delegate forwarder's held traces.
  static void setLogLevel(LogLevel level);
  static LogHandler logHandler();
  static void setLogHandler(LogHandler handler);
  static std::shared_ptr<const WrapperSdk> wrapperSdk();
  static void setWrapperSdk(std::shared_ptr<const WrapperSdk> wrapperSdk);
  static std::optional<std::string> countryCode();
  static void setCountryCode(std::optional<std::string> countryCode);
  static bool isAppDelegateForwarderEnabled();
  static bool isRunningInPulseTestCloud();
  static bool isDebuggerAttached();
  static std::string_view sdkVersion();
  static std::string_view logTag() { return kLogTag; }
  static std::string_view groupId() { return kGroupId; }

  // Whether "PULSE_DISABLE" names the service (or "All"); items are trimmed, comparison exact.
  static bool shouldDisable(std::string_view serviceName);

  // ---- Instance operations read by other parts.
  bool isSdkConfigured() const;
  bool isConfiguredFromApplication() const;
  bool isEnabledStateUpdating() const;
  // The stored enabled flag (absent: enabled).
  bool isEnabledFlag() const;
  bool canBeUsed() const;
  std::optional<std::string> appSecret() const;
  std::optional<std::string> defaultTransmissionTargetToken() const;
  std::shared_ptr<ChannelGroupProtocol> channelGroup() const;
  std::shared_ptr<ChannelUnitProtocol> channelUnit() const;
  std::shared_ptr<EventCollectorChannelDelegate> eventCollectorChannelDelegate() const;
  // The services started so far, in start order.
  std::vector<std::shared_ptr<ServiceCommon>> services() const;

  ~Pulse();
  Pulse(const Pulse&) = delete;
  Pulse& operator=(const Pulse&) = delete;

 private:
  Pulse();
  void startWithSecretString(std::optional<std::string_view> secret, const std::vector<ServiceClass>* services,
                             bool fromApplication);
  bool configureWithAppSecret(const std::optional<std::string>& appSecret,
                              const std::optional<std::string>& transmissionTargetToken, bool fromApplication);
  void initializeChannelGroup();
  void startServices(const std::vector<ServiceClass>& services, const std::optional<std::string>& appSecret,
                     const std::optional<std::string>& transmissionTargetToken, bool fromApplication);
  bool startService(const ServiceClass& service, const std::optional<std::string>& appSecret,
                    const std::optional<std::string>& transmissionTargetToken, bool fromApplication);
  void sendStartServiceLog(const std::vector<std::string>& serviceNames);
  void applyPipelineEnabledState(bool isEnabled);
  void setEnabledInstance(bool isEnabled);
  void setNetworkRequestsAllowedInstance(bool isAllowed);
  void setLogUrlInstance(const std::string& logUrl);
  void setMaxStorageSizeInstance(std::int64_t sizeInBytes, std::function<void(bool)> completionHandler);
  void setUserIdInstance(const std::optional<std::string>& userId);
  platform::Uuid installIdInstance();
  void applicationDidEnterBackground();
  void applicationWillEnterForeground();
  void shutdown();

  // Guarded by the configuration mutex.
  bool sdkConfigured_ = false;
  bool configuredFromApplication_ = false;
  bool enabledStateUpdating_ = false;
  bool setMaxStorageSizeHasBeenCalled_ = false;
  std::optional<platform::Uuid> installId_;
  std::optional<std::string> logUrl_;
  std::shared_ptr<ChannelUnitProtocol> channelUnit_;
  std::shared_ptr<EventCollectorChannelDelegate> eventCollectorChannelDelegate_;
  std::shared_ptr<ChannelGroupProtocol> channelGroup_;
  std::vector<std::shared_ptr<ServiceCommon>> services_;
  std::optional<std::vector<std::string>> startedServiceNames_;
  std::optional<std::string> appSecret_;
  std::optional<std::string> defaultTransmissionTargetToken_;
  std::optional<std::int64_t> requestedMaxStorageSizeInBytes_;
  std::function<void(bool)> maxStorageSizeCompletionHandler_;
  std::vector<platform::ObserverToken> observers_;

  // Read by the application-state handlers without the configuration mutex.
  std::atomic<bool> observingApplicationState_{false};
  std::mutex handlerLock_;  // a leaf; guards handlerGroup_
  std::weak_ptr<ChannelGroupProtocol> handlerGroup_;
};

}  // namespace tlm
