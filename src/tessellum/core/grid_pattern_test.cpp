/*
 * Tests the grid's pattern tile: which scales canDrawWithScale accepts, that
 * createPatternWithScale agrees with it, the exact pixels of a square tile, and that isometric
 * tiles meet their neighbours without broken lines.
 */
#include <gtest/gtest.h>

#include "tessellum/core/grid.h"
#include "tessellum/core/image.h"

namespace vl {
namespace {

TEST(GridPattern, CanDrawWithScale) {
  struct Case {
    Grid grid;
    std::int32_t scale;
    bool expected;
  };
  const Color c{0, 0, 0, 64};
  // Edge cases: a 1 × 1 unit at scale 3 has a short side of 3 < 4 and is refused, while at scale 4
  // it is accepted; 4096 × 4096 at scale 2 gives 8192 > 4096; a 1 × 8 unit at scale 3 fails on its
  // short side.
  for (const Case& k : {Case{Grid{}, 8, false}, Case{Grid::make(true, false, {1, 1}, c), 3, false},
                        Case{Grid::make(true, false, {1, 1}, c), 4, true}, Case{Grid::make(true, false, {8, 8}, c), 1, true},
                        Case{Grid::make(true, false, {4096, 4096}, c), 1, true},
                        Case{Grid::make(true, false, {4096, 4096}, c), 2, false},
                        Case{Grid::make(true, false, {2, 4096}, c), 2, false},
                        Case{Grid::make(true, false, {1, 8}, c), 3, false},
                        // Huge scales must not overflow into "fits".
                        Case{Grid::make(true, false, {4096, 4096}, c), 2147483647, false},
                        Case{Grid::make(true, true, {16, 8}, c), 0, false}}) {
    EXPECT_EQ(k.grid.canDrawWithScale(k.scale), k.expected)
        << k.grid.unitSize().width << "x" << k.grid.unitSize().height << " at " << k.scale;
    // A pattern exists exactly when canDrawWithScale says yes.
    EXPECT_EQ(bool(k.grid.createPatternWithScale(k.scale)), k.expected);
  }
}

TEST(GridPattern, SquareTileHasTopAndLeftLines) {
  const Color color{200, 10, 30, 99};
  auto tile = Grid::make(true, false, {2, 3}, color).createPatternWithScale(4);
  ASSERT_TRUE(tile);
  // A 2 × 3 unit at scale 4 gives an 8 × 12 tile.
  ASSERT_EQ(tile->size(), (Size{8, 12}));
  for (std::int32_t y = 0; y < 12; ++y) {
    for (std::int32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(tile->pixel(x, y), x == 0 || y == 0 ? color : Color{}) << x << "," << y;
    }
  }
}

TEST(GridPattern, IsometricTilesRepeatSeamlessly) {
  const Color color{0, 0, 0, 255};
  for (Size unit : {Size{16, 8}, Size{8, 8}, Size{4, 9}}) {
    auto tile = Grid::make(true, true, unit, color).createPatternWithScale(3);
    ASSERT_TRUE(tile);
    const std::int32_t w = tile->width(), h = tile->height();
    // Adding the side before the modulo wraps -1 to the far column or row, so neighbours across a
    // tile edge are read from the same tile as the next repeat would show them.
    const auto lit = [&](std::int32_t x, std::int32_t y) { return tile->pixel((x + w) % w, (y + h) % h).a != 0; };
    // Every lit pixel of the repeated pattern continues into a lit 8-neighbour in both
    // directions along its line, across the tile edges too: no broken lines, so the edges match.
    for (std::int32_t y = 0; y < h; ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        if (!lit(x, y)) continue;
        int neighbours = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) neighbours += (dx || dy) && lit(x + dx, y + dy);
        EXPECT_GE(neighbours, 2) << unit.width << "x" << unit.height << " at " << x << "," << y;
      }
    }
    // The lines meet the edges at their middles, where the neighbour tile continues them.
    EXPECT_TRUE(lit(w / 2, 0) || lit(w / 2 - 1, 0));
    EXPECT_TRUE(lit(0, h / 2) || lit(0, h / 2 - 1));
    EXPECT_TRUE(lit(w - 1, h / 2) || lit(w - 1, h / 2 - 1));
    EXPECT_TRUE(lit(w / 2, h - 1) || lit(w / 2 - 1, h - 1));
    // The diamond's corners sit at the edge middles, so the tile corner stays unlit.
    EXPECT_FALSE(lit(0, 0));
  }
}

}  // namespace
}  // namespace vl
