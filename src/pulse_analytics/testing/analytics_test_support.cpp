/*
 * Builds fixed analytics test inputs: a complete event log with a constant timestamp and the
 * required device, and a property bag holding one value of each kind.
 */
#include "pulse_analytics/testing/analytics_test_support.h"

#include <chrono>

#include "pulse/model/model_test_support.h"

namespace tlm::testing {

std::shared_ptr<EventLog> readyEventLog(std::string name, std::string eventId) {
  auto log = std::make_shared<EventLog>();
  log->timestamp = platform::WallTime(std::chrono::microseconds(1'700'000'000'123'000));
  log->device = requiredDevice();
  log->name = std::move(name);
  log->eventId = std::move(eventId);
  return log;
}

std::shared_ptr<EventProperties> bagOfEveryKind() {
  auto bag = std::make_shared<EventProperties>();
  bag->setBool(true, "b")
      .setDouble(1.5, "d")
      .setInt64(9007199254740993, "l")
      .setString("text", "s")
      .setDate(platform::WallTime(std::chrono::milliseconds(1'700'000'000'123)), "t");
  return bag;
}

}  // namespace tlm::testing
