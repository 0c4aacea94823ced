/*
 * Tests the colour conversions and value types: how a Color packs into a word, equality and
 * hashing, the HSV round trip over every RGB triple, known HSV values, the exact platform round
 * trip, and the rect, boxed value, index set, alert handler and byte count helpers.
 */
#include "tessellum/core/color.h"

#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include <gtest/gtest.h>

namespace vl {
namespace {

TEST(Color, WordPutsRedLowAndAlphaHigh) {
  EXPECT_EQ((Color{255, 255, 255, 255}.word()), 0xFFFFFFFFu);
  // Red goes in the lowest byte and alpha in the highest, so channels 0x11, 0x22, 0x33, 0x44 read
  // back as 0x44332211.
  EXPECT_EQ((Color{0x11, 0x22, 0x33, 0x44}.word()), 0x44332211u);
  EXPECT_EQ(Color::fromWord(0x44332211u), (Color{0x11, 0x22, 0x33, 0x44}));
}

TEST(Color, AlphaTakesPartInEqualityAndHash) {
  const Color a{10, 20, 30, 255}, b{10, 20, 30, 254};
  EXPECT_NE(a, b);
  // The hash check covers only this pair. The set then checks that the duplicate a collapses, so
  // three insertions leave two entries.
  EXPECT_NE(std::hash<Color>{}(a), std::hash<Color>{}(b));
  std::unordered_set<Color> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
}

TEST(Color, HsvRoundTripStaysWithinThreeEverywhere) {
  int worst = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        // All 256³ triples are visited. Alpha is r ^ b so that it varies too, and it must come
        // back unchanged.
        const Color c{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), std::uint8_t(r ^ b)};
        const HSVColor hsv = ColorToHSVColor(c);
        ASSERT_LE(hsv.hue, 360);
        ASSERT_LE(hsv.saturation, 100);
        ASSERT_LE(hsv.value, 100);
        const Color back = ColorFromHSVColor(hsv);
        ASSERT_EQ(back.a, c.a);
        worst = std::max({worst, std::abs(back.r - r), std::abs(back.g - g), std::abs(back.b - b)});
        // worst holds the largest channel error so far; the first triple that pushes it past 3
        // stops the test and is printed.
        if (worst > 3) FAIL() << r << "," << g << "," << b << " came back as " << int(back.r) << "," << int(back.g) << "," << int(back.b);
      }
    }
  }
}

TEST(Color, HsvKnownValues) {
  struct Case {
    Color rgb;
    HSVColor hsv;
  };
  for (const Case& c : {
           // Black and greys give hue and saturation 0, black's value is 0, and alpha (9 here)
           // passes through unchanged.
           Case{{0, 0, 0, 9}, {0, 0, 0, 9}},
           Case{{255, 255, 255, 255}, {0, 0, 100, 255}},
           Case{{128, 128, 128, 255}, {0, 0, 50, 255}},
           Case{{255, 0, 0, 255}, {0, 100, 100, 255}},
           Case{{0, 255, 0, 255}, {120, 100, 100, 255}},
           Case{{0, 0, 255, 255}, {240, 100, 100, 255}},
           Case{{255, 255, 0, 255}, {60, 100, 100, 255}},
           Case{{255, 0, 1, 255}, {0, 100, 100, 255}},    // −0.24° rounds to 0
           Case{{255, 0, 3, 255}, {359, 100, 100, 255}},  // −0.71° rounds to 359
       }) {
    EXPECT_EQ(ColorToHSVColor(c.rgb), c.hsv) << c.rgb.word();
  }
  // Hue 360 is hue 0; out-of-range saturation and value are clamped.
  EXPECT_EQ(ColorFromHSVColor({360, 100, 100, 7}), ColorFromHSVColor({0, 100, 100, 7}));
  // For hue 0 at full saturation, channel(5) has k = 5, and min(5, −1) clamps to 0, giving 255.
  // Channels 3 and 1 get f = 1 and give 0, so the result is pure red.
  EXPECT_EQ(ColorFromHSVColor({0, 100, 100, 7}), (Color{255, 0, 0, 7}));
  EXPECT_EQ(ColorFromHSVColor({200, 250, 250, 1}), ColorFromHSVColor({200, 100, 100, 1}));
}

TEST(Color, PlatformColorRoundTripIsExact) {
  for (int v = 0; v < 256; ++v) {
    const auto u = std::uint8_t(v);
    const Color c{u, std::uint8_t(255 - v), u, std::uint8_t(v / 2)};
    EXPECT_EQ(ColorFromCGColor(CGColorCreateWithVLColor(c)), c);
    EXPECT_EQ(ColorFromCGColor(ColorToUIColor(c)), c);
  }
  EXPECT_EQ(CGColorCreateWithVLColor({255, 0, 51, 255}), (PlatformColor{1.0, 0.0, 0.2, 1.0}));
  // −1 and NaN give 0, 2 gives 255, and 0.5 · 255 = 127.5 rounds to 128.
  EXPECT_EQ(ColorFromCGColor({-1.0, 2.0, std::nan(""), 0.5}), (Color{0, 255, 0, 128}));
}

TEST(Values, RectIntersectAndUnite) {
  const Rect a{{0, 0}, {10, 10}}, b{{5, 5}, {10, 10}}, far{{20, 20}, {1, 1}};
  // [0,10) and [5,15) overlap in [5,10) on each axis.
  EXPECT_EQ(a.intersect(b), (Rect{{5, 5}, {5, 5}}));
  EXPECT_TRUE(a.intersect(far).isEmpty());
  EXPECT_EQ(a.unite(b), (Rect{{0, 0}, {15, 15}}));
  EXPECT_EQ(a.unite(Rect{}), a);
  EXPECT_TRUE((Rect{{0, 0}, {0, 5}}).isEmpty());
}

TEST(Values, BoxedValuesAnswerOnlyTheirType) {
  EXPECT_EQ(veltoRectValue(valueWithRect({{1, 2}, {3, 4}})), (Rect{{1, 2}, {3, 4}}));
  EXPECT_EQ(veltoSizeValue(valueWithSize({3, 4})), (Size{3, 4}));
  EXPECT_FALSE(veltoRectValue(valueWithSize({3, 4})));
  EXPECT_FALSE(veltoSizeValue(std::any{}));
}

TEST(Values, IndexSetIsSortedAndUnique) {
  IndexSet set{5, 1, 3, 1};
  EXPECT_EQ(set.indices(), (std::vector<std::int64_t>{1, 3, 5}));
  EXPECT_TRUE(set.contains(3));
  EXPECT_FALSE(set.contains(2));
}

TEST(Values, AlertHandlerLastOneWins) {
  std::string first, second;
  RegisterAlertHandler([&](std::string title, std::string) { first = title; });
  RegisterAlertHandler([&](std::string title, std::string message) { second = title + "|" + message; });
  detail::reportOutOfMemory();
  EXPECT_EQ(first, "");
  EXPECT_EQ(second, "Not Enough Memory|There is not enough memory to complete this operation.");
  // Both lambdas capture locals by reference, so null is registered before those locals go out of
  // scope.
  RegisterAlertHandler(nullptr);
}

TEST(Values, ByteCountsRefuseOverflow) {
  EXPECT_EQ(rgbaByteCount(3, 5), 60u);
  EXPECT_FALSE(rgbaByteCount(-1, 5));
  // 2^40 · 2^40 is 2^80, beyond 64 bits, so the count is refused instead of wrapping.
  EXPECT_FALSE(rgbaByteCount(std::int64_t{1} << 40, std::int64_t{1} << 40));
}

}  // namespace
}  // namespace vl
