/*
 * Table-driven checks of utf16Length, truncateUtf16 and sanitizeUtf8. Every output is also checked
 * with platform::isValidUTF8, so cuts and replacements always leave valid UTF-8.
 */
#include "pulse/util/text.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace tlm {
namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
const std::string kEuro = "\xE2\x82\xAC";       // U+20AC, one unit, three bytes
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Utf16Text, LengthCountsUnitsNotBytes) {
  struct Case { std::string text; std::size_t units; };
  for (const Case& c : {Case{"", 0}, Case{"abc", 3}, Case{"\xC3\xA9", 1}, Case{kEuro, 1}, Case{kEmoji, 2},
                        Case{"a" + kEmoji + kEuro, 4}, Case{"\xFF", 1}, Case{"\xE2\x82", 1}}) {
    EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
  }
}

TEST(Utf16Text, TruncateStopsAtCharacterBoundary) {
  struct Case { std::string text; std::size_t max; std::string expected; };
  for (const Case& c : {Case{"abcdef", 3, "abc"}, Case{"abc", 3, "abc"}, Case{"abc", 10, "abc"}, Case{"abc", 0, ""},
                        // A surrogate pair straddling the limit is dropped whole.
                        Case{"ab" + kEmoji, 3, "ab"}, Case{"ab" + kEmoji, 4, "ab" + kEmoji},
                        Case{kEuro + kEuro, 1, kEuro}}) {
    const std::string cut = truncateUtf16(c.text, c.max);
    EXPECT_EQ(cut, c.expected) << c.text << " / " << c.max;
    EXPECT_TRUE(platform::isValidUTF8(cut));
  }
}

TEST(Utf16Text, SanitizeReplacesEachInvalidSequence) {
  struct Case { std::string text; std::string expected; };
  for (const Case& c : {
           Case{"plain", "plain"},
           Case{kEmoji + kEuro, kEmoji + kEuro},
           Case{"a\xFF" "b", "a" + kReplacement + "b"},
           Case{"\xC0\xAF", kReplacement + kReplacement},           // overlong lead bytes are invalid alone
           Case{"\xE2\x82" "x", kReplacement + "x"},                 // truncated sequence: one replacement
           Case{"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // encoded surrogate
           Case{"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},  // > U+10FFFF
           Case{"\xF0\x9F\x98", kReplacement},                       // emoji missing its last byte
       }) {
    const std::string clean = sanitizeUtf8(c.text);
    EXPECT_EQ(clean, c.expected);
    EXPECT_TRUE(platform::isValidUTF8(clean));
    // Sanitizing leaves the text unchanged exactly when the input was already valid.
    EXPECT_EQ(platform::isValidUTF8(c.text), c.text == c.expected);
  }
}

}  // namespace
}  // namespace tlm
