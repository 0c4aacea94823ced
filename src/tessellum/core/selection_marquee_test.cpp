/*
 * Checks the marquee outline against hand-drawn selections. Small text pictures become canvases
 * with a selection mask. The resulting path is normalised so each polygon starts at its
 * top-left-most vertex, the polygons are sorted, and the result is compared with expected vertex
 * lists at scales 1 and 3. Further tests pin the empty result, the cache keyed by mask generation
 * and scale, and that drawing snapshots keep the mask they were taken with.
 */
#include "tessellum/core/selection_marquee.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tessellum/core/canvas.h"

namespace vl {
namespace {

// A canvas whose selection is drawn as text: '#' selected.
std::shared_ptr<Canvas> selected(const std::vector<std::string>& rows) {
  // The width comes from the first row, so every row must have the same length for the value count
  // to match and the mask to be made.
  const Size size{std::int32_t(rows[0].size()), std::int32_t(rows.size())};
  auto canvas = Canvas::initWithSize(size, Color{});
  std::vector<std::uint8_t> values;
  for (const auto& row : rows)
    for (char c : row) values.push_back(c == '#' ? 255 : 0);
  canvas->replaceSelectionMask(SelectionMask::fromValues(size, values));
  return canvas;
}

using Polygon = std::vector<PointD>;

// The polygon started at its smallest vertex, so comparisons do not depend on the start.
Polygon normalised(Polygon p) {
  // Orders by y, then x, so the start is the topmost vertex and, among those, the leftmost;
  // rotating keeps the winding, so orientation is still compared.
  const auto first = std::min_element(p.begin(), p.end(), [](PointD a, PointD b) {
    return a.y < b.y || (a.y == b.y && a.x < b.x);
  });
  std::rotate(p.begin(), first, p.end());
  return p;
}

std::vector<Polygon> polygonsOf(const Path& path) {
  std::vector<Polygon> out;
  for (const auto& p : path.polygons()) out.push_back(normalised(p));
  // Sorting by first vertex makes the comparison independent of the order in which the loops are
  // found.
  std::sort(out.begin(), out.end(), [](const Polygon& a, const Polygon& b) {
    return a[0].y < b[0].y || (a[0].y == b[0].y && a[0].x < b[0].x);
  });
  return out;
}

Polygon scaled(Polygon p, double s) {
  for (auto& v : p) v = PointD{v.x * s, v.y * s};
  return p;
}

TEST(SelectionMarquee, OutlinesAlongPixelEdges) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::vector<Polygon> expected;  // at scale 1, clockwise outer loops, holes the other way
  };
  // In the donut, the hole {1,1},{1,2},{2,2},{2,1} first steps down, opposite to the outer
  // square's first step east. The diagonal pair gives two separate squares meeting at (1,1), not
  // one figure-eight.
  const std::vector<Case> cases{
      {"single pixel", {"...", ".#.", "..."}, {{{1, 1}, {2, 1}, {2, 2}, {1, 2}}}},
      {"L shape", {"#..", "#..", "###"}, {{{0, 0}, {1, 0}, {1, 2}, {3, 2}, {3, 3}, {0, 3}}}},
      {"donut",
       {"###", "#.#", "###"},
       {{{0, 0}, {3, 0}, {3, 3}, {0, 3}}, {{1, 1}, {1, 2}, {2, 2}, {2, 1}}}},
      {"diagonal pixels", {"#.", ".#"}, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 1}, {2, 1}, {2, 2}, {1, 2}}}},
  };
  for (const Case& c : cases) {
    auto canvas = selected(c.rows);
    for (std::int32_t s : {1, 3}) {
      // A fresh marquee for each scale, so every call builds the outline instead of reading a
      // cache.
      SelectionMarquee marquee;
      std::vector<Polygon> expected;
      // At scale 3 the single pixel's square becomes (3,3),(6,3),(6,6),(3,6).
      for (const auto& p : c.expected) expected.push_back(normalised(scaled(p, s)));
      std::sort(expected.begin(), expected.end(), [](const Polygon& a, const Polygon& b) {
        return a[0].y < b[0].y || (a[0].y == b[0].y && a[0].x < b[0].x);
      });
      EXPECT_EQ(polygonsOf(marquee.pathWithScale(s, *canvas)), expected) << c.name << " at " << s;
    }
  }
}

TEST(SelectionMarquee, EmptyWithoutSelectionAndCachedPerGenerationAndScale) {
  auto canvas = Canvas::initWithSize({8, 8}, Color{});
  SelectionMarquee marquee;
  // With no mask at all, the path is empty.
  EXPECT_TRUE(marquee.pathWithScale(2, *canvas).isEmpty());
  canvas->replaceSelectionMask(SelectionMask::fromValues({8, 8}, std::vector<std::uint8_t>(64, 0)));
  // A mask of all zeros has no boundary edges, so the path is empty too.
  EXPECT_TRUE(marquee.pathWithScale(2, *canvas).isEmpty());

  std::vector<std::uint8_t> values(64, 0);
  // Index 9 in an 8-wide mask is pixel (1,1).
  values[9] = 1;
  canvas->replaceSelectionMask(SelectionMask::fromValues({8, 8}, values));
  const auto builds = marquee.buildCount();
  const Path first = marquee.pathWithScale(2, *canvas);
  EXPECT_EQ(marquee.buildCount(), builds + 1);
  EXPECT_EQ(marquee.pathWithScale(2, *canvas).polygons(), first.polygons());
  // Same generation and same scale: the cached path is returned without a build.
  EXPECT_EQ(marquee.buildCount(), builds + 1);  // reused
  (void)marquee.pathWithScale(3, *canvas);
  EXPECT_EQ(marquee.buildCount(), builds + 2);  // another scale
  // Index 10 is pixel (2,1), right of the first. The new mask has a new generation, so the cache
  // misses.
  values[10] = 1;
  canvas->replaceSelectionMask(SelectionMask::fromValues({8, 8}, values));
  const Path changed = marquee.pathWithScale(3, *canvas);
  EXPECT_EQ(marquee.buildCount(), builds + 3);  // the mask changed
  ASSERT_EQ(changed.polygons().size(), 1u);
  // The edge the two pixels share is no boundary, and the collinear top and bottom edges merge,
  // leaving four corners.
  EXPECT_EQ(changed.polygons()[0].size(), 4u);  // two pixels side by side: one rectangle
}

TEST(SelectionMarquee, SnapshotsCarryTheSelection) {
  auto canvas = selected({"#."});
  // The snapshot carries the mask that is current when it is taken.
  auto snapshot = canvas->canvasForDrawing();
  ASSERT_TRUE(snapshot->selectionMask());
  EXPECT_EQ(snapshot->selectionMask()->value(0, 0), 255);
  canvas->replaceSelectionMask(nullptr);
  EXPECT_TRUE(snapshot->selectionMask());  // the old snapshot keeps its mask
  EXPECT_FALSE(canvas->canvasForDrawing()->selectionMask());
}

}  // namespace
}  // namespace vl
