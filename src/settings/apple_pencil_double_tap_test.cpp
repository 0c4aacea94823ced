/*
 * Checks that raw values past either end of the enum map to none, and that the case list runs 0 to
 * 4 with each raw value round-tripping.
 */
#include "settings/apple_pencil_double_tap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace velto {
namespace {

TEST(ApplePencilDoubleTap, RawValuesOutsideTheCasesGiveNone) {
  // Covers one past the end, one below zero and both int64 extremes.
  for (std::int64_t raw : {std::int64_t{5}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_FALSE(applePencilDoubleTapFromRaw(raw).has_value()) << raw;
  }
  const auto& cases = allApplePencilDoubleTapCases();
  ASSERT_EQ(cases.size(), 5u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(cases[i]), i);
    EXPECT_EQ(applePencilDoubleTapFromRaw(static_cast<std::int64_t>(i)), cases[i]);
  }
}

}  // namespace
}  // namespace velto
