/*
 * Checks ServiceAbstract through test services in the entry fixture: where the enabled flag is
 * stored and how it defaults, the refusal of the class switch before any start, and what a start
 * and a reconfiguration hand to the service.
 */
#include "pulse/service_abstract.h"

#include <gtest/gtest.h>

#include "platform/user_defaults.h"
#include "pulse/testing/pulse_test_support.h"

namespace tlm {
namespace {

using testing::TestAnalytics;
using testing::TestCrashes;

class ServiceAbstractTest : public testing::PulseEntryFixture {};

TEST_F(ServiceAbstractTest, FlagIsStoredUnderTheGroupIdAndAbsentMeansEnabled) {
  const auto analytics = TestAnalytics::sharedInstance();
  EXPECT_EQ(analytics->isEnabledKey(), "AnalyticsIsEnabled");
  EXPECT_TRUE(analytics->isEnabled());

  // The current value: neither applied nor written.
  analytics->setEnabled(true);
  EXPECT_EQ(analytics->applyEnabledStateCalls, 0);
  // The store's key carries the "Pulse" prefix in front of isEnabledKey().
  EXPECT_FALSE(platform::UserDefaults::standard().object("PulseAnalyticsIsEnabled"));

  analytics->setEnabled(false);
  EXPECT_EQ(analytics->applyEnabledStateCalls, 1);
  EXPECT_EQ(platform::UserDefaults::standard().object("PulseAnalyticsIsEnabled"), platform::plist::Value(false));
  EXPECT_FALSE(analytics->isEnabled());
  EXPECT_FALSE(analytics->isAvailable());  // disabled and not started
}

TEST_F(ServiceAbstractTest, ClassSwitchBeforeConfigurationLogsTheNotStartedMessage) {
  // The descriptor's isEnabled goes through classIsEnabled, which fails canBeUsed before any start
  // and logs the message checked next.
  EXPECT_FALSE(TestAnalytics::serviceClass().isEnabled());
  EXPECT_TRUE(logged(LogLevel::Error, "Analytics service hasn't been started. You need to call [TLMPulse "
                                      "start:YOUR_APP_SECRET withServices:LIST_OF_SERVICES] first."));
  TestAnalytics::serviceClass().setEnabled(false);
  EXPECT_TRUE(TestAnalytics::sharedInstance()->isEnabled());  // refused: nothing stored
}

TEST_F(ServiceAbstractTest, StartAddsTheUnitAndReconfigurationReplacesTheSecret) {
  startWithServer({TestCrashes::serviceClass()});
  const auto crashes = TestCrashes::sharedInstance();
  EXPECT_TRUE(crashes->isStarted());
  EXPECT_TRUE(crashes->isAvailable());
  EXPECT_TRUE(crashes->isStartedFromApplication());
  // Equal pointers: the service holds the very group the entry point holds.
  EXPECT_EQ(crashes->channelGroup(), Pulse::sharedInstance()->channelGroup());
  ASSERT_TRUE(crashes->channelUnit());
  EXPECT_EQ(crashes->channelUnit()->configuration()->groupId, "Crashes");
  EXPECT_EQ(crashes->appSecret(), std::string(kAppSecret));
  // One apply at start because the flag reads enabled; the reconfiguration below adds a second.
  EXPECT_EQ(crashes->applyEnabledStateCalls, 1);
  EXPECT_TRUE(TestCrashes::serviceClass().isEnabled());

  crashes->updateConfigurationWithAppSecret(std::nullopt, std::string("token"));
  // A nullopt secret replaces the stored one rather than keeping it.
  EXPECT_EQ(crashes->appSecret(), std::nullopt);
  EXPECT_EQ(crashes->defaultTransmissionTargetToken(), std::optional<std::string>("token"));
  EXPECT_EQ(crashes->applyEnabledStateCalls, 2);

  // Switched off and on through the class: stored each time, the unit follows.
  TestCrashes::serviceClass().setEnabled(false);
  EXPECT_FALSE(TestCrashes::serviceClass().isEnabled());
  TestCrashes::serviceClass().setEnabled(true);
  EXPECT_TRUE(TestCrashes::serviceClass().isEnabled());
  // Start and reconfiguration give 2, then one for each real switch: 2 + 1 + 1 = 4.
  EXPECT_EQ(crashes->applyEnabledStateCalls, 4);
}

}  // namespace
}  // namespace tlm
