// The analytics validation rules: names, typed keys and values, the typed-property count, and
// the cut at a character boundary.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/utf8.h"
#include "pulse/testing/pulse_fixture.h"
#include "pulse/util/text.h"
#include "pulse_analytics/analytics_validation.h"
#include "pulse_analytics/testing/analytics_test_support.h"

namespace tlm {
namespace {

// Four bytes that the validators count as two units. The cases put it either across a limit or
// ending exactly on one, so a cut must drop the whole character.
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

// Plain ASCII counts one unit per character, so `count` is the length that the limits see.
std::string units(std::size_t count, char c = 'a') { return std::string(count, c); }

class AnalyticsValidationTest : public testing::PulseFixture {
 protected:
  // Counts only this module's warnings. Each line adds the bool's 0 or 1, so errors and other tags
  // never inflate the count.
  std::size_t warnings() const {
    std::size_t count = 0;
    for (const auto& line : loggedLines()) count += line.level == LogLevel::Warning && line.tag == "PulseAnalytics";
    return count;
  }
};

// `name` tells an absent name (nullopt) from an empty one. An absent `expected` means the name is
// refused. `warnings` is the exact number of truncation warnings wanted.
struct NameCase {
  const char* what;
  std::optional<std::string> name;
  const char* type;
  std::optional<std::string> expected;
  std::size_t warnings;
};

// Traced: 257 units cut to 256 with one warning. 255 units plus the emoji make 257, so the whole
// emoji goes and 255 remain rather than half a character. 254 plus the emoji make exactly 256,
// which passes untouched.
TEST_F(AnalyticsValidationTest, EventAndPageNames) {
  const std::vector<NameCase> cases = {
      {"256 units", units(256), "event", units(256), 0},
      {"257 units", units(257), "event", units(256), 1},
      {"257 units of a page", units(257), "page", units(256), 1},
      {"emoji straddling 256", units(255) + kEmoji, "event", units(255), 1},
      {"emoji ending at 256", units(254) + kEmoji, "event", units(254) + kEmoji, 0},
      {"empty", std::string(), "event", std::nullopt, 0},
      {"absent", std::nullopt, "page", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // Clears the log so that each case counts and matches only the lines it produced.
    clearLogged();
    const auto result = AnalyticsValidation::validateEventName(c.name, c.type);
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_EQ(warnings(), c.warnings) << c.what;
    // The warning quotes the full, uncut name. The dereference relies on every case with warnings
    // having a name.
    if (c.warnings) {
      EXPECT_TRUE(logged(LogLevel::Warning, std::string(c.type) + " '" + *c.name +
                                                "' : name length cannot be longer than 256 characters. Name will be truncated."))
          << c.what;
    }
    // Both empty and absent names are refused with an ERROR that begins with the log type.
    if (!c.expected) {
      EXPECT_TRUE(logged(LogLevel::Error, std::string(c.type) + " name cannot be null or empty")) << c.what;
    }
    // Checks that the cut never leaves a broken multibyte sequence.
    if (result) {
      EXPECT_TRUE(platform::isValidUTF8(*result)) << c.what;
    }
  }
}

// The name is cut to 256 units, and the properties end up present but empty. An empty map is left
// out of the dictionary entirely.
TEST_F(AnalyticsValidationTest, ValidateLogReplacesNameAndPropertiesOrRefuses) {
  auto event = testing::readyEventLog(units(257));
  ASSERT_TRUE(AnalyticsValidation::validateLog(*event));
  EXPECT_EQ(event->name, units(256));
  ASSERT_TRUE(event->properties.has_value());
  EXPECT_TRUE(event->properties->empty());
  EXPECT_FALSE(event->serializeToDictionary().contains("properties"));

  PageLog page;
  page.name = "Palette";
  Properties many;
  // Creates 21 keys, k00 to k20, zero-padded so that key order matches number order, each with 126
  // units. Validation keeps 20 and cuts each value to 125, so page string properties follow the
  // typed limits.
  for (int i = 0; i < 21; ++i) many[fmt::format("k{:02}", i)] = units(126);
  page.properties = many;
  ASSERT_TRUE(AnalyticsValidation::validateLog(page));
  EXPECT_EQ(page.properties->size(), 20u);
  EXPECT_EQ(page.properties->at("k00"), units(125));

  // An empty name makes validation fail before the properties are touched, so all 21 entries and
  // their lengths remain.
  PageLog unnamed;
  unnamed.name = "";
  unnamed.properties = many;
  EXPECT_FALSE(AnalyticsValidation::validateLog(unnamed));
  EXPECT_TRUE(logged(LogLevel::Error, "page name cannot be null or empty"));
  EXPECT_EQ(unnamed.properties->size(), 21u);
}

// Key and value are each limited to 125 units and each cut warns once. Traced: 124 units plus the
// two-unit emoji make 126, so the emoji is dropped from both, which gives two warnings.
TEST_F(AnalyticsValidationTest, TypedKeysAndStringValues) {
  struct Case {
    const char* what;
    std::string key, value, expectedKey, expectedValue;
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {"both 125", units(125), units(125, 'v'), units(125), units(125, 'v'), 0},
      {"key 126", units(126), "v", units(125), "v", 1},
      {"value 126", "k", units(126, 'v'), "k", units(125, 'v'), 1},
      {"emoji straddling in key and value", units(124) + kEmoji, units(124, 'v') + kEmoji, units(124), units(124, 'v'), 2},
  };
  for (const auto& c : cases) {
    clearLogged();
    EventProperties bag;
    // The value comes first and the key second.
    bag.setString(c.value, c.key);
    const auto valid = AnalyticsValidation::validatePulseEventProperties(bag);
    const auto map = valid->properties();
    ASSERT_EQ(map.size(), 1u) << c.what;
    ASSERT_EQ(map.begin()->first, c.expectedKey) << c.what;
    // The value stays a string property, and its own `name` is cut along with its map key, so the
    // two agree.
    const auto* text = dynamic_cast<const StringTypedProperty*>(map.begin()->second.get());
    ASSERT_NE(text, nullptr) << c.what;
    EXPECT_EQ(text->name, c.expectedKey) << c.what;
    EXPECT_EQ(text->value, c.expectedValue) << c.what;
    EXPECT_EQ(warnings(), c.warnings) << c.what;
  }
  // The validators called directly log the same lines. Only the key warning quotes the text it
  // cuts.
  clearLogged();
  AnalyticsValidation::validatePulsePropertyName(units(126));
  EXPECT_TRUE(logged(LogLevel::Warning, "Typed property key '" + units(126) +
                                            "' cannot be longer than 125 characters. Property key will be truncated."));
  AnalyticsValidation::validatePulseStringTypedPropertyValue(units(126));
  EXPECT_TRUE(logged(LogLevel::Warning,
                     "Typed property value length cannot exceed 125 characters. Property value will be truncated."));
}

// Both keys are 126 units and cut to the same 125. Key order visits "…a" before "…b", so the later
// one, "second", overwrites and one entry remains.
TEST_F(AnalyticsValidationTest, KeysEqualAfterTheCutCollapseAndTheGreaterWins) {
  EventProperties bag;
  bag.setString("first", units(125) + "a").setString("second", units(125) + "b");
  const auto map = AnalyticsValidation::validatePulseEventProperties(bag)->properties();
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(dynamic_cast<const StringTypedProperty&>(*map.at(units(125))).value, "second");
}

// "k20" is last in key order and is the one dropped. The skip warns once, and nothing else warns.
TEST_F(AnalyticsValidationTest, TwentyOnePropertiesKeepTheFirstTwentyInKeyOrder) {
  EventProperties bag;
  for (int i = 0; i < 21; ++i) bag.setInt64(i, fmt::format("k{:02}", i));
  const auto valid = AnalyticsValidation::validatePulseEventProperties(bag);
  EXPECT_EQ(valid->size(), 20u);
  EXPECT_EQ(valid->properties().count("k20"), 0u);
  EXPECT_EQ(countLogged(LogLevel::Warning, "Typed properties cannot contain more than 20 items. Skipping other properties."), 1u);
  EXPECT_EQ(warnings(), 1u);
}

// Each copy gets a 130-unit prefix before its key, so every key cuts to the same 125 units. The
// copy returned by validatePulseTypedProperty is mutable, which lets `name` be set here.
TEST_F(AnalyticsValidationTest, NonStringValuesPassUnchangedWithOnlyTheirKeysCut) {
  auto bag = testing::bagOfEveryKind();
  EventProperties longKeys;
  for (const auto& [key, property] : bag->properties()) {
    auto copy = AnalyticsValidation::validatePulseTypedProperty(*property);
    ASSERT_NE(copy, nullptr);
    copy->name = units(130) + key;
    longKeys.setTypedProperty(copy);
  }
  const auto valid = AnalyticsValidation::validatePulseEventProperties(longKeys)->properties();
  ASSERT_EQ(valid.size(), 1u);  // every key cuts to the same 125 units; the greatest ("t") wins
  EXPECT_NE(dynamic_cast<const DateTimeTypedProperty*>(valid.begin()->second.get()), nullptr);

  // Properties within every limit pass through unchanged: equal bag, names matching keys,
  // identical JSON.
  const auto same = AnalyticsValidation::validatePulseEventProperties(*bag);
  EXPECT_TRUE(same->isEqual(*bag));
  for (const auto& [key, property] : same->properties()) EXPECT_EQ(property->name, key);
  EXPECT_EQ(dumpJson(same->serializeToArray()), dumpJson(bag->serializeToArray()));
}

// A typed property of a sixth kind.
class OtherTypedProperty : public TypedProperty {
 public:
  // Sets a name so that setTypedProperty accepts it. A nameless property would be ignored before
  // validation.
  OtherTypedProperty() {
    type = "other";
    name = "o";
  }
  std::string className() const override { return "Other"; }
};

// A kind outside the five known ones has no validated copy, so the bag drops it and keeps only the
// boolean.
TEST_F(AnalyticsValidationTest, AnUnknownKindIsDropped) {
  EXPECT_EQ(AnalyticsValidation::validatePulseTypedProperty(OtherTypedProperty()), nullptr);
  EventProperties bag;
  bag.setTypedProperty(std::make_shared<OtherTypedProperty>());
  bag.setBool(true, "b");
  EXPECT_EQ(AnalyticsValidation::validatePulseEventProperties(bag)->size(), 1u);
}

}  // namespace
}  // namespace tlm
