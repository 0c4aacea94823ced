#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

namespace platform {
namespace {

TEST(LeadingDoubleValue, ReadsTheNumberThatStartsTheText) {
  struct Case { const char* text; double expected; };
  const double largest = std::numeric_limits<double>::max();
  const Case cases[] = {{" 2", 2},    {"0.25", 0.25}, {".5", 0.5},   {"5.", 5},     {"1e2", 100},
                        {"-3", -3},   {"1,5", 1},     {"0x10", 0},   {"abc", 0},    {"nan", 0},
                        {"inf", 0},   {"", 0},        {"1e999", largest}, {"-1e999", -largest},
                        {"+7s", 7},   {"2e", 2},      {"3e+", 3},    {".", 0},      {"-", 0}};
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    std::setlocale(LC_ALL, locale);
    for (const Case& c : cases) EXPECT_EQ(leadingDoubleValue(c.text), c.expected) << c.text << " " << locale;
  }
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace platform
