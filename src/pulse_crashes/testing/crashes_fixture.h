#pragma once
// The crash service's test fixture: the shared telemetry fixture, plus the reset of this
// module's own process-wide state (which the core cannot reach) after the core's reset, at
// set-up and at tear-down.
#include "pulse/testing/pulse_fixture.h"
#include "pulse/testing/pulse_test_support.h"

namespace tlm::testing {

// Drops the crash service's process-wide state. Each part of the module that keeps such state
// adds its reset here.
void resetCrashesState();

class CrashesFixture : public PulseFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// The entry-point fixture (loopback server, started telemetry) with the crash service's state
// reset around each test, as if a debugger were attached so that no real handler is installed.
class CrashesEntryFixture : public PulseEntryFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace tlm::testing
