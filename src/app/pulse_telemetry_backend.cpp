#include "app/pulse_telemetry_backend.h"

#include <cstdlib>
#include <memory>

#include "pulse/pulse.h"
#include "pulse/service_abstract.h"

namespace velto {

namespace {

// The telemetry services the program has. Usage analytics and crash reporting are not part of
// it yet, so every requested service is left out and the core only configures itself.
std::vector<tlm::ServiceClass> serviceClassesFor(const std::vector<TelemetryService>& services) {
  (void)services;
  return {};
}

}  // namespace

void PulseTelemetryBackend::setTransmissionInterval(unsigned seconds) { logging_.setTransmissionInterval(seconds); }

void PulseTelemetryBackend::trackEvent(const std::string& name, const TelemetryProperties* properties) {
  logging_.trackEvent(name, properties);
}

void PulseTelemetryBackend::start(const std::string& secret, const std::vector<TelemetryService>& services) {
  if (const char* logUrl = std::getenv(kTelemetryLogUrlVariable); logUrl != nullptr && *logUrl != '\0') {
    tlm::Pulse::setLogUrl(logUrl);
  }
  tlm::Pulse::start(secret, serviceClassesFor(services));
}

void installTelemetryBackend() { Analytics::setBackend(std::make_shared<PulseTelemetryBackend>()); }

}  // namespace velto
