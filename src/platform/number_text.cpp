/*
 * Lenient number reading and duration wording: leadingDoubleValue skips leading whitespace, takes
 * a sign, digits with an optional fraction and exponent, ignores whatever follows, returns zero
 * when no digit is found and clamps overflow to the largest finite double; durationText renders a
 * duration, negatives as zero, in whole minutes or seconds.
 */
#include "platform/number_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace platform {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double leadingDoubleValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  // A sign or point without digits, as in "-." or "abc", is no number.
  if (digits == 0) return 0.0;
  std::size_t end = i;
  // The exponent counts only when a digit follows: "2e" and "2e+x" read as 2, because `end` stays
  // before the 'e'.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && isDigit(text[j])) {
      while (j < text.size() && isDigit(text[j])) ++j;
      end = j;
    }
  }
  // from_chars takes no leading '+' and reads in the C locale.
  std::string number(text.substr(start, end - start));
  if (!number.empty() && number.front() == '+') number.erase(0, 1);
  const bool negative = !number.empty() && number.front() == '-';
  double value = 0.0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value,
                                      std::chars_format::general);
  // Only a positive exponent is taken as overflow here: "1e400" becomes the largest double and
  // "-1e-400" becomes -0.0.
  if (result.ec == std::errc::result_out_of_range) {
    // Too large gives the largest finite value; too small, zero.
    const bool tooLarge = number.find_first_of("eE") != std::string::npos &&
                          number.find("e-") == std::string::npos && number.find("E-") == std::string::npos;
    if (!tooLarge) return negative ? -0.0 : 0.0;
    const double largest = std::numeric_limits<double>::max();
    return negative ? -largest : largest;
  }
  if (result.ec != std::errc()) return 0.0;
  if (std::isinf(value)) return negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
  return value;
}

std::string durationText(std::chrono::nanoseconds duration) {
  // Negative durations count as zero; rounding is to the nearest second, so 119.6 s becomes 120 s.
  const long long seconds =
      std::chrono::round<std::chrono::seconds>(std::max(duration, std::chrono::nanoseconds{})).count();
  constexpr long long kMinute = 60;
  // Whole minutes only: 120 s gives "2 minutes" and 60 s "1 minute", while 90 s stays "90 seconds"
  // and 0 s gives "0 seconds".
  if (seconds >= kMinute && seconds % kMinute == 0) {
    const long long minutes = seconds / kMinute;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace platform
