/*
 * Checks that the network flag is read from its prefixed store key with its fallbacks, and that
 * the configuration mutex is one recursive object for the whole process.
 */
#include "pulse/util/configuration_lock.h"

#include <gtest/gtest.h>

#include "platform/user_defaults.h"
#include "pulse/testing/pulse_fixture.h"

namespace tlm {
namespace {

using ConfigurationLockTest = testing::PulseFixture;

TEST_F(ConfigurationLockTest, NetworkRequestsFlagUnderItsPrefixedKey) {
  auto& defaults = platform::UserDefaults::standard();
  struct Case {
    std::optional<platform::plist::Value> stored;
    bool allowed;
  };
  // The numbers 0 and 1 count like booleans. The text "no" is not a boolean number, so it falls
  // back to allowed.
  for (const Case& c : {Case{std::nullopt, true}, Case{false, false}, Case{true, true}, Case{0, false},
                        Case{1, true}, Case{"no", true}}) {
    if (c.stored) {
      defaults.set("PulseNetworkRequestsAllowed", *c.stored);
    } else {
      defaults.remove("PulseNetworkRequestsAllowed");
    }
    EXPECT_EQ(networkRequestsAllowed(), c.allowed);
  }
}

TEST_F(ConfigurationLockTest, OneRecursiveMutexForTheProcess) {
  // The flag is read while this guard is held. With a non-recursive mutex, the read at the end
  // would block this thread forever.
  std::lock_guard outer(configurationMutex());
  EXPECT_EQ(&configurationMutex(), &configurationMutex());
  // Reading the flag takes the same mutex again on this thread.
  EXPECT_TRUE(networkRequestsAllowed());
}

}  // namespace
}  // namespace tlm
