#pragma once
// The usage-analytics service: turns named usage events and page views into logs, stamps them
// with the current session (through its session tracker) and sends them through two channel
// units, "Analytics" (flush interval set before start, 6 s by default) and "Analytics_critical"
// (6 s). As a channel delegate it filters invalid event and page logs and tells its delegate
// about send outcomes.
//
// Class-level operations act on the shared instance. Tracking, pause and resume run under the
// telemetry's configuration mutex (the base's class-level lock); the tracker's lock comes after
// it, and the send path (sendLog, processLog) takes neither, so the tracker may send under its own
// lock. Neither lock is held while waiting on the logs queue.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pulse/channel/channel_protocols.h"
#include "pulse/service_abstract.h"
#include "pulse/util/utility.h"
#include "pulse_analytics/analytics_logs.h"
#include "pulse_analytics/event_properties.h"
#include "pulse_analytics/session_tracker.h"

namespace tlm {

class Analytics;
class AnalyticsTransmissionTarget;

// Told about the sending of event and page logs; every operation does nothing by default.
// Called on the channel group's logs queue.
class AnalyticsDelegate {
 public:
  virtual ~AnalyticsDelegate() = default;
  virtual void willSendEventLog(Analytics& analytics, const std::shared_ptr<EventLog>& log) { (void)analytics, (void)log; }
  virtual void willSendPageLog(Analytics& analytics, const std::shared_ptr<PageLog>& log) { (void)analytics, (void)log; }
  virtual void didSucceedSendingEventLog(Analytics& analytics, const std::shared_ptr<EventLog>& log) {
    (void)analytics, (void)log;
  }
  virtual void didSucceedSendingPageLog(Analytics& analytics, const std::shared_ptr<PageLog>& log) {
    (void)analytics, (void)log;
  }
  virtual void didFailSendingEventLog(Analytics& analytics, const std::shared_ptr<EventLog>& log,
                                      const std::optional<platform::Error>& error) {
    (void)analytics, (void)log, (void)error;
  }
  virtual void didFailSendingPageLog(Analytics& analytics, const std::shared_ptr<PageLog>& log,
                                     const std::optional<platform::Error>& error) {
    (void)analytics, (void)log, (void)error;
  }
};

class Analytics final : public ServiceAbstract,
                        public ChannelDelegate,
                        public SessionTrackerDelegate,
                        public std::enable_shared_from_this<Analytics> {
 public:
  static constexpr const char* kClassName = "TLMAnalytics";
  static constexpr const char* kServiceName = "Analytics";
  static constexpr const char* kGroupId = "Analytics";
  static constexpr const char* kCriticalGroupId = "Analytics_critical";
  static constexpr std::uint64_t kMinFlushInterval = 6;
  static constexpr std::uint64_t kMaxFlushInterval = 86400;
  static constexpr Flags kFlagsNormal = 1;
  static constexpr Flags kFlagsCritical = 2;
  static constexpr Flags kPersistenceMask = 0xFF;

  // Once, thread-safely: the settings migration, the legacy archive names and the model and
  // analytics classes. Use sharedInstance().
  Analytics();
  ~Analytics() override;

  static std::shared_ptr<Analytics> sharedInstance();
  // Stops the current instance's session tracker and forgets the instance.
  static void resetSharedInstance();
  static ServiceClass serviceClass() { return ServiceClass::of<Analytics>(); }

  // ---- Class-level operations (on the shared instance).
  static void trackEvent(const std::string& name);
  static void trackEvent(const std::string& name, const std::optional<Properties>& properties);
  static void trackEvent(const std::string& name, const std::optional<Properties>& properties, Flags flags);
  static void trackEvent(const std::string& name, std::shared_ptr<EventProperties> properties);
  static void trackEvent(const std::string& name, std::shared_ptr<EventProperties> properties, Flags flags);
  static void trackEvent(const std::string& name, const std::optional<Properties>& properties,
                         std::shared_ptr<AnalyticsTransmissionTarget> target, Flags flags);
  static void trackEvent(const std::string& name, std::shared_ptr<EventProperties> properties,
                         std::shared_ptr<AnalyticsTransmissionTarget> target, Flags flags);
  static void trackPage(const std::string& name);
  static void trackPage(const std::string& name, const std::optional<Properties>& properties);
  static void pause();
  static void resume();
  // Only before start; 6 to 86400 seconds.
  static void setTransmissionInterval(std::uint64_t seconds);
  static std::uint64_t transmissionInterval();
  static void startSession();
  static void enableManualSessionTracker();
  static void setAutoPageTrackingEnabled(bool isEnabled);
  static bool isAutoPageTrackingEnabled();
  static void setDelegate(std::shared_ptr<AnalyticsDelegate> delegate);

  // ---- Transmission targets.
  // The root target kept under `token`, made and kept on first use.
  static std::shared_ptr<AnalyticsTransmissionTarget> transmissionTargetForToken(const std::string& token);
  static void pauseTransmissionTargetForToken(const std::string& token);
  static void resumeTransmissionTargetForToken(const std::string& token);
  // A new root target, not kept.
  std::shared_ptr<AnalyticsTransmissionTarget> createTransmissionTargetForToken(const std::string& token);
  // The target of the start's default token; none without one.
  std::shared_ptr<AnalyticsTransmissionTarget> defaultTransmissionTarget() const;
  // The Event Collector mirrors "Analytics/one" and "Analytics_critical/one", looked up once.
  std::shared_ptr<ChannelUnitProtocol> eventCollectorChannelUnit();
  std::shared_ptr<ChannelUnitProtocol> eventCollectorCriticalChannelUnit();

  // ---- The service.
  std::string groupId() const override { return kGroupId; }
  std::string serviceName() const override { return kServiceName; }
  std::string logTag() const override;
  std::string className() const override { return kClassName; }
  bool isAppSecretRequired() const override { return false; }
  std::shared_ptr<const ChannelUnitConfiguration> channelUnitConfiguration() const override;
  void startWithChannelGroup(std::shared_ptr<ChannelGroupProtocol> channelGroup, std::optional<std::string> appSecret,
                             std::optional<std::string> transmissionTargetToken, bool fromApplication) override;
  void updateConfigurationWithAppSecret(std::optional<std::string> appSecret,
                                        std::optional<std::string> transmissionTargetToken) override;
  void applyEnabledState(bool isEnabled) override;
  // The base's, then the same state on every kept target and the default target.
  void setEnabled(bool isEnabled) override;

  // ---- Channel delegate (logs queue).
  bool shouldFilterLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log) override;
  void willSendLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log) override;
  void didSucceedSendingLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log) override;
  void didFailSendingLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log,
                         const std::optional<platform::Error>& error) override;

  // ---- Session tracker delegate: sends the start-session log as normal.
  void processLog(SessionTracker& tracker, const std::shared_ptr<AbstractLog>& log) override;

  // Enqueues in the critical unit when flags has the critical bit, else in the main unit.
  void sendLog(const std::shared_ptr<AbstractLog>& log, Flags flags);

  std::shared_ptr<SessionTracker> sessionTracker() const { return sessionTracker_; }
  std::shared_ptr<ChannelUnitProtocol> criticalChannelUnit() const;

 private:
  void trackTypedEvent(const std::string& name, std::shared_ptr<EventProperties> properties,
                       const std::shared_ptr<AnalyticsTransmissionTarget>& target, Flags flags);
  void trackPageView(const std::string& name, const std::optional<Properties>& properties);
  void pauseUnits(bool pause);
  std::shared_ptr<AnalyticsDelegate> delegate() const;

  std::shared_ptr<SessionTracker> sessionTracker_;  // made after the settings migration
  std::atomic<bool> autoPageTrackingEnabled_{false};
  std::atomic<std::uint64_t> flushInterval_{kMinFlushInterval};
  std::shared_ptr<const ChannelUnitConfiguration> channelUnitConfiguration_;  // configuration mutex

  // The send path's own view of the units, so sending takes no service lock.
  mutable std::mutex unitsLock_;
  std::shared_ptr<ChannelUnitProtocol> mainUnit_;
  std::shared_ptr<ChannelUnitProtocol> criticalUnit_;

  // Guarded by the configuration mutex.
  std::map<std::string, std::shared_ptr<AnalyticsTransmissionTarget>> transmissionTargets_;
  std::shared_ptr<AnalyticsTransmissionTarget> defaultTransmissionTarget_;
  std::shared_ptr<ChannelUnitProtocol> eventCollectorChannelUnit_;
  std::shared_ptr<ChannelUnitProtocol> eventCollectorCriticalChannelUnit_;

  mutable std::mutex delegateLock_;
  std::shared_ptr<AnalyticsDelegate> delegate_;
};

}  // namespace tlm
