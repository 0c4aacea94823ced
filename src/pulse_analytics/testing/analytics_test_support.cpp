#include "pulse_analytics/testing/analytics_test_support.h"

#include <chrono>

namespace tlm::testing {

namespace {

std::shared_ptr<Device> device() {
  auto device = std::make_shared<Device>();
  device->sdkName = "pulse.ios";
  device->sdkVersion = "4.4.3";
  device->osName = "Linux";
  device->osVersion = "6.1";
  device->locale = "en_US";
  device->timeZoneOffset = 60;
  device->appVersion = "1.2";
  device->appBuild = "42";
  return device;
}

}  // namespace

std::shared_ptr<EventLog> readyEventLog(std::string name, std::string eventId) {
  auto log = std::make_shared<EventLog>();
  log->timestamp = platform::WallTime(std::chrono::microseconds(1'700'000'000'123'000));
  log->device = device();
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
