#include "platform/configured_value.h"

#include <gtest/gtest.h>

#include "platform/testing/platform_fixture.h"
#include "platform/testing/scoped_env.h"
#include "platform/user_defaults.h"

namespace platform {
namespace {

class ConfiguredValueTest : public testing::PlatformFixture {};

TEST_F(ConfiguredValueTest, EnvironmentThenDefaultsAndBlankCountsAsUnset) {
  struct Case {
    const char* environment;  // null: unset
    const char* defaults;     // null: absent
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, std::nullopt},
      {nullptr, "from defaults", "from defaults"},
      {"from env", "from defaults", "from env"},
      {"", "from defaults", "from defaults"},
      {" \t", "from defaults", "from defaults"},
      {"", "  ", std::nullopt},
      {"from env", nullptr, "from env"},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv env("VELTO_CONFIGURED_VALUE_TEST", c.environment);
    if (c.defaults != nullptr) {
      UserDefaults::standard().set("ConfiguredValueTest", std::string(c.defaults));
    } else {
      UserDefaults::standard().remove("ConfiguredValueTest");
    }
    EXPECT_EQ(configuredValue("VELTO_CONFIGURED_VALUE_TEST", "ConfiguredValueTest"), c.expected)
        << (c.environment ? c.environment : "(unset)") << " / " << (c.defaults ? c.defaults : "(absent)");
  }
}

}  // namespace
}  // namespace platform
