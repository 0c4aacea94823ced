/*
 * Checks that the fixture captures a logged line with its exact level and tag. It also checks that
 * a TearDown/SetUp cycle restores the logger's start level, and that afterwards the user defaults
 * and data folder are new ones under the new data root.
 */
#include "pulse/testing/pulse_fixture.h"

#include <gtest/gtest.h>

#include "pulse/util/pulse_user_defaults.h"
#include "pulse/util/utility.h"

namespace tlm::testing {
namespace {

class PulseFixtureTest : public PulseFixture {};

TEST_F(PulseFixtureTest, CapturesEveryLineAndRestoresStartValuesAfterwards) {
  EXPECT_EQ(Logger::currentLogLevel(), LogLevel::Verbose);
  TLM_LOG_VERBOSE("PulseAnalytics", "one");
  EXPECT_TRUE(logged(LogLevel::Verbose, "one"));
  EXPECT_FALSE(logged(LogLevel::Debug, "one"));
  ASSERT_EQ(loggedLines().size(), 1u);
  EXPECT_EQ(loggedLines()[0].tag, "PulseAnalytics");

  const auto store = PulseUserDefaults::shared();
  const auto folder = Utility::pulseDirectoryURL();
  // Calling TearDown and SetUp by hand acts out the boundary between two tests inside one test
  // body. gtest still calls TearDown again at the end.
  PulseFixture::TearDown();
  EXPECT_EQ(Logger::currentLogLevel(), Logger::kStartLogLevel);
  EXPECT_FALSE(Logger::isUserDefinedLogLevel());
  PulseFixture::SetUp();
  // Singletons and the data folder belong to the next test's data root.
  EXPECT_NE(PulseUserDefaults::shared(), store);
  EXPECT_NE(Utility::pulseDirectoryURL(), folder);
  EXPECT_EQ(Utility::pulseDirectoryURL().parent_path().parent_path().parent_path(), dataRoot());
  EXPECT_TRUE(loggedLines().empty());
}

}  // namespace
}  // namespace tlm::testing
