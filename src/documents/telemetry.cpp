/*
 * Keeps one replaceable telemetry backend behind a mutex and routes every Analytics and Pulse call
 * to it. Each facade call copies the current shared_ptr under the lock and calls the backend after
 * the lock is released. A backend swapped out meanwhile therefore stays alive until calls already
 * holding it return. While the slot is null, the logging backend made once in defaultBackend
 * stands in.
 */
#include "documents/telemetry.h"

#include <mutex>

#include <fmt/format.h>

#include "platform/log.h"

namespace velto {
namespace {

std::mutex& backendMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<TelemetryBackend>& backendSlot() {
  static std::shared_ptr<TelemetryBackend> slot;  // guarded by backendMutex(); null = default
  return slot;
}

// Always the same instance, so its started_ flag outlives backend swaps: after setBackend(nullptr)
// restores it, a start is still ignored if one was logged before.
std::shared_ptr<TelemetryBackend> defaultBackend() {
  static const auto backend = std::make_shared<LoggingTelemetryBackend>();
  return backend;
}

// Entries come in the map's key order, so {{"tool","pencil"},{"a","b"}} gives "a=b, tool=pencil".
std::string describe(const TelemetryProperties& properties) {
  std::string text;
  for (const auto& [key, value] : properties) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{}={}", key, value);
  }
  return text;
}

}  // namespace

void LoggingTelemetryBackend::setTransmissionInterval(unsigned seconds) {
  platform::log::system(
      fmt::format("Analytics: transmission interval {} second(s) not applied, no analytics service",
                  seconds),
      platform::log::kLevelDebug);
}

void LoggingTelemetryBackend::trackEvent(const std::string& name,
                                         const TelemetryProperties* properties) {
  std::string text = fmt::format("Analytics: event \"{}\"", name);
  // An empty map gives the same line as a null pointer.
  if (properties != nullptr && !properties->empty()) {
    text += fmt::format(" ({})", describe(*properties));
  }
  text += " not sent, no analytics service";
  platform::log::system(text, platform::log::kLevelDebug);
}

void LoggingTelemetryBackend::start(const std::string&, const std::vector<TelemetryService>& services) {
  // exchange returns the previous value, so only the first start from any thread logs. The secret
  // parameter is unnamed and never read.
  if (started_.exchange(true)) return;
  platform::log::system(
      fmt::format("Pulse: start with {} service(s) not applied, no telemetry core", services.size()),
      platform::log::kLevelDebug);
}

std::shared_ptr<TelemetryBackend> Analytics::backend() {
  std::lock_guard lock(backendMutex());
  if (backendSlot()) return backendSlot();
  return defaultBackend();
}

std::shared_ptr<TelemetryBackend> Analytics::setBackend(std::shared_ptr<TelemetryBackend> backend) {
  std::lock_guard lock(backendMutex());
  // Hands back the default instead of null when the slot was empty, so the result always equals
  // what backend() returned just before.
  auto previous = backendSlot() ? backendSlot() : defaultBackend();
  backendSlot() = std::move(backend);
  return previous;
}

void Analytics::setTransmissionInterval(unsigned seconds) {
  backend()->setTransmissionInterval(seconds);
}

void Analytics::trackEvent(const std::string& name) { backend()->trackEvent(name, nullptr); }

void Analytics::trackEvent(const std::string& name, const TelemetryProperties& properties) {
  backend()->trackEvent(name, &properties);
}

// services is taken by value and passed on by const reference; the backend gets the order the
// caller gave.
void Pulse::start(const std::string& secret, std::vector<TelemetryService> services) {
  Analytics::backend()->start(secret, services);
}

}  // namespace velto
