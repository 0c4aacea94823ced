// Dates: ISO-8601 text in UTC, independent of the process locale.
#include <time.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "pulse/util/utility.h"

namespace tlm {

namespace {

constexpr std::size_t kIso8601Length = 24;  // "yyyy-MM-ddTHH:mm:ss.SSSZ"

// Reads `count` ASCII digits at `pos`; none if any is not a digit.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

double Utility::nowInMilliseconds() {
  const auto sinceEpoch = platform::Clock::shared()->wallNow().time_since_epoch();
  // Whole milliseconds as an integer first: a nanosecond count is too large for a double to hold
  // exactly.
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(sinceEpoch);
  return static_cast<double>(millis.count()) +
         std::chrono::duration<double, std::milli>(sinceEpoch - millis).count();
}

std::string Utility::dateToISO8601(platform::WallTime date) {
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count();
  const auto seconds = static_cast<time_t>(millis >= 0 ? millis / 1000 : (millis - 999) / 1000);
  const int fraction = static_cast<int>(millis - static_cast<long long>(seconds) * 1000);
  tm fields{};
  gmtime_r(&seconds, &fields);
  std::array<char, 64> out{};
  const int n = std::snprintf(out.data(), out.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", fields.tm_year + 1900,
                              fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                              fraction);
  return std::string(out.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::optional<platform::WallTime> Utility::dateFromISO8601(std::string_view text) {
  if (text.size() != kIso8601Length) return std::nullopt;
  static constexpr std::array<std::pair<std::size_t, char>, 7> kSeparators{
      {{4, '-'}, {7, '-'}, {10, 'T'}, {13, ':'}, {16, ':'}, {19, '.'}, {23, 'Z'}}};
  for (const auto& [pos, c] : kSeparators) {
    if (text[pos] != c) return std::nullopt;
  }
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  const auto millis = digits(text, 20, 3);
  if (!year || !month || !day || !hour || !minute || !second || !millis) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  tm fields{};
  fields.tm_year = *year - 1900;
  fields.tm_mon = *month - 1;
  fields.tm_mday = *day;
  fields.tm_hour = *hour;
  fields.tm_min = *minute;
  fields.tm_sec = *second;
  const time_t seconds = timegm(&fields);
  // timegm normalizes out-of-range days ("02-30" becomes March); refuse those.
  tm check{};
  gmtime_r(&seconds, &check);
  if (check.tm_mday != *day || check.tm_mon != *month - 1) return std::nullopt;
  // A wall time counts nanoseconds in 64 bits (about 1678 to 2262); refuse what it cannot hold.
  constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(platform::WallTime::duration::max()).count() - 1;
  if (seconds >= kLimit || seconds <= -kLimit) return std::nullopt;
  return platform::WallTime(std::chrono::seconds(seconds) + std::chrono::milliseconds(*millis));
}

}  // namespace tlm
