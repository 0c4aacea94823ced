/*
 * Implements the telemetry test fixture: a recorder whose handler appends each offered line under
 * a mutex, a reset of process-wide telemetry state, and SetUp/TearDown that run that reset around
 * every test. The query helpers each take a copy of the recorded lines and filter it, so they can
 * run while other threads are still logging.
 */
#include "pulse/testing/pulse_fixture.h"

#include "pulse/context/device_tracker.h"
#include "pulse/context/session_context.h"
#include "pulse/context/user_id_context.h"
#include "pulse/http/http_client.h"
#include "pulse/http/reachability.h"
#include "pulse/ingestion/ticket_cache.h"
#include "pulse/pulse.h"
#include "pulse/testing/test_services.h"

#include <algorithm>

#include "pulse/util/delegate_forwarder.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse/util/utility.h"

namespace tlm::testing {

LogHandler LogRecorder::handler() {
  // The recorder outlives the handler's installation: the fixture restores the default handler
  // before it drops the recorder.
  return [this](const TextBlock& text, LogLevel level, std::string_view tag, const char* /*file*/,
                const char* function, std::uint32_t line) {
    // The text is built here, once for each line offered. An empty text block gives empty text,
    // and a null function name gives an empty string.
    LoggedLine entry{level, std::string(tag), text ? text() : std::string(), function ? function : "", line};
    std::lock_guard guard(lock_);
    lines_.push_back(std::move(entry));
  };
}

std::vector<LoggedLine> LogRecorder::lines() const {
  std::lock_guard guard(lock_);
  // Returns a copy, so callers can scan the lines without holding the lock while logging goes on.
  return lines_;
}

void LogRecorder::clear() {
  std::lock_guard guard(lock_);
  lines_.clear();
}

void resetTelemetrySingletons() {
  // The entry point first: it drains the logs queue and drops the pipeline before what it uses.
  Pulse::resetSharedInstance();
  resetTestServices();
  PulseUserDefaults::resetSharedInstance();
  Utility::resetPulseDirectoryForTesting();
  Reachability::setInternetMonitorFactoryForTesting(nullptr);
  DependencyConfiguration::setHttpClient(nullptr);
  SessionContext::resetSharedInstance();
  UserIdContext::resetSharedInstance();
  DeviceTracker::resetSharedInstance();
  DeviceTracker::setSharedProviderForTesting(nullptr);
  AppDelegateForwarder::resetSharedInstance();
  TicketCache::resetSharedInstance();
}

void PulseFixture::SetUp() {
  PlatformFixture::SetUp();
  // The reset runs after the platform fixture, so singletons recreated during the test bind to
  // this test's fresh data root.
  resetTelemetrySingletons();
  recorder_->clear();
  Logger::setLogHandler(recorder_->handler());
  Logger::setCurrentLogLevel(LogLevel::Verbose);
}

void PulseFixture::TearDown() {
  // The logger is restored before the reset, so lines logged while the singletons shut down go to
  // the default handler and not into the recorder.
  Logger::resetToStartValues();
  resetTelemetrySingletons();
  PlatformFixture::TearDown();
}

bool PulseFixture::logged(LogLevel level, std::string_view text) const {
  return countLogged(level, text) > 0;
}

std::size_t PulseFixture::countLogged(LogLevel level, std::string_view text) const {
  const auto lines = recorder_->lines();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const LoggedLine& l) {
    // Both the level and the whole text must match. A line that only contains the text is not
    // counted; loggedContaining handles that case.
    return l.level == level && l.text == text;
  }));
}

bool PulseFixture::loggedContaining(LogLevel level, std::string_view part) const {
  const auto lines = recorder_->lines();
  return std::any_of(lines.begin(), lines.end(), [&](const LoggedLine& l) {
    return l.level == level && l.text.find(part) != std::string::npos;
  });
}

}  // namespace tlm::testing
