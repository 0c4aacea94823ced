/*
 * Tests the ISO-8601 conversions and the millisecond clock: formatting is in UTC and floors to
 * whole milliseconds, parsing takes only the exact 24-character form within a wall time's range,
 * and nowInMilliseconds follows the fixture's settable clock.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "pulse/testing/pulse_fixture.h"
#include "pulse/util/utility.h"

namespace tlm {
namespace {

using namespace std::chrono_literals;

// Builds a wall time from an offset since the epoch, so each case reads as seconds plus
// milliseconds.
platform::WallTime at(std::chrono::system_clock::duration sinceEpoch) { return platform::WallTime(sinceEpoch); }

TEST(UtilityDates, WritesUtcWithTruncatedMilliseconds) {
  struct Case { platform::WallTime date; const char* text; };
  for (const Case& c : {Case{at(0s), "1970-01-01T00:00:00.000Z"},
                        Case{at(1700000000s + 123ms), "2023-11-14T22:13:20.123Z"},
                        Case{at(1700000000s + 999900us), "2023-11-14T22:13:20.999Z"},  // 999.9 ms floors
                        Case{at(951782400s), "2000-02-29T00:00:00.000Z"},
                        Case{at(-1ms), "1969-12-31T23:59:59.999Z"}}) {
    // For at(-1ms) the seconds floor to -1 and the fraction is -1 - (-1000) = 999, which gives the
    // last millisecond of 1969.
    EXPECT_EQ(Utility::dateToISO8601(c.date), c.text);
    // Whole milliseconds round-trip exactly.
    const auto whole = std::chrono::floor<std::chrono::milliseconds>(c.date);
    // Parsing cannot restore sub-millisecond parts, so the 999.9 ms case is compared against its
    // floored value.
    EXPECT_EQ(Utility::dateFromISO8601(c.text), std::optional<platform::WallTime>(whole)) << c.text;
  }
}

TEST(UtilityDates, ParsingIsStrict) {
  for (const char* text : {"", "garbage", "2023-11-14T22:13:20Z", "2023-11-14T22:13:20.123+01:00",
                           "2023-11-14T22:13:20.123", "2023-11-14 22:13:20.123Z", "2023-11-14T22:13:20.12Z",
                           "2023-13-14T22:13:20.123Z", "2023-02-30T22:13:20.123Z", "2023-11-14T24:00:00.000Z",
                           "2023-11-1xT22:13:20.123Z", "2023-11-14T22:13:20.123z", "+023-11-14T22:13:20.123Z",
                           "1011-11-14T22:13:20.123Z", "9999-12-31T23:59:59.999Z"}) {  // beyond a wall time
    EXPECT_FALSE(Utility::dateFromISO8601(text).has_value()) << text;
  }
}

class UtilityNow : public testing::PulseFixture {};

TEST_F(UtilityNow, ReadsThePlatformWallClock) {
  clock().setWallTime(at(1700000000s + 250ms));
  // 250 ms past 1700000000 s reads as 1700000000250 ms; after advancing 1500 ms it reads
  // 1700000001750 ms.
  EXPECT_EQ(Utility::nowInMilliseconds(), 1700000000250.0);
  clock().advance(1500ms);
  EXPECT_EQ(Utility::nowInMilliseconds(), 1700000001750.0);
}

}  // namespace
}  // namespace tlm
