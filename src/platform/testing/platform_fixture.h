#pragma once
// The base fixture of tests that touch the platform's process-wide state.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/testing/manual_run_loop.h"
#include "platform/testing/virtual_clock.h"

namespace platform::testing {

// Each test gets a fresh temporary data root ($VELTO_HOME, removed afterwards) holding its own
// $XDG_DATA_HOME ("xdg-data", so the desktop's trash is the test's own), an in-memory
// standard user-defaults store, a fresh default notification centre, a virtual clock (clock()), no file
// presenters, a cloud account read afresh from the data root, a manual run loop driving the main queue
// (runLoop()) and a system-log sink that writes to stderr only; the singletons and log sinks are reset after
// the test. Runs on the test's main thread; threads a test starts must be joined before it ends.
class PlatformFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& dataRoot() const { return dataRoot_; }
  VirtualClock& clock() const { return clock_->clock(); }
  ManualRunLoop& runLoop() const { return runLoop_->loop(); }

 private:
  std::filesystem::path dataRoot_;
  std::optional<std::string> savedVeltoHome_;
  std::optional<std::string> savedDataHome_;
  std::optional<ScopedVirtualClock> clock_;
  std::optional<ScopedManualRunLoop> runLoop_;
};

}  // namespace platform::testing
