/*
 * Table-driven checks of validateProperties: each case gives input properties, the expected result
 * and the exact warning texts, and every logged line must be a warning that starts with the event
 * head. The limits exercised are 20 properties and 125 UTF-16 units per key and per value, and no
 * cut may split a two-unit character or leave invalid UTF-8.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/utf8.h"
#include "pulse/testing/pulse_fixture.h"
#include "pulse/util/text.h"
#include "pulse/util/utility.h"

namespace tlm {
namespace {

using testing::PulseFixture;

const std::string kValidationEmoji = "\xF0\x9F\x98\x80";  // two UTF-16 units

class PropertyValidation : public PulseFixture {};

TEST_F(PropertyValidation, Limits) {
  // 125 units is exactly the limit and stays; one more unit makes the key get cut back to key125.
  const std::string key125(125, 'k');
  const std::string key126 = key125 + "X";
  // 124 units, then an emoji on units 125 and 126 (counting from one): the cut at 125 would split it.
  const std::string emojiKey = std::string(124, 'e') + kValidationEmoji;
  // 124 units plus the two-unit character make 126, so the cut drops the whole character and
  // leaves 124 units; 123 units plus it make exactly 125, which stays with no warning.
  const std::string emojiValue = std::string(124, 'v') + kValidationEmoji;

  struct Case {
    const char* name;
    Properties input;
    Properties expected;
    std::vector<std::string> warnings;  // texts after the "Event 'name' : " head
  };
  Properties twentyOne, firstTwenty;
  for (int i = 0; i < 21; ++i) {
    // Zero-padded names sort in numeric order, so the case expects key00 to key19 kept and key20
    // dropped.
    const std::string key = fmt::format("key{:02}", i);
    twentyOne[key] = "v";
    if (i < 20) firstTwenty[key] = "v";
  }
  // In the replacing case key125 comes first and keeps "first" until key126, cut to the same 125
  // units, overwrites it with "second".
  const std::vector<Case> cases{
      {"21 valid properties", twentyOne, firstTwenty,
       {"properties cannot contain more than 20 items. Skipping other properties."}},
      {"125-unit key stays", {{key125, "v"}}, {{key125, "v"}}, {}},
      {"126-unit key is cut", {{key126, "v"}}, {{key125, "v"}},
       {"property " + key126 + " : property key length cannot be longer than 125 characters. "
        "Property key will be truncated."}},
      {"126-unit value is cut", {{"k", std::string(126, 'x')}}, {{"k", std::string(125, 'x')}},
       {"property 'k' : property value cannot be longer than 125 characters. Property value will be truncated."}},
      {"empty key skipped", {{"", "v"}, {"a", "b"}}, {{"a", "b"}},
       {"a property key cannot be null or empty. Property will be skipped."}},
      {"cut key replaces an equal key", {{key125, "first"}, {key126, "second"}}, {{key125, "second"}},
       {"property " + key126 + " : property key length cannot be longer than 125 characters. "
        "Property key will be truncated."}},
      {"emoji straddling the key limit is dropped whole", {{emojiKey, "v"}}, {{std::string(124, 'e'), "v"}},
       {"property " + emojiKey + " : property key length cannot be longer than 125 characters. "
        "Property key will be truncated."}},
      {"emoji straddling the value limit is dropped whole", {{"k", emojiValue}}, {{"k", std::string(124, 'v')}},
       {"property 'k' : property value cannot be longer than 125 characters. Property value will be truncated."}},
      {"emoji ending exactly at the limit stays", {{"k", std::string(123, 'v') + kValidationEmoji}},
       {{"k", std::string(123, 'v') + kValidationEmoji}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Logged lines are cleared for each case, so each case sees only its own warnings.
    clearLogged();
    const Properties result = Utility::validateProperties(c.input, "name", "Event");
    EXPECT_EQ(result, c.expected);
    // Each kept key and value must be valid UTF-8 after any cut.
    for (const auto& [key, value] : result) {
      EXPECT_TRUE(platform::isValidUTF8(key));
      EXPECT_TRUE(platform::isValidUTF8(value));
    }
    std::vector<std::string> warnings;
    for (const auto& line : loggedLines()) {
      // Every line must be a warning; a line at any other level stops the case at once.
      ASSERT_EQ(line.level, LogLevel::Warning);
      ASSERT_EQ(line.text.rfind("Event 'name' : ", 0), 0u) << line.text;
      warnings.push_back(line.text.substr(std::string("Event 'name' : ").size()));
    }
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST_F(PropertyValidation, InvalidBytesFromOutsideAreCleanedFirst) {
  // Outside text is cleaned where it enters; what validation then cuts stays valid UTF-8.
  const std::string dirty = std::string(124, 'a') + "\xF0\x9F\x98" + "bc";
  const Properties result = Utility::validateProperties({{"k", sanitizeUtf8(dirty)}}, "name", "Event");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(platform::isValidUTF8(result.at("k")));
  // The value must end at exactly the 125-unit limit.
  EXPECT_EQ(utf16Length(result.at("k")), 125u);
}

}  // namespace
}  // namespace tlm
