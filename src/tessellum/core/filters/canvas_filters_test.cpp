/*
 * Exercises the canvas's one-shot filters, palettize, live filtering, the scale algorithms and
 * canvas resizing. CanvasFilterTest builds a canvas from a fixed pattern image with its own undo
 * manager. Notes records the canvas's pixel and size notifications, and waitForPreviews runs the
 * main loop until enough preview notifications have come back from the global queue. endTurn
 * drains the main queue before undo, redo or checks that depend on queued work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "platform/notification_center.h"
#include "platform/testing/platform_fixture.h"
#include "platform/testing/wait.h"
#include "platform/undo_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/filters/filters.h"
#include "tessellum/core/filters/scale.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/testing/fixtures.h"
#include "tessellum/core/undo.h"

namespace vl {
namespace {

// Row-major, so pixel (x, y) is at index y·width + x; the tests index the results that way.
std::vector<Color> pixelsOf(const Image& image) {
  std::vector<Color> out;
  for (std::int32_t y = 0; y < image.height(); ++y) {
    for (std::int32_t x = 0; x < image.width(); ++x) out.push_back(image.pixel(x, y));
  }
  return out;
}

// Packs RGBA bytes in order. The colour count must equal width·height.
std::shared_ptr<const Image> imageOf(Size size, const std::vector<Color>& colors) {
  Data bytes;
  for (Color c : colors) bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
  return Image::create(size, bytes);
}

// A mask selecting the columns x < `columns`.
std::shared_ptr<const SelectionMask> leftColumns(Size size, std::int32_t columns) {
  // The vector is zero-filled, so only the first `columns` columns of each row are selected.
  std::vector<std::uint8_t> values(std::size_t(size.width) * std::size_t(size.height));
  for (std::int32_t y = 0; y < size.height; ++y) {
    for (std::int32_t x = 0; x < columns; ++x) values[std::size_t(y * size.width + x)] = 255;
  }
  return SelectionMask::fromValues(size, values);
}

// Counts the canvas's pixel notifications and keeps their rectangles and layers.
struct Notes {
  // Observes only notifications sent by this canvas. It keeps the name, the optional changed rect,
  // and whether the layer or refresh-all keys were present.
  explicit Notes(const Canvas& canvas) {
    for (const char* name : {CanvasChangedNotificationName, CanvasTempChangedNotificationName, CanvasSizeChangedNotificationName}) {
      bag += platform::NotificationCenter::defaultCenter().addObserver(name, &canvas, [this](const platform::Notification& n) {
        Entry e{n.name, std::nullopt, false, false};
        if (auto it = n.userInfo.find(ChangedRectKey); it != n.userInfo.end()) e.rect = veltoRectValue(it->second);
        e.layer = n.userInfo.count(LayerKey) > 0;
        e.refreshAll = n.userInfo.count(ShouldRefreshAllLayersKey) > 0;
        entries.push_back(e);
      });
    }
  }
  struct Entry {
    std::string name;
    std::optional<Rect> rect;
    bool layer, refreshAll;
  };
  std::size_t count(const char* name) const {
    return std::size_t(std::count_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; }));
  }
  std::vector<Entry> entries;
  // The observers stay registered while this bag lives, so a Notes must not outlive its test.
  platform::ObserverBag bag;
};

class CanvasFilterTest : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    original = testing::patternImage(kSize, 7);
    canvas = Canvas::initWithBitmapImage(*original);
    undo = platform::UndoManager::create();
    canvas->setUndoManager(undo);
  }
  void TearDown() override {
    // Begin installs a process-wide discard hook. Clearing it stops it from reaching into later
    // tests.
    setLiveFilterDiscardHook(nullptr);
    PlatformFixture::TearDown();
  }
  std::vector<Color> layerPixels() const { return pixelsOf(*canvas->activeLayer()->createQuickImage()); }
  // Lets the previews computed on the global queue arrive on the main queue.
  bool waitForPreviews(const Notes& notes, std::size_t count) {
    return platform::testing::waitUntil([&] { return notes.count(CanvasTempChangedNotificationName) >= count; },
                                        &runLoop());
  }
  // Runs queued main-queue work before the next step. The tests call it before undo or redo, and
  // to let late previews arrive.
  void endTurn() { runLoop().runUntilIdle(); }

  static constexpr Size kSize{70, 20};  // two tile columns
  std::shared_ptr<const Image> original;
  std::shared_ptr<Canvas> canvas;
  std::shared_ptr<platform::UndoManager> undo;
};

// With 10 columns selected, only x < 10 is inverted. The single Changed notification's rect is
// exactly {0,0,10,20}, and undo restores every pixel.
TEST_F(CanvasFilterTest, ApplyFilterKeepsToTheSelectionAsOneUndoStep) {
  canvas->replaceSelectionMask(leftColumns(kSize, 10));
  Notes notes(*canvas);
  canvas->applyFilter(*ImageFilter::colorInvertFilter());
  const auto after = layerPixels();
  for (std::int32_t y = 0; y < kSize.height; ++y) {
    for (std::int32_t x = 0; x < kSize.width; ++x) {
      const Color was = original->pixel(x, y), now = after[std::size_t(y * kSize.width + x)];
      const Color want = x < 10 ? Color{std::uint8_t(255 - was.r), std::uint8_t(255 - was.g), std::uint8_t(255 - was.b), was.a} : was;
      ASSERT_EQ(now, want) << x << "," << y;
    }
  }
  ASSERT_EQ(notes.entries.size(), 1u);
  EXPECT_EQ(notes.entries[0].name, CanvasChangedNotificationName);
  EXPECT_TRUE(notes.entries[0].layer);
  EXPECT_EQ(notes.entries[0].rect, (Rect{{0, 0}, {10, 20}}));
  EXPECT_EQ(undo->undoActionName(), "Filter");
  endTurn();
  undo->undo();
  EXPECT_EQ(layerPixels(), pixelsOf(*original));
}

// In each case, pixel 0 is selected and palettized while pixel 1 must stay as it was. Example:
// (200,30,20) is 4325 from red, and far more from blue or grey.
TEST_F(CanvasFilterTest, PalettizeTable) {
  const Color red{255, 0, 0, 255}, blue{0, 0, 255, 255}, grey{128, 128, 128, 255};
  struct Case {
    const char* label;
    std::vector<Color> palette;
    Color pixel, expected;
  };
  // The tie cases put (10,0,0) at distance 100 from both entries, and the result follows palette
  // order. In the alpha case the alpha-0 blue entry wins on RGB, yet the pixel keeps alpha 77.
  const Case cases[] = {
      {"nearest by RGB", {red, blue, grey}, {200, 30, 20, 255}, red},
      {"ties go to the first entry", {{0, 0, 0, 255}, {20, 0, 0, 255}}, {10, 0, 0, 255}, {0, 0, 0, 255}},
      {"ties go to the first entry (reversed)", {{20, 0, 0, 255}, {0, 0, 0, 255}}, {10, 0, 0, 255}, {20, 0, 0, 255}},
      {"alpha kept, palette alpha ignored", {{0, 0, 250, 0}, red}, {0, 0, 200, 77}, {0, 0, 250, 77}},
      {"transparent pixels untouched", {red}, {9, 9, 9, 0}, {9, 9, 9, 0}},
      {"empty palette does nothing", {}, {9, 9, 9, 255}, {9, 9, 9, 255}},
  };
  for (const Case& c : cases) {
    // The second pixel lies outside the selection; the third keeps the tile from being empty.
    auto small = Canvas::initWithBitmapImage(*imageOf({3, 1}, {c.pixel, c.pixel, Color{1, 1, 1, 255}}));
    small->replaceSelectionMask(leftColumns({3, 1}, 1));
    small->limitActiveLayerToPalette(*Palette::initWithColorArray(c.palette, "", false));
    EXPECT_EQ(small->activeLayer()->pixel(0, 0), c.expected) << c.label;
    EXPECT_EQ(small->activeLayer()->pixel(1, 0), c.pixel) << c.label << ": outside the selection";
  }
  // Without a selection, the whole layer, as one step.
  canvas->limitActiveLayerToPalette(*Palette::oneBitPalette());
  for (Color c : layerPixels()) {
    if (c.a > 0) {
      ASSERT_TRUE((c.r == 0 && c.g == 0 && c.b == 0) || (c.r == 255 && c.g == 255 && c.b == 255));
    }
  }
  EXPECT_EQ(undo->undoActionName(), "Palettize");
}

// The first half commits: the preview is not undoable, the commit is one Filter step, and undo and
// redo go between the two states. The second half discards after an undo and checks that the redo
// stack survives.
TEST_F(CanvasFilterTest, LiveFilteringCommitIsOneStepAndDiscardLeavesNone) {
  auto invert = ImageFilter::colorInvertFilter();
  auto inverted = pixelsOf(*invert->apply(*original));
  Notes notes(*canvas);

  // The pixels of the inverted original, which both the preview and the commit must match.
  ASSERT_TRUE(canvas->beginLiveFilteringOriginalImage(original));
  canvas->applyLiveFilter(*invert, *original);
  ASSERT_TRUE(waitForPreviews(notes, 1));
  EXPECT_EQ(layerPixels(), inverted);
  EXPECT_FALSE(undo->canUndo()) << "previews are not undoable";
  canvas->endLiveFilteringAndCommit(invert.get());
  EXPECT_FALSE(canvas->isLiveFiltering());
  EXPECT_EQ(layerPixels(), inverted);
  EXPECT_EQ(notes.entries.back().name, CanvasChangedNotificationName);
  EXPECT_TRUE(notes.entries.back().layer);
  endTurn();
  undo->undo();
  EXPECT_EQ(layerPixels(), pixelsOf(*original));
  EXPECT_FALSE(undo->canUndo()) << "one step";
  undo->redo();
  EXPECT_EQ(layerPixels(), inverted);
  endTurn();
  // Puts the layer back to the original, so the next begin starts clean with a redo step pending.
  undo->undo();

  ASSERT_TRUE(canvas->beginLiveFilteringOriginalImage(original));
  canvas->applyLiveFilter(*invert, *original);
  ASSERT_TRUE(waitForPreviews(notes, 2));
  canvas->endLiveFilteringAndCommit(nullptr);
  EXPECT_EQ(layerPixels(), pixelsOf(*original));
  EXPECT_EQ(notes.entries.back().name, CanvasTempChangedNotificationName);
  EXPECT_FALSE(undo->canUndo());
  EXPECT_TRUE(undo->canRedo()) << "a discard registers nothing and so keeps the redo stack";
}

// Checks every refusal: a size one row too tall, a null image, a run already active, and a hidden
// active layer.
TEST_F(CanvasFilterTest, BeginIsRefusedWhenItCannotPreview) {
  EXPECT_FALSE(canvas->beginLiveFilteringOriginalImage(testing::patternImage({kSize.width, kSize.height + 1}, 1)))
      << "size mismatch";
  EXPECT_FALSE(canvas->beginLiveFilteringOriginalImage(nullptr));
  ASSERT_TRUE(canvas->beginLiveFilteringOriginalImage(original));
  EXPECT_FALSE(canvas->beginLiveFilteringOriginalImage(original)) << "already in progress";
  canvas->endLiveFilteringAndCommit(nullptr);

  auto hidden = Canvas::initWithBitmapImage(*original);
  hidden->activeLayer()->setVisible(false);
  EXPECT_FALSE(hidden->beginLiveFilteringOriginalImage(original));
}

// Ten requests in one turn must produce exactly one preview, computed with scale 10. The later
// change to 50 must not leak in, because each request copied the filter.
TEST_F(CanvasFilterTest, ManyAppliesInOneTurnComputeOnlyTheLast) {
  Notes notes(*canvas);
  ASSERT_TRUE(canvas->beginLiveFilteringOriginalImage(original));
  auto filter = ImageFilter::pixellateFilter();
  for (int scale = 1; scale <= 10; ++scale) {
    filter->setValue(double(scale), "inputScale");
    canvas->applyLiveFilter(*filter, *original);
  }
  // The panel goes on changing its object: the request kept the value at the call.
  filter->setValue(50.0, "inputScale");
  ASSERT_TRUE(waitForPreviews(notes, 1));
  endTurn();
  EXPECT_EQ(notes.count(CanvasTempChangedNotificationName), 1u);
  // Restores the last requested value only to compute the expected pixels.
  filter->setValue(10.0, "inputScale");
  EXPECT_EQ(layerPixels(), pixelsOf(*filter->apply(*original)));
  canvas->endLiveFilteringAndCommit(nullptr);
}

// With 3 columns selected, the preview's rect must stay within x < 3, and the rest of row 0 must
// be the original.
TEST_F(CanvasFilterTest, LivePreviewKeepsToTheSelection) {
  canvas->replaceSelectionMask(leftColumns(kSize, 3));
  Notes notes(*canvas);
  ASSERT_TRUE(canvas->beginLiveFilteringOriginalImage(original));
  canvas->applyLiveFilter(*ImageFilter::colorInvertFilter(), *original);
  ASSERT_TRUE(waitForPreviews(notes, 1));
  ASSERT_TRUE(notes.entries.back().rect);
  EXPECT_LE(notes.entries.back().rect->maxX(), 3);
  const auto shown = layerPixels();
  EXPECT_NE(shown[0], original->pixel(0, 0));
  for (std::int32_t x = 3; x < kSize.width; ++x) ASSERT_EQ(shown[std::size_t(x)], original->pixel(x, 0)) << x;
  canvas->endLiveFilteringAndCommit(nullptr);
}

// Each action must end the live run as a discard before it acts, and undoing afterwards must never
// bring the preview back.
TEST_F(CanvasFilterTest, OtherChangesAndUndoEndLiveFilteringAsADiscardFirst) {
  auto invert = ImageFilter::colorInvertFilter();
  struct Case {
    const char* label;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"add a layer", [&] { canvas->addNewLayer(); }},
      {"undo", [&] { undoAndSucceed(*undo); }},
      {"another filter", [&] { canvas->applyFilter(*ImageFilter::sepiaToneFilter()); }},
      {"scale", [&] { canvas->setCanvasSize({140, 40}, NearestNeighborScaleAlgorithm()); }},
      {"layer opacity", [&] { canvas->activeLayer()->setOpacity(50); }},
  };
  for (const Case& c : cases) {
    // SetUp again gives each case a fresh canvas and undo manager; the first canvas is simply
    // replaced.
    SetUp();
    // The added layer gives the undo case a step to undo. Layer 0 is then made active, so that is
    // the layer filtered.
    canvas->addNewLayer();  // something to undo
    canvas->activateLayer(*canvas->layers()[0]);
    endTurn();
    Notes notes(*canvas);
    ASSERT_TRUE(canvas->beginLiveFilteringOriginalImage(original)) << c.label;
    canvas->applyLiveFilter(*invert, *original);
    ASSERT_TRUE(waitForPreviews(notes, 1)) << c.label;
    // Kept as a pointer, so the layer can still be checked after the action adds, removes or
    // scales layers.
    auto filtered = canvas->layers()[0];
    c.act();
    EXPECT_FALSE(canvas->isLiveFiltering()) << c.label;
    // Undo of whatever the action did must never bring the preview back; the layer's pixels
    // are the original (scaled for the scale case).
    if (canvas->size() == kSize) {
      // The sepia case expects sepia applied to the original, which shows the preview was
      // discarded before the new filter read the layer.
      EXPECT_EQ(pixelsOf(*filtered->createQuickImage()), std::string(c.label) == "another filter"
                                                             ? pixelsOf(*ImageFilter::sepiaToneFilter()->apply(*original))
                                                             : pixelsOf(*original))
          << c.label;
    } else {
      // After scaling only pixel (0,0) is compared, which the scaled original still matches.
      EXPECT_EQ(filtered->pixel(0, 0), original->pixel(0, 0)) << c.label;
    }
    // A preview that was still being computed arrives to nothing.
    endTurn();
    EXPECT_FALSE(canvas->isLiveFiltering()) << c.label;
  }
}

// Previews are computed on the global queue and shown on the main thread while drawing threads
// read snapshots of the canvas.
TEST_F(CanvasFilterTest, ConcurrentPreviewsAndSnapshotReaders) {
  Notes notes(*canvas);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      auto snapshot = canvas->canvasForDrawing();
      auto image = snapshot->createImageRep();
      ASSERT_TRUE(image);
      ASSERT_EQ(image->size(), kSize);
    }
  });
  ASSERT_TRUE(canvas->beginLiveFilteringOriginalImage(original));
  auto filter = ImageFilter::hueAdjustFilter();
  for (int step = 1; step <= 20; ++step) {
    filter->setValue(step * 0.1, "inputAngle");
    canvas->applyLiveFilter(*filter, *original);
    // Waiting for each preview before the next request forces all twenty to be computed and shown
    // one by one.
    ASSERT_TRUE(waitForPreviews(notes, std::size_t(step)));
  }
  canvas->endLiveFilteringAndCommit(filter.get());
  stop = true;
  reader.join();
  EXPECT_EQ(layerPixels(), pixelsOf(*filter->apply(*original)));
}

// Each case gives the expected error text, with an empty text meaning allowed. The sizes probe
// both ends of the 1…10240 range, the unchanged size, and Scale2x factors that are not powers of
// two, including shrinking.
TEST(ScaleAlgorithm, CanScaleCanvasTable) {
  auto canvas = Canvas::initWithSize({16, 16}, Color{});
  const std::string range = "The size must be between 1 and 10240 pixels.";
  const std::string same = "The new size must differ from the current size.";
  const std::string twice = "Scale2x can only scale by 2, 4, 8… times the current size.";
  NearestNeighborScaleAlgorithm nearest;
  Scale2xScaleAlgorithm scale2x;
  SmoothScaleAlgorithm smooth;
  struct Case {
    const ScaleAlgorithm* algorithm;
    Size size;
    std::string error;  // empty: allowed
  };
  const Case cases[] = {
      {&scale2x, {32, 32}, ""},       {&scale2x, {64, 64}, ""},      {&scale2x, {48, 48}, twice},
      {&scale2x, {32, 64}, twice},    {&scale2x, {8, 8}, twice},     {&scale2x, {10241, 10241}, range},
      {&scale2x, {16, 16}, same},     {&nearest, {0, 16}, range},    {&nearest, {16, 10241}, range},
      {&nearest, {16, 16}, same},     {&nearest, {7, 300}, ""},      {&smooth, {10240, 1}, ""},
      {&smooth, {-1, 5}, range},
  };
  for (const Case& c : cases) {
    platform::Error error;
    const bool ok = c.algorithm->canScaleCanvas(*canvas, c.size, &error);
    EXPECT_EQ(ok, c.error.empty()) << c.size.width << "x" << c.size.height;
    EXPECT_EQ(ok ? "" : error.description, c.error) << c.size.width << "x" << c.size.height;
  }
  // A null error pointer is accepted when the size is allowed.
  EXPECT_TRUE(scale2x.canScaleCanvas(*canvas, {32, 32}, nullptr));
}

// The expected values match sampling the source at ⌊(x + 0.5)·source/target⌋. Enlarging 3→7 at x =
// 4 gives ⌊1.93⌋ = 1, and shrinking 7→3 at x = 1 gives ⌊3.5⌋ = 3.
TEST(ScaleAlgorithm, NearestSamplesPixelCentres) {
  std::vector<Color> row;
  for (std::uint8_t i = 0; i < 7; ++i) row.push_back(Color{i, 0, 0, 255});
  auto seven = imageOf({7, 1}, row);
  auto three = imageOf({3, 1}, {row[0], row[1], row[2]});
  NearestNeighborScaleAlgorithm nearest;
  const auto reds = [](const Image& image) {
    std::vector<int> out;
    for (Color c : pixelsOf(image)) out.push_back(c.r);
    return out;
  };
  EXPECT_EQ(reds(*nearest.scaledImage(*three, {7, 1})), (std::vector<int>{0, 0, 1, 1, 1, 2, 2}));
  EXPECT_EQ(reds(*nearest.scaledImage(*seven, {3, 1})), (std::vector<int>{1, 3, 5}));
}

// The 3×3 picture of two colours is doubled once for 6×6 and twice for 12×12. A 9×9 target is not
// a power-of-two multiple, so it gives no image.
TEST(ScaleAlgorithm, Scale2xSmoothsDiagonalsAndKeepsFlatAreas) {
  const Color a{10, 20, 30, 255}, b{200, 100, 0, 128};
  const auto picture = [&](const std::vector<std::string>& rows) {
    std::vector<Color> colors;
    for (const auto& r : rows) {
      for (char ch : r) colors.push_back(ch == 'A' ? a : b);
    }
    return imageOf({std::int32_t(rows[0].size()), std::int32_t(rows.size())}, colors);
  };
  auto source = picture({"AAB", "ABB", "BBB"});
  Scale2xScaleAlgorithm scale2x;
  auto twice = scale2x.scaledImage(*source, {6, 6});
  ASSERT_TRUE(twice);
  EXPECT_EQ(pixelsOf(*twice), pixelsOf(*picture({"AAAABB", "AAABBB", "AAABBB", "ABBBBB", "BBBBBB", "BBBBBB"})));
  auto four = scale2x.scaledImage(*source, {12, 12});
  ASSERT_TRUE(four);
  EXPECT_EQ(pixelsOf(*four), pixelsOf(*picture({"AAAAAAAABBBB", "AAAAAAABBBBB", "AAAAAAABBBBB", "AAAAAABBBBBB",
                                                "AAAAAABBBBBB", "AAAAABBBBBBB", "AAABBBBBBBBB", "ABBBBBBBBBBB",
                                                "BBBBBBBBBBBB", "BBBBBBBBBBBB", "BBBBBBBBBBBB", "BBBBBBBBBBBB"})));
  EXPECT_FALSE(scale2x.scaledImage(*source, {9, 9}));
}

// Shrinking the 2×2 checker averages 0 and 255 to 128. Enlarging the two-pixel ramp to four gives
// 0, 50, 150, 200, the values at quarter and three-quarter positions between the two source
// pixels.
TEST(ScaleAlgorithm, SmoothShrinkAveragesAndEnlargeInterpolates) {
  SmoothScaleAlgorithm smooth;
  auto checker = imageOf({2, 2}, {{0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}});
  EXPECT_EQ(pixelsOf(*smooth.scaledImage(*checker, {1, 1})), (std::vector<Color>{{128, 128, 128, 255}}));
  // A transparent neighbour adds no colour, only transparency.
  auto half = imageOf({2, 1}, {{255, 0, 0, 255}, {0, 0, 255, 0}});
  EXPECT_EQ(pixelsOf(*smooth.scaledImage(*half, {1, 1})), (std::vector<Color>{{255, 0, 0, 128}}));
  auto ramp = imageOf({2, 1}, {{0, 0, 0, 255}, {200, 0, 0, 255}});
  EXPECT_EQ(pixelsOf(*smooth.scaledImage(*ramp, {4, 1})),
            (std::vector<Color>{{0, 0, 0, 255}, {50, 0, 0, 255}, {150, 0, 0, 255}, {200, 0, 0, 255}}));
}

// Doubling keeps the same layer objects and scales the mask as well: the 5 selected columns become
// 10. It posts SizeChanged and then refresh-all, and it is one "Scale Canvas" step that undo and
// redo restore.
TEST_F(CanvasFilterTest, SetCanvasSizeScalesLayersAndMaskAndUndoRestoresThem) {
  canvas->addNewLayer();
  canvas->replaceSelectionMask(leftColumns(kSize, 5));
  endTurn();
  const auto layersBefore = canvas->layers();
  Notes notes(*canvas);
  canvas->setCanvasSize({kSize.width * 2, kSize.height * 2}, Scale2xScaleAlgorithm());
  EXPECT_EQ(canvas->size(), (Size{140, 40}));
  EXPECT_EQ(canvas->layers(), layersBefore) << "the same layer objects";
  EXPECT_EQ(canvas->layers()[0]->size(), (Size{140, 40}));
  EXPECT_EQ(canvas->selectionMask()->size(), (Size{140, 40}));
  EXPECT_EQ(canvas->selectionMask()->value(9, 0), 255);
  EXPECT_EQ(canvas->selectionMask()->value(10, 0), 0);
  ASSERT_EQ(notes.entries.size(), 2u);
  EXPECT_EQ(notes.entries[0].name, CanvasSizeChangedNotificationName);
  EXPECT_TRUE(notes.entries[1].refreshAll);
  EXPECT_EQ(undo->undoActionName(), "Scale Canvas");

  // The size 33 is refused for Scale2x, and the canvas keeps its doubled size.
  canvas->setCanvasSize({33, 33}, Scale2xScaleAlgorithm());
  EXPECT_EQ(canvas->size(), (Size{140, 40})) << "refused sizes change nothing";

  endTurn();
  undo->undo();
  EXPECT_EQ(canvas->size(), kSize);
  EXPECT_EQ(pixelsOf(*canvas->layers()[0]->createQuickImage()), pixelsOf(*original));
  EXPECT_EQ(canvas->selectionMask()->size(), kSize);
  EXPECT_EQ(canvas->selectionMask()->value(4, 0), 255);
  undo->redo();
  EXPECT_EQ(canvas->size(), (Size{140, 40}));
}

}  // namespace
}  // namespace vl
