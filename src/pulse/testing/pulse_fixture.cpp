#include "pulse/testing/pulse_fixture.h"

#include <stdlib.h>

#include <algorithm>

namespace tlm::testing {

LogHandler LogRecorder::handler() {
  // The recorder outlives the handler's installation: the fixture restores the default handler
  // before it drops the recorder.
  return [this](const TextBlock& text, LogLevel level, std::string_view tag, const char* /*file*/,
                const char* function, std::uint32_t line) {
    LoggedLine entry{level, std::string(tag), text ? text() : std::string(), function ? function : "", line};
    std::lock_guard guard(lock_);
    lines_.push_back(std::move(entry));
  };
}

std::vector<LoggedLine> LogRecorder::lines() const {
  std::lock_guard guard(lock_);
  return lines_;
}

void LogRecorder::clear() {
  std::lock_guard guard(lock_);
  lines_.clear();
}

void resetTelemetrySingletons() {}

void PulseFixture::SetUp() {
  if (const char* home = getenv("VELTO_HOME")) {
    hadPreviousHome_ = true;
    previousHome_ = home;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "pulse-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dataRoot_ = pattern;
  setenv("VELTO_HOME", dataRoot_.c_str(), 1);
  resetTelemetrySingletons();
  Logger::setLogHandler(recorder_->handler());
  Logger::setCurrentLogLevel(LogLevel::Verbose);
}

void PulseFixture::TearDown() {
  Logger::resetToStartValues();
  resetTelemetrySingletons();
  std::error_code ignored;
  std::filesystem::remove_all(dataRoot_, ignored);
  if (hadPreviousHome_) {
    setenv("VELTO_HOME", previousHome_.c_str(), 1);
  } else {
    unsetenv("VELTO_HOME");
  }
}

bool PulseFixture::logged(LogLevel level, std::string_view text) const {
  return countLogged(level, text) > 0;
}

std::size_t PulseFixture::countLogged(LogLevel level, std::string_view text) const {
  const auto lines = recorder_->lines();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const LoggedLine& l) {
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
