#include "app/pulse_telemetry_backend.h"

#include <cstdlib>
#include <memory>

#include "pulse/pulse.h"
#include "pulse/service_abstract.h"
#include "pulse_analytics/analytics.h"
#include "pulse_analytics/analytics_category.h"
#include "pulse_crashes/crashes.h"
#include "ui/view_controller.h"

namespace velto {

namespace {

// The telemetry core's service classes of the facade's services, in the order asked for (the
// core starts them by priority anyway: crash reporting before usage analytics).
std::vector<tlm::ServiceClass> serviceClassesFor(const std::vector<TelemetryService>& services) {
  std::vector<tlm::ServiceClass> classes;
  for (const auto service : services) {
    if (service == TelemetryService::analytics) classes.push_back(tlm::Analytics::serviceClass());
    if (service == TelemetryService::crashes) classes.push_back(tlm::Crashes::serviceClass());
  }
  return classes;
}

}  // namespace

void PulseTelemetryBackend::setTransmissionInterval(unsigned seconds) { tlm::Analytics::setTransmissionInterval(seconds); }

void PulseTelemetryBackend::trackEvent(const std::string& name, const TelemetryProperties* properties) {
  if (properties) {
    tlm::Analytics::trackEvent(name, std::optional<tlm::Properties>(*properties));
  } else {
    tlm::Analytics::trackEvent(name);
  }
}

void PulseTelemetryBackend::start(const std::string& secret, const std::vector<TelemetryService>& services) {
  if (const char* logUrl = std::getenv(kTelemetryLogUrlVariable); logUrl != nullptr && *logUrl != '\0') {
    tlm::Pulse::setLogUrl(logUrl);
  }
  tlm::Pulse::start(secret, serviceClassesFor(services));
}

void installTelemetryBackend() {
  Analytics::setBackend(std::make_shared<PulseTelemetryBackend>());
  // Page tracking's hook, installed only if page tracking is ever activated (the program never
  // activates it): every appearing controller is reported by its module-qualified class name.
  tlm::AnalyticsCategory::setAppearanceHookInstaller([] {
    ui::ViewController::setAppearanceHook([](ui::ViewController& controller) {
      tlm::AnalyticsCategory::viewControllerWillAppear(controller.typeName().toStdString());
    });
  });
}

}  // namespace velto
