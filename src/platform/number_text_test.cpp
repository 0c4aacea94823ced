/*
 * Checks leadingDoubleValue against one table of texts twice: once in the C locale and once under
 * a locale whose C library writes numbers with a comma, so the result must not depend on the
 * process locale. Also checks how durationText rounds and picks its unit.
 */
#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

#include "platform/testing/comma_locale.h"

namespace platform {
namespace {

TEST(LeadingDoubleValue, ReadsTheNumberThatStartsTheText) {
  struct Case { const char* text; double expected; };
  const double largest = std::numeric_limits<double>::max();
  // The cases pin down where reading stops: "1,5" reads 1 because ',' is never the separator, "2e"
  // and "3e+" drop the incomplete exponent, and "." or "-" alone give 0.
  const Case cases[] = {{" 2", 2},    {"0.25", 0.25}, {".5", 0.5},   {"5.", 5},     {"1e2", 100},
                        {"-3", -3},   {"1,5", 1},     {"0x10", 0},   {"abc", 0},    {"nan", 0},
                        {"inf", 0},   {"", 0},        {"1e999", largest}, {"-1e999", -largest},
                        {"+7s", 7},   {"2e", 2},      {"3e+", 3},    {".", 0},      {"-", 0}};
  std::setlocale(LC_ALL, "C");
  for (const Case& c : cases) EXPECT_EQ(leadingDoubleValue(c.text), c.expected) << c.text << " C";
  // The same where the C library writes numbers with a comma.
  testing::ScopedCommaLocale comma;
  ASSERT_TRUE(comma.active()) << comma.error();
  for (const Case& c : cases) EXPECT_EQ(leadingDoubleValue(c.text), c.expected) << c.text << " comma";
}

// A span in words, to the nearest second; minutes only when it is a whole number of them.
TEST(DurationText, SaysSecondsOrWholeMinutes) {
  using namespace std::chrono_literals;
  struct Case { std::chrono::nanoseconds span; const char* text; };
  // 19500ms rounds to 20 seconds, and 59999ms rounds to 60 seconds, a whole minute, so it reads "1
  // minute". 400ms rounds down to 0.
  const Case cases[] = {{1s, "1 second"},          {20s, "20 seconds"},   {90s, "90 seconds"},
                        {60s, "1 minute"},         {5min, "5 minutes"},   {24h, "1440 minutes"},
                        {1499ms, "1 second"},      {19500ms, "20 seconds"}, {400ms, "0 seconds"},
                        {-3s, "0 seconds"},        {59999ms, "1 minute"}};
  for (const Case& c : cases) EXPECT_EQ(durationText(c.span), c.text) << c.span.count();
}

}  // namespace
}  // namespace platform
