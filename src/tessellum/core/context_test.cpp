/*
 * Checks the Context rasteriser by drawing into small transparent images and comparing their
 * pixels. Most tests go through picture(), which turns alpha coverage into a text grid. The cases
 * cover nonzero-winding fills, span paths, transforms with clipping and a tile origin, stroking,
 * blend modes and global alpha, clip state across save and restore with pattern fills, and default
 * image interpolation.
 */
#include "tessellum/core/context.h"

#include <gtest/gtest.h>

#include "tessellum/core/testing/fixtures.h"

namespace vl {
namespace {

constexpr Color kRed{255, 0, 0, 255};
constexpr Color kNone{};

// Draws into a fresh transparent context and returns its pixels as a '#'/'.' picture.
std::string picture(Size size, const std::function<void(Context&)>& draw) {
  // Any nonzero alpha prints as '#', so partly covered pixels read as filled. Rows are joined top
  // to bottom, each ending in '\n'.
  auto image = CGImageCreateWithDrawingHandler(size, draw);
  std::string out;
  for (std::int32_t y = 0; y < size.height; ++y) {
    for (std::int32_t x = 0; x < size.width; ++x) out += image->pixel(x, y).a ? '#' : '.';
    out += '\n';
  }
  return out;
}

TEST(Context, NonzeroFillKeepsOverlapsAndHoles) {
  // Two overlapping squares of the same winding stay filled where they overlap; a reversed
  // inner square cuts a hole.
  const std::string overlap = picture({6, 4}, [](Context& c) {
    c.setFillColor(kRed);
    Path p;
    p.addRect({0, 0, 4, 4});
    // The second rect reaches x = 6, the picture's full width. Columns 2–3 have winding 2 and stay
    // filled under the nonzero rule.
    p.addRect({2, 0, 4, 4});
    c.fillPath(p);
  });
  EXPECT_EQ(overlap, "######\n######\n######\n######\n");
  const std::string hole = picture({5, 5}, [](Context& c) {
    c.setFillColor(kRed);
    Path p;
    p.addRect({0, 0, 5, 5});
    // The expected hole shows that this point order winds opposite to addRect. Inside it the
    // windings cancel to zero, leaving pixels 1..3 of rows 1..3 empty.
    p.addPolygon({{1, 1}, {1, 4}, {4, 4}, {4, 1}});
    c.fillPath(p);
  });
  EXPECT_EQ(hole, "#####\n#...#\n#...#\n#...#\n#####\n");
}

TEST(Context, SpansAreFilledPixelExact) {
  const std::string s = picture({5, 3}, [](Context& c) {
    c.setFillColor(kRed);
    // Each span is {row, start, end} with the end excluded: {0,1,3} fills columns 1 and 2, and the
    // empty span {2,2,2} draws nothing.
    c.fillPath(Path::fromSpans({{0, 1, 3}, {1, 0, 5}, {2, 4, 5}, {2, 2, 2}}));
  });
  EXPECT_EQ(s, ".##..\n#####\n....#\n");
}

TEST(Context, TransformClipAndOriginMoveDrawing) {
  // Scale 2, translate 1: the unit square (0,0)-(1,1) covers device (2..3, 2..3); the clip cuts
  // off column 3.
  EXPECT_EQ(picture({5, 4}, [](Context& c) {
              c.setFillColor(kRed);
              c.scale(2, 2);
              // Translate works in already scaled units, so the origin lands on device pixel 2,
              // not 1.
              c.translate(1, 1);
              c.clipToRect({0, 0, 0.75, 5});
              c.fillRect({0, 0, 1, 1});
            }),
            ".....\n.....\n..#..\n..#..\n");
  // A flip about the vertical axis.
  EXPECT_EQ(picture({4, 1}, [](Context& c) {
              c.setFillColor(kRed);
              c.translate(4, 0);
              // After the translate and flip, x maps to 4 − x, so the unit rect covers device
              // 3..4, the last column.
              c.scale(-1, 1);
              c.fillRect({0, 0, 1, 1});
            }),
            "...#\n");
  // A context over a tile at (64, 0) sees canvas coordinates.
  Data buffer(4 * 4 * 4, 0);
  // The 4×4 tile has 16 bytes per row and starts at canvas (64, 0). So canvas (65, 1) is local
  // pixel (1, 1), and its alpha byte is at (1·4+1)·4+3 = 23.
  Context tile(buffer.data(), {4, 4}, 16, Point{64, 0});
  tile.setFillColor(kRed);
  tile.fillRect({65, 1, 1, 1});
  EXPECT_EQ(buffer[(1 * 4 + 1) * 4 + 3], 255);
  // kRed has 255 in red and alpha only, so exactly one written pixel gives two 255 bytes.
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 255), 2);  // red and alpha of one pixel
}

TEST(Context, StrokeCoversEdgesWithSquareEnds) {
  EXPECT_EQ(picture({6, 6}, [](Context& c) {
              c.setStrokeColor(kRed);
              c.setLineWidth(1);
              Path p;
              // Edges on half coordinates with width 1 cover whole pixels 1..4. The filled corners
              // come from the square ends.
              p.addRect({1.5, 1.5, 3, 3});
              c.strokePath(p);
            }),
            "......\n.####.\n.#..#.\n.#..#.\n.####.\n......\n");
}

TEST(Context, BlendModesAndAlpha) {
  auto image = CGImageCreateWithDrawingHandler({3, 1}, [](Context& c) {
    c.setFillColor(kRed);
    c.fillRect({0, 0, 3, 1});
    c.setFillColor(Color{0, 0, 255, 128});
    // Blue at alpha 128 over opaque red: red keeps 255·127/255 = 127, blue adds 128, and alpha
    // stays 255.
    c.fillRect({0, 0, 1, 1});  // normal: blue over red
    c.setBlendMode(BlendMode::Copy);
    c.fillRect({1, 0, 1, 1});  // copy: replaces
    c.setBlendMode(BlendMode::Normal);
    // Back in Normal mode, clearRect still leaves all four channels zero, matching kNone.
    c.clearRect({2, 0, 1, 1});
  });
  EXPECT_EQ(image->pixel(0, 0), (Color{127, 0, 128, 255}));
  EXPECT_EQ(image->pixel(1, 0), (Color{0, 0, 255, 128}));
  EXPECT_EQ(image->pixel(2, 0), kNone);
  auto faded = CGImageCreateWithDrawingHandler({1, 1}, [](Context& c) {
    // Global alpha 0.5 scales red's alpha 255 to 128, and the colour channels stay 255.
    c.setAlpha(0.5);
    c.setFillColor(kRed);
    c.fillRect({0, 0, 1, 1});
  });
  EXPECT_EQ(faded->pixel(0, 0), (Color{255, 0, 0, 128}));
}

TEST(Context, SaveRestoreAndPatterns) {
  auto tile = testing::solidImage({2, 2}, kRed);
  Data bytes = tile->data();
  // Byte 3 is the alpha of pixel (0,0). Repeated from the origin, the tile leaves even columns of
  // even rows empty, giving ".#.#" on rows 0 and 2.
  bytes[3] = 0;  // top-left transparent
  tile = Image::create({2, 2}, bytes);
  EXPECT_EQ(picture({4, 3}, [&](Context& c) {
              // The clip is dropped by restoreGState. Without the restore, only pixel (0,0) could
              // be drawn, and it is transparent in the tile.
              c.saveGState();
              c.clipToRect({0, 0, 1, 1});
              c.restoreGState();
              c.fillPattern(*tile, {0, 0, 4, 3});
            }),
            ".#.#\n####\n.#.#\n");
}

TEST(Context, DefaultInterpolationBlendsNeighbours) {
  // Opaque black then opaque white. Nearest-neighbour scaling would give exactly 0 at x=1 and 255
  // at x=2, which the GT and LT checks reject.
  Data bytes = {0, 0, 0, 255, 255, 255, 255, 255};
  auto source = Image::create({2, 1}, bytes);
  auto image = CGImageCreateWithDrawingHandler({4, 1}, [&](Context& c) { c.drawImage(*source, {0, 0, 4, 1}); });
  EXPECT_EQ(image->pixel(0, 0).r, 0);
  EXPECT_GT(image->pixel(1, 0).r, 0);
  EXPECT_LT(image->pixel(2, 0).r, 255);
  EXPECT_EQ(image->pixel(3, 0).r, 255);
}

}  // namespace
}  // namespace vl
