#pragma once
// The fixture of entry-point tests: the HTTP fixture (fake reachability, reachable), a fake
// device, the model classes, the real log store on the temporary data root, and a loopback
// ingestion server that the entry point sends to.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "pulse/channel/channel_group_default.h"
#include "pulse/context/device_tracker.h"
#include "pulse/model/object.h"
#include "pulse/pulse.h"
#include "pulse/storage/db_storage.h"
#include "pulse/storage/log_db_storage.h"
#include "pulse/testing/fake_device_info_provider.h"
#include "pulse/testing/http_fixture.h"
#include "pulse/testing/ingestion_server.h"
#include "pulse/testing/sqlite_cli.h"
#include "pulse/testing/test_services.h"
#include "pulse/util/json.h"
#include "pulse/util/utility.h"

namespace tlm::testing {

inline constexpr const char* kTestAppSecret = "0123abcd-4567-89ef-0123-456789abcdef";

class PulseEntryFixture : public HttpFixture {
 protected:
  static constexpr const char* kAppSecret = kTestAppSecret;

  void SetUp() override {
    HttpFixture::SetUp();
    ::unsetenv(Pulse::kDisableVariable);
    DBStorage::resetForTesting();
    registerModelClasses();
    DeviceTracker::setSharedProviderForTesting(std::make_shared<FakeDeviceInfoProvider>());
  }
  void TearDown() override {
    drain();
    Pulse::resetSharedInstance();
    for (const auto& line : loggedLines()) EXPECT_EQ(line.text.find(kAppSecret), std::string::npos) << line.text;
    ::unsetenv(Pulse::kDisableVariable);
    HttpFixture::TearDown();
  }

  static std::vector<ServiceClass> twoServices() {
    return {TestAnalytics::serviceClass(), TestCrashes::serviceClass()};
  }
  // Points the entry point at the loopback server and starts it with a bare secret.
  void startWithServer(const std::vector<ServiceClass>& services) {
    Pulse::setLogUrl(server_.url(""));
    Pulse::start(kAppSecret, services);
    runLoop().runUntilIdle();
  }
  static std::shared_ptr<ChannelGroupDefault> group() {
    return std::dynamic_pointer_cast<ChannelGroupDefault>(Pulse::sharedInstance()->channelGroup());
  }
  // Waits for the work queued on the logs queue. A unit's state change reaches its Event Collector
  // mirror as one more block queued from the unit's own block, so a second pass waits for that too.
  static void drain() {
    if (const auto g = group()) {
      g->logsDispatchQueue()->sync([] {});
      g->logsDispatchQueue()->sync([] {});
    }
  }
  // Lets the logs queue settle, moves the virtual clock and lets the timers' work run.
  void advance(double seconds) {
    drain();
    clock().advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
    drain();
  }
  static std::filesystem::path storeFile() { return Utility::pulseDirectoryURL() / LogDBStorage::kFilename; }
  static std::string storedCount(const std::string& where = "1") {
    return sqliteCli(storeFile(), "SELECT COUNT(*) FROM logs WHERE " + where + ";");
  }
  // The logs of every request the server received, in order.
  std::vector<Json> receivedLogs() const {
    std::vector<Json> logs;
    for (const auto& request : server_.requests()) {
      if (request.path != "/logs") continue;
      const auto body = Json::parse(request.body, nullptr, false);
      if (body.is_discarded()) continue;
      for (const auto& log : body["logs"]) logs.push_back(log);
    }
    return logs;
  }

  IngestionServer server_;
};

}  // namespace tlm::testing
