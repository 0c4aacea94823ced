/*
 * Tests for canvas construction and drawing: the size limits on canvases and cels, uniform fills,
 * bitmap import, compositing of visible layers by opacity, refusal of inconsistent layer records,
 * and the cached drawing snapshot under concurrent reads. Further cases cover the clamping of cel
 * durations and frame access on animations. A thumbnail helper fits the composite into a box and
 * draws it by nearest neighbour, and a test checks it pixel by pixel against the source. Each test
 * builds its own canvases, so none depends on another's order.
 */
#include "tessellum/core/canvas.h"

#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "tessellum/core/animation.h"
#include "tessellum/core/context.h"
#include "tessellum/core/testing/fixtures.h"

namespace vl {
namespace {

// Sides from 1 to 10240 are accepted on either axis. Zero, negative, 10241 and the int32 maximum
// are refused, and Cel::initWithSize follows the same limits.
TEST(Canvas, CreationRespectsTheSideLimits) {
  struct Case {
    Size size;
    bool ok;
  };
  for (const Case& c : {Case{{0, 5}, false}, Case{{5, 0}, false}, Case{{-1, 5}, false}, Case{{10241, 1}, false},
                        Case{{1, 10241}, false}, Case{{std::numeric_limits<std::int32_t>::max(), 2}, false},
                        Case{{1, 1}, true}, Case{{10240, 1}, true}, Case{{1, 10240}, true}}) {
    SCOPED_TRACE(::testing::Message() << c.size.width << "x" << c.size.height);
    auto canvas = Canvas::initWithSize(c.size, Color{1, 2, 3, 4});
    ASSERT_EQ(canvas != nullptr, c.ok);
    EXPECT_EQ(Cel::initWithSize(c.size, Color{}, 1) != nullptr, c.ok);
    if (!canvas) continue;
    EXPECT_EQ(canvas->size(), c.size);
    ASSERT_EQ(canvas->layers().size(), 1u);
    EXPECT_EQ(canvas->layers()[0]->name(), "Layer 1");
    EXPECT_EQ(canvas->activeLayer(), canvas->layers()[0]);
    EXPECT_EQ(canvas->indexOfActiveLayer(), 0);
    // The bottom-right pixel shows that the fill reaches the last, partial tile.
    EXPECT_EQ(canvas->activeLayer()->pixel(c.size.width - 1, c.size.height - 1), (Color{1, 2, 3, 4}));
    EXPECT_EQ(canvas->activeLayer()->canvas(), canvas);
  }
}

TEST(Canvas, UniformFillSharesOneTileAndTransparencyStoresNone) {
  auto filled = Canvas::initWithSize({300, 200}, Color{9, 9, 9, 255});
  const auto& tiles = filled->activeLayer()->tiles()->tiles();
  // With 64-pixel tiles, 300 × 200 needs ceil(300/64) = 5 columns by ceil(200/64) = 4 rows, so 20
  // tile slots.
  ASSERT_EQ(tiles.size(), 5u * 4u);
  for (const auto& t : tiles) EXPECT_EQ(t, tiles[0]);
  auto clear = Canvas::initWithSize({300, 200}, Color{9, 9, 9, 0});
  for (const auto& t : clear->activeLayer()->tiles()->tiles()) EXPECT_EQ(t, nullptr);
}

TEST(Canvas, BitmapImageKeepsEveryPixel) {
  auto image = testing::patternImage({130, 70}, 3);
  auto canvas = Canvas::initWithBitmapImage(*image);
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->size(), (Size{130, 70}));
  for (std::int32_t y = 0; y < 70; ++y) {
    // ASSERT stops at the first mismatching pixel instead of reporting all 9100.
    for (std::int32_t x = 0; x < 130; ++x) ASSERT_EQ(canvas->activeLayer()->pixel(x, y), image->pixel(x, y));
  }
  // Drawn back unchanged: one opaque-or-not layer over transparency is a copy.
  EXPECT_EQ(canvas->createImageRep()->data(), image->data());
}

TEST(Canvas, ImageRepShowsVisibilityAndOpacity) {
  const Size size{2, 1};
  auto red = TileTable::filled(size, Color{255, 0, 0, 255});
  auto blue = TileTable::filled(size, Color{0, 0, 255, 255});
  // Red at full opacity, blue at half above it, and a hidden red layer on top that must be
  // ignored. Half blue over red gives about 127 red and 128 blue, while counting the hidden layer
  // would give pure red.
  auto canvas = Canvas::initWithLayers(
      size, {{{"bottom", true, 100, 0}, red}, {{"half", true, 50, 0}, blue}, {{"hidden", false, 100, 0}, red}}, 0);
  ASSERT_TRUE(canvas);
  const Color got = canvas->createImageRep()->pixel(1, 0);
  EXPECT_EQ(got.a, 255);
  // The tolerance of one allows either rounding of 255 × 0.5.
  EXPECT_NEAR(got.r, 127, 1);
  EXPECT_NEAR(got.b, 128, 1);
  EXPECT_EQ(got.g, 0);

  // Half-opaque blue alone over transparency keeps its colour and halves its alpha.
  auto alone = Canvas::initWithLayers(size, {{{"", true, 50, 0}, blue}}, 0);
  EXPECT_EQ(alone->createImageRep()->pixel(0, 0), (Color{0, 0, 255, 128}));
}

TEST(Canvas, InitWithLayersRefusesInconsistentParts) {
  auto t = TileTable::create({4, 4});
  // Refused: no layers, an active index outside 0…count−1, a table whose size differs from the
  // canvas, and a null table. A NaN opacity is not refused but replaced by 100.
  EXPECT_FALSE(Canvas::initWithLayers({4, 4}, {}, 0));
  EXPECT_FALSE(Canvas::initWithLayers({4, 4}, {{{}, t}}, 1));
  EXPECT_FALSE(Canvas::initWithLayers({4, 4}, {{{}, t}}, -1));
  EXPECT_FALSE(Canvas::initWithLayers({4, 5}, {{{}, t}}, 0));
  EXPECT_FALSE(Canvas::initWithLayers({4, 4}, {{{}, nullptr}}, 0));
  auto nan = Canvas::initWithLayers({4, 4}, {{{"", true, std::nan(""), 0}, t}}, 0);
  EXPECT_EQ(nan->activeLayer()->opacity(), 100.0);
}

TEST(Canvas, SnapshotIsCachedAndSharesTiles) {
  auto canvas = testing::threeLayerCanvas({100, 100});
  // canvasForDrawing caches one snapshot: repeated calls return the same pointer until the canvas
  // notes a change, and a snapshot returns itself.
  auto first = canvas->canvasForDrawing();
  EXPECT_EQ(canvas->canvasForDrawing(), first);
  EXPECT_TRUE(first->isSnapshot());
  EXPECT_EQ(first->canvasForDrawing(), first);
  const auto live = canvas->layers(), snap = first->layers();
  ASSERT_EQ(snap.size(), live.size());
  for (std::size_t i = 0; i < live.size(); ++i) {
    // The snapshot has new layer objects over the same tile tables, so it costs no pixel copy.
    EXPECT_NE(snap[i], live[i]);
    EXPECT_EQ(snap[i]->tiles(), live[i]->tiles());  // no pixel copy
    EXPECT_EQ(snap[i]->properties(), live[i]->properties());
  }
  EXPECT_EQ(first->indexOfActiveLayer(), 1);
  {
    // noteChangedLocked expects the structure mutex held exclusively. It drops the cached
    // snapshot, so the next call builds a new one.
    std::unique_lock lock(canvas->structureMutex());
    canvas->noteChangedLocked();
  }
  EXPECT_NE(canvas->canvasForDrawing(), first);
}

// Four threads ask for the first snapshot at once, and the test expects all four to receive the
// same object.
TEST(Canvas, ConcurrentSnapshotsAgree) {
  auto canvas = testing::threeLayerCanvas({64, 64});
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<const Canvas>> seen(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { seen[i] = canvas->canvasForDrawing(); });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(Cel, DurationIsClamped) {
  struct Case {
    double given, expected;
  };
  auto canvas = Canvas::initWithSize({1, 1}, Color{});
  // Durations are clamped into 0.001…100. NaN becomes 1.0, and negative infinity becomes the lower
  // bound.
  for (const Case& c : {Case{0, 0.001}, Case{-1, 0.001}, Case{std::nan(""), 1.0}, Case{1e9, 100},
                        Case{-std::numeric_limits<double>::infinity(), 0.001}, Case{0.25, 0.25}}) {
    auto cel = Cel::initWithCanvas(canvas, c.given);
    EXPECT_EQ(cel->duration(), c.expected) << c.given;
    EXPECT_EQ(cel->canvas(), canvas);  // the canvas itself, not a copy
    EXPECT_FALSE(cel->isSkipped());
  }
  // A null canvas gives no cel.
  EXPECT_FALSE(Cel::initWithCanvas(nullptr, 1));
}

TEST(Animation, ReadsFramesInOrder) {
  // An empty animation reports no frames, a zero size and looping.
  auto empty = Animation::initWithFrames({});
  EXPECT_EQ(empty->countOfFrames(), 0);
  EXPECT_EQ(empty->lastFrameSize(), (Size{0, 0}));
  EXPECT_TRUE(empty->shouldLoop());
  EXPECT_TRUE(empty->canvases().empty());

  auto a = Cel::initWithSize({3, 3}, Color{}, 1), b = Cel::initWithSize({5, 4}, Color{}, 1);
  auto animation = Animation::initWithFrames({a, b});
  EXPECT_EQ(animation->countOfFrames(), 2);
  EXPECT_EQ(animation->lastFrameSize(), (Size{5, 4}));
  EXPECT_EQ(animation->canvases(), (std::vector<std::shared_ptr<Canvas>>{a->canvas(), b->canvas()}));
  EXPECT_TRUE(animation->containsCanvas(b->canvas().get()));
  EXPECT_FALSE(animation->containsCanvas(Canvas::initWithSize({3, 3}, Color{}).get()));
  // Indices outside 0…1 are skipped, so only b is returned.
  EXPECT_EQ(animation->celsAtIndices(IndexSet{-1, 1, 2, 7}), (std::vector<std::shared_ptr<Cel>>{b}));
}

// The fit rule the document thumbnails use, drawn as they draw it.
std::shared_ptr<const Image> thumbnail(const Canvas& canvas, Size box) {
  auto source = canvas.createImageRep();
  const Size s = CGImageGetVeltoSize(*source);
  Size scaled = box;
  // Only the longer side fills the box; the other is scaled and truncated. For 100 × 300 into 220
  // × 220 this gives 220/300·100 = 73.3, hence 73 × 220, while a square source keeps the whole
  // box.
  if (s.height > s.width) scaled = {std::int32_t(double(box.height) / s.height * s.width), box.height};
  else if (s.width > s.height) scaled = {box.width, std::int32_t(double(box.width) / s.width * s.height)};
  return CGImageCreateWithDrawingHandler(scaled, [&](Context& context) {
    // No interpolation together with Copy blending draws each thumbnail pixel as exactly one
    // source pixel, replacing the transparent start rather than blending with it.
    context.setInterpolation(Interpolation::None);
    context.setBlendMode(BlendMode::Copy);
    context.drawImage(*source, RectD{0, 0, double(scaled.width), double(scaled.height)});
  });
}

TEST(Thumbnail, FitTableIsNearestNeighbourExact) {
  struct Case {
    Size source, expected;
  };
  for (const Case& c : {Case{{300, 100}, {220, 73}}, Case{{100, 300}, {73, 220}}, Case{{64, 64}, {220, 220}},
                        Case{{1, 1}, {220, 220}}, Case{{16, 8}, {220, 110}}}) {
    SCOPED_TRACE(::testing::Message() << c.source.width << "x" << c.source.height);
    auto source = testing::patternImage(c.source, 5);
    auto canvas = Canvas::initWithBitmapImage(*source);
    auto thumb = thumbnail(*canvas, {220, 220});
    ASSERT_TRUE(thumb);
    ASSERT_EQ(thumb->size(), c.expected);
    for (std::int32_t y = 0; y < c.expected.height; ++y) {
      for (std::int32_t x = 0; x < c.expected.width; ++x) {
        // The expected source pixel lies under the centre of the thumbnail pixel. For 300 → 220, x
        // = 0 maps to 0.5·300/220 ≈ 0.68, so source column 0.
        const auto sx = std::int32_t((x + 0.5) * c.source.width / c.expected.width);
        const auto sy = std::int32_t((y + 0.5) * c.source.height / c.expected.height);
        ASSERT_EQ(thumb->pixel(x, y), source->pixel(sx, sy)) << x << "," << y;
      }
    }
  }
}

// Sides outside 1…kMaxSide give no image and never run the handler, while a valid size runs it
// exactly once.
TEST(Thumbnail, DrawingHandlerRefusesSidesOutsideTheLimits) {
  int runs = 0;
  const auto count = [&](Context&) { ++runs; };
  EXPECT_FALSE(CGImageCreateWithDrawingHandler({0, 220}, count));  // 1 × 1000 fitted into 220 × 220
  EXPECT_FALSE(CGImageCreateWithDrawingHandler({220, -3}, count));
  EXPECT_FALSE(CGImageCreateWithDrawingHandler({kMaxSide + 1, 1}, count));
  EXPECT_EQ(runs, 0);
  // A 3 × 2 image holds 3·2·4 = 24 bytes.
  auto image = CGImageCreateWithDrawingHandler({3, 2}, count);
  ASSERT_TRUE(image);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(image->data(), Data(24, 0));  // starts transparent
}

}  // namespace
}  // namespace vl
