/*
 * Checks fill::findRegion against a breadth-first walk that visits one pixel at a time. The shapes
 * stress word and tile edges, turning corridors, tolerance, transparent pixels and selections.
 * Each case builds one packed image and a tile table of the same pixels. It runs both contiguous
 * and global fills on both sources, then compares per-pixel membership, per-tile counts and bounds
 * with the walk's answer. A second test checks that seeds outside the picture or the selection are
 * refused, and that a one-pixel selection gives a 1 × 1 region.
 */
#include "tessellum/core/tools/flood_fill.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <random>
#include <string>

namespace vl {
namespace {

using Shape = std::function<Color(std::int32_t x, std::int32_t y)>;

// Opaque colours: walls are black and open pixels white.
constexpr Color kWhite{255, 255, 255, 255};
constexpr Color kBlack{0, 0, 0, 255};

Color wallIf(bool wall) { return wall ? kBlack : kWhite; }

// The bytes are packed at width × 4 per row, the layout that colorAt in referenceFill assumes.
std::shared_ptr<const Image> fillImageOf(Size size, const Shape& shape) {
  Data bytes(std::size_t(size.width) * std::size_t(size.height) * 4);
  for (std::int32_t y = 0; y < size.height; ++y) {
    for (std::int32_t x = 0; x < size.width; ++x) {
      const Color c = shape(x, y);
      std::uint8_t* p = bytes.data() + (std::size_t(y) * std::size_t(size.width) + std::size_t(x)) * 4;
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  }
  return Image::create(size, std::move(bytes));
}

// The plainest fill there is: a breadth-first walk over single pixels.
std::vector<bool> referenceFill(const Image& image, Point seed, const fill::Options& options,
                                const SelectionMask* selection) {
  const Size size = image.size();
  std::vector<bool> in(std::size_t(size.width) * std::size_t(size.height), false);
  // The image is indexed as packed rows, which holds for images built by fillImageOf.
  const auto colorAt = [&](std::int32_t x, std::int32_t y) {
    const std::uint8_t* p = image.bytes() + (std::size_t(y) * std::size_t(size.width) + std::size_t(x)) * 4;
    // Transparent pixels are one colour whatever their colour bytes.
    return p[3] == 0 ? Color{0, 0, 0, 0} : Color{p[0], p[1], p[2], p[3]};
  };
  if (seed.x < 0 || seed.y < 0 || seed.x >= size.width || seed.y >= size.height) return in;
  // A seed on an unselected pixel gives an all-false answer, matching findRegion's empty region.
  if (selection && selection->value(seed.x, seed.y) == 0) return in;
  const Color s = colorAt(seed.x, seed.y);
  const auto matches = [&](std::int32_t x, std::int32_t y) {
    if (selection && selection->value(x, y) == 0) return false;
    const Color c = colorAt(x, y);
    // Each channel is compared against the seed colour separately. All four must be within
    // tolerance, so tolerance 255 matches every pixel.
    return std::abs(c.r - s.r) <= options.tolerance && std::abs(c.g - s.g) <= options.tolerance &&
           std::abs(c.b - s.b) <= options.tolerance && std::abs(c.a - s.a) <= options.tolerance;
  };
  const auto index = [&](std::int32_t x, std::int32_t y) { return std::size_t(y) * std::size_t(size.width) + std::size_t(x); };
  if (!options.contiguous) {
    for (std::int32_t y = 0; y < size.height; ++y) {
      for (std::int32_t x = 0; x < size.width; ++x) in[index(x, y)] = matches(x, y);
    }
    return in;
  }
  std::deque<Point> queue{seed};
  // The seed is set before the walk. It always matches itself and was checked against the
  // selection above, so it is always in.
  in[index(seed.x, seed.y)] = true;
  while (!queue.empty()) {
    const Point p = queue.front();
    queue.pop_front();
    // Only the four edge neighbours are visited, never diagonals; the checkerboard case depends on
    // this.
    for (const Point n : {Point{p.x - 1, p.y}, Point{p.x + 1, p.y}, Point{p.x, p.y - 1}, Point{p.x, p.y + 1}}) {
      if (n.x < 0 || n.y < 0 || n.x >= size.width || n.y >= size.height || in[index(n.x, n.y)] || !matches(n.x, n.y)) {
        continue;
      }
      in[index(n.x, n.y)] = true;
      queue.push_back(n);
    }
  }
  return in;
}

// A square spiral corridor one pixel wide: the fill turns back on itself at every corner.
bool spiralWall(std::int32_t x, std::int32_t y, std::int32_t side) {
  // ring is the distance to the nearest border. With side 97, (1, 0) is on ring 0, and the even
  // rings are walls.
  const std::int32_t ring = std::min({x, y, side - 1 - x, side - 1 - y});
  if (ring % 2 == 1) return false;
  // Each wall ring has one gap, on alternate sides, so the corridor runs from ring to ring.
  const std::int32_t gap = (ring / 2) % 2 == 0 ? ring + 1 : side - 2 - ring;
  // The opening sits in the ring's top row and is left only while the ring is wider than one
  // pixel. The seed (1, 0) in the spiral case is ring 0's opening.
  return !(y == ring && x == gap && ring + 1 < side - 1 - ring);
}

// Mixes the two coordinates into well-scattered bits, so the maze, noise and selection shapes are
// the same on every run.
std::uint32_t hash(std::int32_t x, std::int32_t y) {
  std::uint32_t h = std::uint32_t(x) * 0x9e3779b1u ^ std::uint32_t(y) * 0x85ebca77u;
  h ^= h >> 15;
  h *= 0xc2b2ae3du;
  return h ^ (h >> 13);
}

struct Case {
  const char* what;
  Size size;
  Shape shape;
  Point seed;
  std::int32_t tolerance = 0;
  // The value returned here becomes the selection mask value; 0 is unselected.
  std::function<std::uint8_t(std::int32_t, std::int32_t)> selected;  // empty: no selection
};

TEST(FloodFill, RegionEqualsAPixelByPixelFillOnTrickyShapes) {
  // Sizes such as 131, 257 and 129 are not multiples of 64, so the edge tiles are partial. Seeds
  // such as x = 64 and y = 64 sit on tile boundaries.
  const Case cases[] = {
      {"open, odd size", {131, 67}, [](auto, auto) { return kWhite; }, {7, 66}},
      {"one row across many words", {300, 1}, [](auto x, auto) { return wallIf(x == 128); }, {299, 0}},
      {"one column", {1, 300}, [](auto, auto y) { return wallIf(y == 64); }, {0, 3}},
      {"spiral", {97, 97}, [](auto x, auto y) { return wallIf(spiralWall(x, y, 97)); }, {1, 0}},
      {"comb opening downwards, seeded in a tooth",
       {150, 70},
       [](auto x, auto y) { return wallIf(y > 2 && y < 69 && x % 4 == 0); },
       {2, 60}},
      {"overhangs: runs that reach back past their parent",
       {140, 80},
       [](auto x, auto y) { return wallIf((y % 6 == 3 && x % 50 != 25) || (x % 50 == 10 && y % 12 < 9)); },
       {25, 40}},
      {"checkerboard: no diagonal steps", {130, 65}, [](auto x, auto y) { return wallIf((x + y) % 2); }, {64, 0}},
      {"maze with gaps",
       {200, 137},
       [](auto x, auto y) { return wallIf((x % 8 == 0 || y % 8 == 0) && hash(x, y) % 5 != 0); },
       {101, 69}},
      {"noise at the percolation threshold",
       {192, 192},
       [](auto x, auto y) { return wallIf(hash(x, y) % 1000 < 407); },
       {96, 96}},
      {"walls on the tile and word edges",
       {257, 130},
       [](auto x, auto y) { return wallIf((x % 64 == 63 || x % 64 == 0) && y % 64 != 10); },
       {70, 70}},
      {"transparent pixels of many colour bytes",
       {100, 70},
       [](auto x, auto y) {
         // Every seventh column is a black wall. The other pixels are transparent with varying
         // colour bytes, which must all compare as one colour, so the fill spreads across them.
         return x % 7 == 3 ? kBlack : Color{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y), 0};
       },
       {1, 1}},
      {"tolerance over a gradient",
       {130, 66},
       [](auto x, auto y) { return Color{std::uint8_t(x * 2), std::uint8_t(y), 40, 255}; },
       {64, 30},
       12},
      {"tolerance 255 takes everything", {70, 70}, [](auto x, auto y) { return wallIf((x ^ y) & 1); }, {3, 3}, 255},
      {"selection splits the open area",
       {160, 100},
       [](auto, auto) { return kWhite; },
       {5, 5},
       0,
       [](auto x, auto y) { return std::uint8_t(x == 80 || (y == 50 && x > 100) ? 0 : 1 + (x % 3)); }},
      {"selection of scattered pixels",
       {130, 130},
       [](auto x, auto y) { return wallIf(hash(y, x) % 9 == 0); },
       {67, 64},
       0,
       [](auto x, auto y) { return std::uint8_t(hash(x + 7, y) % 4 == 0 ? 0 : 255); }},
      {"seed in the last pixel", {129, 65}, [](auto x, auto y) { return wallIf(x == y); }, {128, 64}},
  };
  for (const Case& c : cases) {
    const auto image = fillImageOf(c.size, c.shape);
    // Both sources describe the same pixels, so their regions must be identical.
    const auto table = TileTable::fromImage(*image);
    std::shared_ptr<const SelectionMask> selection;
    if (c.selected) {
      std::vector<std::uint8_t> values(std::size_t(c.size.width) * std::size_t(c.size.height));
      for (std::int32_t y = 0; y < c.size.height; ++y) {
        // The values are packed row-major at width per row.
        for (std::int32_t x = 0; x < c.size.width; ++x) values[std::size_t(y * c.size.width + x)] = c.selected(x, y);
      }
      selection = SelectionMask::fromValues(c.size, values);
    }
    // Each case runs four times: contiguous and global, each on tiles and on the flat picture.
    for (const bool contiguous : {true, false}) {
      const fill::Options options{c.tolerance, contiguous};
      const std::vector<bool> expected = referenceFill(*image, c.seed, options, selection.get());
      for (const bool tiled : {true, false}) {
        const std::string what = std::string(c.what) + (contiguous ? ", contiguous" : ", global") +
                                 (tiled ? ", tiles" : ", flat picture");
        const fill::Region region = tiled ? fill::findRegion(*table, c.seed, options, selection.get())
                                          : fill::findRegion(*image, c.seed, options, selection.get());
        ASSERT_TRUE(region) << what << ": the seed must be a selected pixel";
        // differing counts the pixels where contains() disagrees with the reference.
        std::int64_t minX = c.size.width, minY = c.size.height, maxX = -1, maxY = -1, differing = 0;
        std::vector<std::uint32_t> counts(region.tileCounts.size(), 0);
        for (std::int32_t y = 0; y < c.size.height; ++y) {
          for (std::int32_t x = 0; x < c.size.width; ++x) {
            const bool in = expected[std::size_t(y) * std::size_t(c.size.width) + std::size_t(x)];
            differing += region.contains(x, y) != in;
            if (!in) continue;
            minX = std::min<std::int64_t>(minX, x), maxX = std::max<std::int64_t>(maxX, x);
            minY = std::min<std::int64_t>(minY, y), maxY = std::max<std::int64_t>(maxY, y);
            // The expected tile index is row-major with region.tileColumns, the same layout
            // countInTile reads.
            ++counts[std::size_t(y / fill::Region::kTileSide) * std::size_t(region.tileColumns) +
                     std::size_t(x / fill::Region::kTileSide)];
          }
        }
        EXPECT_EQ(differing, 0) << what;
        // The whole vector must match, including zeros for tiles the fill never reached.
        EXPECT_EQ(region.tileCounts, counts) << what;
        ASSERT_GE(maxX, 0) << what << ": the seed itself is always in";
        // Bounds are inclusive of the extremes: a region spanning x = 3...5 has width 5 − 3 + 1 =
        // 3.
        EXPECT_EQ(region.bounds, (Rect{{std::int32_t(minX), std::int32_t(minY)},
                                       {std::int32_t(maxX - minX + 1), std::int32_t(maxY - minY + 1)}}))
            << what;
      }
    }
  }
}

TEST(FloodFill, RefusesASeedOutsideThePictureOrTheSelection) {
  const auto image = fillImageOf({70, 70}, [](auto, auto) { return kWhite; });
  // Only pixel (0, 0) is selected.
  std::vector<std::uint8_t> values(70 * 70, 0);
  values[0] = 255;
  const auto selection = SelectionMask::fromValues({70, 70}, values);
  // Each seed lies one pixel outside a different edge of the 70 × 70 picture.
  for (const Point seed : {Point{-1, 0}, Point{0, -1}, Point{70, 0}, Point{0, 70}}) {
    EXPECT_FALSE(fill::findRegion(*image, seed, {}, nullptr)) << seed.x << "," << seed.y;
  }
  // (1, 0) is inside the picture but unselected, so the region is empty.
  EXPECT_FALSE(fill::findRegion(*image, {1, 0}, {}, selection.get()));
  const fill::Region one = fill::findRegion(*image, {0, 0}, {}, selection.get());
  ASSERT_TRUE(one);
  // With one selected pixel, the fill can reach nothing else, so the bounds are 1 × 1 at the
  // origin.
  EXPECT_EQ(one.bounds, (Rect{{0, 0}, {1, 1}}));
  EXPECT_TRUE(one.contains(0, 0));
  EXPECT_FALSE(one.contains(1, 0));
}

}  // namespace
}  // namespace vl
