#pragma once
// The shared fixture of telemetry tests: the platform fixture (temporary data root, fresh
// in-memory standard user defaults), every line offered to the telemetry logger captured (level
// set to VERBOSE), and afterwards the logger's start values restored and every telemetry
// singleton reset.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/platform_fixture.h"
#include "pulse/util/logger.h"

namespace tlm::testing {

struct LoggedLine {
  LogLevel level = LogLevel::Verbose;
  std::string tag;
  std::string text;
  std::string function;
  std::uint32_t line = 0;
};

// A log handler that records every line offered to it (it filters nothing). Thread-safe.
class LogRecorder {
 public:
  LogHandler handler();
  std::vector<LoggedLine> lines() const;
  void clear();

 private:
  mutable std::mutex lock_;
  std::vector<LoggedLine> lines_;
};

class PulseFixture : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Whether a line with exactly this level and text was offered.
  bool logged(LogLevel level, std::string_view text) const;
  // How many lines with this level and text were offered.
  std::size_t countLogged(LogLevel level, std::string_view text) const;
  // Whether a line of this level containing `part` was offered.
  bool loggedContaining(LogLevel level, std::string_view part) const;
  std::vector<LoggedLine> loggedLines() const { return recorder_->lines(); }
  void clearLogged() { recorder_->clear(); }

 private:
  std::shared_ptr<LogRecorder> recorder_ = std::make_shared<LogRecorder>();
};

// Drops every telemetry singleton and one-time computation so the next test starts clean. Each
// telemetry part that keeps process-wide state adds its reset here.
void resetTelemetrySingletons();

}  // namespace tlm::testing
