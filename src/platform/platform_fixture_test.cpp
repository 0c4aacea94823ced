/*
 * Checks that PlatformFixture gives each test a fresh data root directory, in-memory user defaults
 * with no backing file, a default notification centre of its own, and a driven clock and main
 * queue. It also checks that TearDown removes the root and restores the environment variables the
 * fixture changed. Probe calls SetUp and TearDown by hand so the state can be checked on both
 * sides of them.
 */
#include "platform/testing/platform_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/data_root.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/testing/scoped_env.h"
#include "platform/user_defaults.h"

namespace platform {
namespace {

// Re-exports the fixture's protected members. TestBody must be overridden because gtest's Test
// declares it pure virtual.
class Probe : public testing::PlatformFixture {
 public:
  using PlatformFixture::dataRoot;
  using PlatformFixture::SetUp;
  using PlatformFixture::TearDown;
  void TestBody() override {}
};

TEST(PlatformFixture, GivesATestAFreshDataRootAndInMemoryDefaultsAndUndoesThem) {
  ::setenv("VELTO_HOME", "/nonexistent/outer", 1);
  Probe probe;
  probe.SetUp();
  const auto root = probe.dataRoot();
  EXPECT_EQ(dataRoot(), root);
  EXPECT_TRUE(std::filesystem::is_directory(root));
  EXPECT_TRUE(UserDefaults::standard().file().empty());
  UserDefaults::standard().set("k", 1);
  int calls = 0;
  ObserverToken token =
      NotificationCenter::defaultCenter().addObserver("N", nullptr, [&](const Notification&) { ++calls; });
  probe.TearDown();

  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_STREQ(std::getenv("VELTO_HOME"), "/nonexistent/outer");
  // A post after TearDown must not reach the observer that was added while the fixture was set up.
  NotificationCenter::defaultCenter().post("N");
  EXPECT_EQ(calls, 0) << "the default centre was not replaced";

  Probe next;
  next.SetUp();
  EXPECT_NE(next.dataRoot(), root);
  // A value set under the first probe does not carry into the next, because it was held only in
  // memory.
  EXPECT_FALSE(UserDefaults::standard().object("k"));
  next.TearDown();
  ::unsetenv("VELTO_HOME");
}

// A table test starts each row afresh by calling SetUp again without TearDown: each row's root
// goes when the next row starts, and TearDown gives back the environment from before the first row.
TEST(PlatformFixture, SetUpAgainWithoutTearDownLeavesNoRootAndRestoresTheOuterEnvironment) {
  testing::ScopedEnv home("VELTO_HOME", "/nonexistent/outer");
  testing::ScopedEnv data("XDG_DATA_HOME", "/nonexistent/outer-data");
  Probe probe;
  probe.SetUp();
  const auto first = probe.dataRoot();
  probe.SetUp();
  const auto second = probe.dataRoot();
  EXPECT_NE(second, first);
  EXPECT_FALSE(std::filesystem::exists(first)) << "the first row's root was left behind";
  EXPECT_EQ(dataRoot(), second);
  probe.TearDown();

  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_STREQ(std::getenv("VELTO_HOME"), "/nonexistent/outer");
  EXPECT_STREQ(std::getenv("XDG_DATA_HOME"), "/nonexistent/outer-data");
}

class ClockProbe : public testing::PlatformFixture {};

TEST_F(ClockProbe, DrivesTheSharedClockAndTheMainQueue) {
  int fired = 0;
  MainQueue::shared()->after(std::chrono::seconds(2), [&] { ++fired; });
  // After one of the two seconds, the block is not yet due.
  clock().advance(std::chrono::seconds(1));
  runLoop().runUntilIdle();
  EXPECT_EQ(fired, 0);
  clock().advance(std::chrono::seconds(1));
  runLoop().runUntilIdle();
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace platform
