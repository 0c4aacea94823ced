/*
 * Tests the order in which configured values are looked up, and how second settings are read. They
 * check that seconds parse the same under a comma-decimal locale and never round to zero. They
 * also check that each caller's bounds hold, that a rejected setting is logged under its
 * variable's name, and that the environment-only reader ignores the user defaults.
 */
#include "platform/configured_value.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "platform/testing/comma_locale.h"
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
  // Empty and whitespace-only environment values fall through to the defaults, and when both
  // sources are blank there is no value.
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

// Seconds are read with a point for the decimals whatever the locale, and a positive setting never
// comes out as no delay.
TEST_F(ConfiguredValueTest, SecondsAreReadTheSameInEveryLocaleAndNeverRoundToNothing) {
  using namespace std::chrono_literals;
  constexpr auto kFallback = 20s;
  struct Case {
    const char* setting;
    std::chrono::milliseconds expected;
  };
  // Under the default bounds, "86401" is one second over the day cap, "0.0004" rounds up to 1 ms,
  // and "0,5" stops at the comma and falls back.
  const Case cases[] = {
      {"0.5", 500ms},          {"3600", 3600s},          {"1e1", 10s},   {"0.0004", 1ms}, {"0,5", kFallback},
      {"0", kFallback},        {"-1", kFallback},        {"5s", kFallback}, {"86401", kFallback},
  };
  // The comma locale must really be active, or this test could not tell a locale-dependent parse
  // from a correct one.
  testing::ScopedCommaLocale comma;
  ASSERT_TRUE(comma.active()) << comma.error();
  // With the defaults key removed, a rejected environment value can only lead to the fallback, not
  // to a stored setting.
  UserDefaults::standard().remove("ConfiguredSecondsTest");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    testing::ScopedEnv env("VELTO_CONFIGURED_SECONDS_TEST", c.setting);
    EXPECT_EQ(configuredSeconds("VELTO_CONFIGURED_SECONDS_TEST", "ConfiguredSecondsTest", kFallback), c.expected);
  }
}

// Each caller keeps its own bounds, whole seconds only where it takes no fraction; a setting out of
// them is said with the variable's name, and the environment-only reading never looks at the user
// defaults.
TEST_F(ConfiguredValueTest, SecondsKeepTheCallersBounds) {
  using namespace std::chrono_literals;
  constexpr auto kFallback = 30s;
  const SecondsBounds bounds{6s, 24h, /*whole=*/true};
  struct Case {
    const char* setting;
    std::chrono::milliseconds expected;
  };
  // The failing cases show each rule in turn: "5" is below 6s, "7.5" is not whole, "99999999999"
  // and "86401" are above the cap, "1e999" is out of range, "nan" is not finite, and "" counts as
  // unset.
  const Case cases[] = {{"6", 6s},           {"86400", 24h},      {"1e1", 10s},       {"5", kFallback},
                        {"7.5", kFallback},  {"86401", kFallback}, {"99999999999", kFallback},
                        {"1e999", kFallback}, {"nan", kFallback},  {"", kFallback}};
  UserDefaults::standard().remove("ConfiguredBoundsTest");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    testing::ScopedEnv env("VELTO_CONFIGURED_BOUNDS_TEST", c.setting);
    log::Capture capture;
    EXPECT_EQ(configuredSeconds("VELTO_CONFIGURED_BOUNDS_TEST", "ConfiguredBoundsTest", kFallback, bounds), c.expected);
    EXPECT_EQ(environmentSeconds("VELTO_CONFIGURED_BOUNDS_TEST", kFallback, bounds), c.expected);
    // Every fallback case logs a warning except the empty setting, which counts as unset and so is
    // never judged.
    const bool warned = c.expected == kFallback && *c.setting != '\0';
    EXPECT_EQ(capture.contains("VELTO_CONFIGURED_BOUNDS_TEST is not a whole number of seconds from 6 up to 86400: \"" +
                               std::string(c.setting) + "\""),
              warned);
  }
  testing::ScopedEnv unset("VELTO_CONFIGURED_BOUNDS_TEST", nullptr);
  UserDefaults::standard().set("ConfiguredBoundsTest", std::string("12"));
  // With the environment unset, configuredSeconds finds "12" in the defaults, while the
  // environment-only reader ignores it and returns the fallback.
  EXPECT_EQ(configuredSeconds("VELTO_CONFIGURED_BOUNDS_TEST", "ConfiguredBoundsTest", kFallback, bounds), 12s);
  EXPECT_EQ(environmentSeconds("VELTO_CONFIGURED_BOUNDS_TEST", kFallback, bounds), kFallback);
  UserDefaults::standard().remove("ConfiguredBoundsTest");
}

}  // namespace
}  // namespace platform
