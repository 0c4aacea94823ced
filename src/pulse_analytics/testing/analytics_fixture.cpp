/*
 * Sets up and tears down analytics tests on the entry-point fixture, dropping the analytics
 * singleton and page-tracking category state before and after each test. Adds helpers that start
 * the core with analytics alone, count the stored rows of one group, filter received logs by type
 * and simulate a stay in the background.
 */
#include "pulse_analytics/testing/analytics_fixture.h"

#include "platform/application.h"
#include "platform/testing/wait.h"
#include "pulse_analytics/analytics_category.h"

namespace tlm::testing {

void AnalyticsFixture::SetUp() {
  PulseEntryFixture::SetUp();
  Analytics::resetSharedInstance();
  AnalyticsCategory::resetForTesting();
}

void AnalyticsFixture::TearDown() {
  // Pending work is drained before the singletons are reset.
  drain();
  Pulse::resetSharedInstance();
  Analytics::resetSharedInstance();
  AnalyticsCategory::resetForTesting();
  PulseEntryFixture::TearDown();
}

void AnalyticsFixture::startAnalytics() { startWithServer({Analytics::serviceClass()}); }

std::string AnalyticsFixture::storedIn(const std::string& groupId) {
  // The command-line reader may meet the store's write lock: read again until it answers.
  std::string count;
  platform::testing::waitUntil([&] {
    count = storedCount("groupId = '" + groupId + "'");
    // Any answer not beginning with "Error" ends the wait.
    return count.rfind("Error", 0) != 0;
  });
  return count;
}

std::vector<Json> AnalyticsFixture::receivedOfType(const std::string& type) const {
  std::vector<Json> logs;
  for (const auto& log : receivedLogs()) {
    if (log.value("type", "") == type) logs.push_back(log);
  }
  return logs;
}

void AnalyticsFixture::stayInBackground(double seconds) {
  platform::Application::shared().setState(platform::ApplicationState::Background);
  advance(seconds);
  platform::Application::shared().setState(platform::ApplicationState::Active);
}

}  // namespace tlm::testing
