#pragma once
// The telemetry facade bound to the telemetry core: the application's start configures the core
// with the secret and starts the services the program has; usage events and the transmission
// interval go to the usage-analytics service.
#include <string>
#include <vector>

#include "documents/telemetry.h"

namespace velto {

inline constexpr const char* kTelemetryLogUrlVariable = "VELTO_PULSE_LOG_URL";

class PulseTelemetryBackend final : public TelemetryBackend {
 public:
  void setTransmissionInterval(unsigned seconds) override;
  void trackEvent(const std::string& name, const TelemetryProperties* properties) override;
  // Points the core at `VELTO_PULSE_LOG_URL` when it is set, then starts it with the services
  // of `services` (crash reporting, usage analytics) in the order given.
  void start(const std::string& secret, const std::vector<TelemetryService>& services) override;
};

// Makes the telemetry core the facade's backend and registers page tracking's appearance hook
// installer (which activates nothing). Called once by the program before launch.
void installTelemetryBackend();

}  // namespace velto
