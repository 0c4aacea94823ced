/*
 * Checks the stroke shape routines by turning their spans into a text picture of '#' and '.' rows
 * and comparing it with the expected rows. The spans come from thickLine, rectangleShape over
 * rectBetween, and ellipseShape. picture passes them through clip, with an optional selection,
 * before marking pixels, so each case also checks clipping to the canvas and to the selection. The
 * last test drives CoverageMask directly: add reports only the parts of a run that were not
 * already marked.
 */
#include "tessellum/core/tools/stroke_geometry.h"

#include <gtest/gtest.h>

#include <string>

namespace vl::stroke {
namespace {

// The spans as rows of '#' and '.', `size` wide and high; spans are clipped first.
std::string picture(const std::vector<Span>& spans, Size size, const SelectionMask* selection = nullptr) {
  // Each row is `width` characters plus a newline, so the row stride is width + 1; an 8 × 8
  // picture has 72 characters.
  std::string rows(std::size_t(size.height) * std::size_t(size.width + 1), '.');
  // Puts the newline at column `width` of every row, so the text matches what lines() builds.
  for (std::int32_t y = 0; y < size.height; ++y) rows[std::size_t(y) * std::size_t(size.width + 1) + std::size_t(size.width)] = '\n';
  // The index arithmetic depends on clip keeping every span inside `size`; unclipped spans could
  // write past the buffer.
  for (const Span& s : clip(spans, size, selection)) {
    for (std::int32_t x = s.x0; x < s.x1; ++x) rows[std::size_t(s.y) * std::size_t(size.width + 1) + std::size_t(x)] = '#';
  }
  return rows;
}

// Joins the rows with a newline after each one, the same layout picture produces.
std::string lines(std::initializer_list<const char*> rows) {
  std::string out;
  for (const char* r : rows) out += std::string(r) + "\n";
  return out;
}

constexpr Size k8{8, 8};

// A click has the same start and end point. Odd thicknesses centre on (3,3): thickness 3 covers
// columns and rows 2..4. Even thicknesses put the click at the upper-left of the middle: thickness
// 2 covers 3..4, and thickness 4 covers rows 2..5.
TEST(StrokeGeometry, ClickWithEachThickness) {
  struct Case {
    std::int32_t thickness;
    std::string expected;
  };
  const Case cases[] = {
      {1, lines({"........", "........", "........", "...#....", "........", "........", "........", "........"})},
      {2, lines({"........", "........", "........", "...##...", "...##...", "........", "........", "........"})},
      {3, lines({"........", "........", "..###...", "..###...", "..###...", "........", "........", "........"})},
      {4, lines({"........", "........", "...##...", "..####..", "..####..", "...##...", "........", "........"})},
      {5, lines({"........", "..###...", ".#####..", ".#####..", ".#####..", "..###...", "........", "........"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture(thickLine({3, 3}, {3, 3}, c.thickness), k8), c.expected) << "thickness " << c.thickness;
  }
}

// Each line appears in both directions with the same expected picture, so the pixels must not
// depend on which end is the start.
TEST(StrokeGeometry, LinesInAllEightOctants) {
  struct Case {
    Point from, to;
    std::int32_t thickness;
    std::string expected;
  };
  const Case cases[] = {
      // Shallow and steep, each way round, thickness 1: Bresenham's pixels.
      {{1, 2}, {6, 4}, 1, lines({"........", "........", ".##.....", "...##...", ".....##.", "........", "........", "........"})},
      {{6, 4}, {1, 2}, 1, lines({"........", "........", ".##.....", "...##...", ".....##.", "........", "........", "........"})},
      {{1, 4}, {6, 2}, 1, lines({"........", "........", ".....##.", "...##...", ".##.....", "........", "........", "........"})},
      {{6, 2}, {1, 4}, 1, lines({"........", "........", ".....##.", "...##...", ".##.....", "........", "........", "........"})},
      {{2, 1}, {4, 6}, 1, lines({"........", "..#.....", "..#.....", "...#....", "...#....", "....#...", "....#...", "........"})},
      {{4, 6}, {2, 1}, 1, lines({"........", "..#.....", "..#.....", "...#....", "...#....", "....#...", "....#...", "........"})},
      {{4, 1}, {2, 6}, 1, lines({"........", "....#...", "....#...", "...#....", "...#....", "..#.....", "..#.....", "........"})},
      {{2, 6}, {4, 1}, 1, lines({"........", "....#...", "....#...", "...#....", "...#....", "..#.....", "..#.....", "........"})},
      // Thickness 3: the union of 3 × 3 stamps, one run per row.
      {{1, 1}, {6, 3}, 3, lines({"####....", "######..", "########", "..######", "....####", "........", "........", "........"})},
      {{6, 6}, {2, 1}, 3, lines({".###....", ".####...", ".#####..", "..####..", "...####.", "...#####", "....####", ".....###"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture(thickLine(c.from, c.to, c.thickness), k8), c.expected)
        << "(" << c.from.x << "," << c.from.y << ")→(" << c.to.x << "," << c.to.y << ") thickness " << c.thickness;
  }
}

// From (5,6) to (12,6) at thickness 3 covers rows 5..7 and starts at column 4; everything past
// column 7 is cut off.
TEST(StrokeGeometry, StrokesLeavingTheCanvasAndFarPointsAreClipped) {
  EXPECT_EQ(picture(thickLine({5, 6}, {12, 6}, 3), k8),
            lines({"........", "........", "........", "........", "........", "....####", "....####", "....####"}));
  // A point two billion pixels away costs a bounded segment and still crosses the canvas.
  const auto far = thickLine({-2000000000, 3}, {2000000000, 3}, 1);
  // Fewer than four spans for a one-pixel line four billion pixels long shows the segment is cut
  // to a bounded length before it is rasterised, not walked pixel by pixel.
  EXPECT_LT(far.size(), 4u);
  EXPECT_EQ(picture(far, k8), lines({"........", "........", "........", "########", "........", "........", "........", "........"}));
  // A vertical line at x = -2000000000 never reaches the canvas, so even at thickness 5 no spans
  // are produced.
  EXPECT_TRUE(thickLine({-2000000000, -2000000000}, {-2000000000, 2000000000}, 5).empty());
}

TEST(StrokeGeometry, SelectionClipsToSelectedPixels) {
  // An L: the left two columns and the bottom two rows.
  std::vector<std::uint8_t> values(64, 0);
  for (int y = 0; y < 8; ++y) {
    // 255 marks a selected pixel and 0 an unselected one: columns 0..1 and rows 6..7 are selected.
    for (int x = 0; x < 8; ++x) values[std::size_t(y * 8 + x)] = (x < 2 || y >= 6) ? 255 : 0;
  }
  auto selection = SelectionMask::fromValues(k8, values);
  // fromValues returns a pointer-like result, so a null one stops the test before get() is used.
  ASSERT_TRUE(selection);
  EXPECT_EQ(picture(thickLine({0, 0}, {7, 7}, 3), k8, selection.get()),
            lines({"##......", "##......", "##......", ".#......", "........", "........", "....####", ".....###"}));
}

// rectBetween includes both corner points: (1,2)-(6,2) covers columns 1..6 in a single row. With
// border 2 on the 6 × 5 box, only columns 3..4 of row 3 stay empty. Border 3 is more than half the
// height of 5, so the box fills.
TEST(StrokeGeometry, Rectangles) {
  struct Case {
    Point a, b;
    std::int32_t border;
    bool filled;
    std::string expected;
  };
  const Case cases[] = {
      {{3, 3}, {3, 3}, 1, false, lines({"........", "........", "........", "...#....", "........", "........", "........", "........"})},
      {{1, 2}, {6, 2}, 1, false, lines({"........", "........", ".######.", "........", "........", "........", "........", "........"})},
      {{2, 6}, {2, 1}, 1, false, lines({"........", "..#.....", "..#.....", "..#.....", "..#.....", "..#.....", "..#.....", "........"})},
      // Dragged back past the down point: normalised.
      {{6, 5}, {1, 1}, 1, false, lines({"........", ".######.", ".#....#.", ".#....#.", ".#....#.", ".######.", "........", "........"})},
      {{1, 1}, {6, 5}, 2, false, lines({"........", ".######.", ".######.", ".##..##.", ".######.", ".######.", "........", "........"})},
      // A border wider than half the rectangle fills it.
      {{1, 1}, {6, 5}, 3, false, lines({"........", ".######.", ".######.", ".######.", ".######.", ".######.", "........", "........"})},
      {{1, 1}, {6, 5}, 1, true, lines({"........", ".######.", ".######.", ".######.", ".######.", ".######.", "........", "........"})},
  };
  for (const Case& c : cases) {
    // The canvas height k8.height is passed to rectangleShape as an argument of its own.
    EXPECT_EQ(picture(rectangleShape(rectBetween(c.a, c.b), c.border, c.filled, k8.height), k8), c.expected)
        << "border " << c.border;
  }
}

// Each Rect is an origin and a size: {{1,1},{5,3}} covers columns 1..5 and rows 1..3.
TEST(StrokeGeometry, Ellipses) {
  struct Case {
    Rect rect;
    std::int32_t border;
    bool filled;
    std::string expected;
  };
  const Case cases[] = {
      {{{1, 1}, {5, 3}}, 1, false, lines({"........", "..###...", ".#...#..", "..###...", "........", "........", "........", "........"})},
      {{{1, 1}, {5, 3}}, 2, false, lines({"........", "..###...", ".#####..", "..###...", "........", "........", "........", "........"})},
      {{{0, 0}, {8, 8}}, 1, false, lines({"..####..", ".#....#.", "#......#", "#......#", "#......#", "#......#", ".#....#.", "..####.."})},
      {{{0, 0}, {8, 8}}, 2, false, lines({"..####..", ".######.", "###..###", "##....##", "##....##", "###..###", ".######.", "..####.."})},
      {{{0, 0}, {8, 8}}, 1, true, lines({"..####..", ".######.", "########", "########", "########", "########", ".######.", "..####.."})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture(ellipseShape(c.rect, c.border, c.filled, k8.height), k8), c.expected)
        << c.rect.size.width << "x" << c.rect.size.height << " border " << c.border;
  }
}

TEST(StrokeGeometry, CoverageMaskReportsOnlyFreshRuns) {
  // A mask 100 wide and 10 high.
  CoverageMask mask({100, 10});
  std::vector<Span> fresh;
  // Spans are written as {y, x0, x1}. This first run is [10,20) on row 2 and is reported whole as
  // fresh[0].
  mask.add({2, 10, 20}, &fresh);
  mask.add({2, 5, 80}, &fresh);  // crosses a tile edge, around the marked run
  // The second add reports only [5,10) and [20,80), skipping the [10,20) already marked, which
  // makes three fresh runs in total.
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_EQ((std::vector<std::int32_t>{fresh[1].x0, fresh[1].x1, fresh[2].x0, fresh[2].x1}),
            (std::vector<std::int32_t>{5, 10, 20, 80}));
  EXPECT_TRUE(mask.contains(70, 2));
  // x1 is exclusive, so column 80 is not covered.
  EXPECT_FALSE(mask.contains(80, 2));
  // The bounds are the union of both runs: from x 5 to 80 on row 2 alone.
  EXPECT_EQ(mask.bounds(), (Rect{{5, 2}, {75, 1}}));
}

}  // namespace
}  // namespace vl::stroke
