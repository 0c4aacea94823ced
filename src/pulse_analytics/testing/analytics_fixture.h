#pragma once
// The fixture of tests that run the analytics service on the real telemetry core: the entry-point
// fixture (loopback server, fake reachability and device, real log store, virtual clock) with the
// analytics singleton and the page-tracking state dropped before and after each test.
#include <string>
#include <vector>

#include "pulse/testing/pulse_test_support.h"
#include "pulse_analytics/analytics.h"

namespace tlm::testing {

class AnalyticsFixture : public PulseEntryFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the core with the analytics service only, pointed at the loopback server.
  void startAnalytics();
  // Stored rows of one unit.
  static std::string storedIn(const std::string& groupId);
  // Received logs of one type, in order.
  std::vector<Json> receivedOfType(const std::string& type) const;
  // Background for `seconds` of clock, then foreground (active).
  void stayInBackground(double seconds);
};

}  // namespace tlm::testing
