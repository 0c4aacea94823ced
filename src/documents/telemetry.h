#pragma once
// The application's usage-analytics facade. Every module of the application reports usage events
// and the transmission interval through `Analytics`; the calls go to one replaceable backend.
// Until the real analytics service is bound, the default backend writes one debug-level line to
// the system log per call and drops it. Callers rely on no result and see no failure.
//
// Every function here may be called from any thread. A backend is called outside any lock of the
// facade, from the caller's thread.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velto {

using TelemetryProperties = std::map<std::string, std::string>;

// The services the telemetry core starts for the application.
enum class TelemetryService { analytics, crashes };

class TelemetryBackend {
 public:
  virtual ~TelemetryBackend() = default;
  virtual void setTransmissionInterval(unsigned seconds) = 0;
  // `properties` is null for an event sent without properties.
  virtual void trackEvent(const std::string& name, const TelemetryProperties* properties) = 0;
  // Configures the telemetry core with the application's secret and starts `services`, in the
  // order given. Nothing is reported to the caller. A backend without a core ignores it.
  virtual void start(const std::string& secret, const std::vector<TelemetryService>& services) {
    (void)secret;
    (void)services;
  }
};

// The default backend: one debug-level system-log line per call, nothing sent.
class LoggingTelemetryBackend final : public TelemetryBackend {
 public:
  void setTransmissionInterval(unsigned seconds) override;
  void trackEvent(const std::string& name, const TelemetryProperties* properties) override;
  // One debug-level line at the first start (never the secret); later starts are ignored.
  void start(const std::string& secret, const std::vector<TelemetryService>& services) override;

 private:
  std::atomic<bool> started_{false};
};

class Analytics {
 public:
  Analytics() = delete;

  // The flush interval of the analytics channel, in seconds.
  static void setTransmissionInterval(unsigned seconds);
  static void trackEvent(const std::string& name);
  static void trackEvent(const std::string& name, const TelemetryProperties& properties);

  // Replaces the backend; null restores the default logging backend. Returns the previous one.
  static std::shared_ptr<TelemetryBackend> setBackend(std::shared_ptr<TelemetryBackend> backend);
  static std::shared_ptr<TelemetryBackend> backend();
};

// The telemetry core's entry point, through the same backend as Analytics.
class Pulse {
 public:
  Pulse() = delete;
  // The application starts it once, in will finish launching, before any window exists.
  static void start(const std::string& secret, std::vector<TelemetryService> services);
};

}  // namespace velto
