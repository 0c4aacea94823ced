/*
 * Tests for the canvas transforms, driven mostly by small pictures drawn as strings whose
 * characters name colours. Layer turns and flips are checked pixel by pixel, including the
 * rounding when the sides differ by an odd amount. Canvas turns and flips are checked for size,
 * selection handling, the notifications posted in order, and undo restoring the same layer
 * objects. Flatten is compared against the composite, and resize against the offsets of each
 * anchor. Each test gets a fresh undo manager from the fixture, and copyOf records the state
 * beforehand so that sameCanvas can compare after undo.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/testing/platform_fixture.h"
#include "platform/undo_manager.h"
#include "tessellum/core/blend.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/testing/fixtures.h"
#include "tessellum/core/testing/notification_recorder.h"
#include "tessellum/core/testing/pixel_art.h"

namespace vl {
namespace {

constexpr Color kTransformA{255, 0, 0, 255}, kTransformB{0, 255, 0, 255}, kTransformC{0, 0, 255, 255};

// 'a', 'b', 'c' the colours above, '.' transparent.
const testing::Palette kTransformPalette = {{'a', kTransformA}, {'b', kTransformB}, {'c', kTransformC}, {'.', Color{}}};

TileTablePtr transformTableOf(const std::vector<std::string>& art) { return testing::tableFromArt(art, kTransformPalette); }
std::vector<std::string> transformArtOf(const Layer& layer) { return testing::artOf(layer, kTransformPalette); }

// A copy of the canvas's state (sharing tiles) for comparing after undo.
std::shared_ptr<Canvas> copyOf(const Canvas& canvas) {
  std::vector<Canvas::LayerRecord> records;
  for (const auto& layer : canvas.layers()) records.push_back({layer->properties(), layer->tiles()});
  return Canvas::initWithLayers(canvas.size(), std::move(records), canvas.indexOfActiveLayer());
}

std::vector<std::string> maskArt(const SelectionMask& mask) {
  std::vector<std::string> rows;
  for (std::int32_t y = 0; y < mask.size().height; ++y) {
    std::string row;
    // Any nonzero mask value prints as '#', so a partial selection reads as selected.
    for (std::int32_t x = 0; x < mask.size().width; ++x) row += mask.value(x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

std::shared_ptr<const SelectionMask> transformMaskFrom(const std::vector<std::string>& art) {
  std::vector<std::uint8_t> values;
  for (const std::string& row : art) {
    for (char ch : row) values.push_back(ch == '#' ? 255 : 0);
  }
  // The width comes from the first row, so every row must be as long.
  return SelectionMask::fromValues({std::int32_t(art[0].size()), std::int32_t(art.size())}, values);
}

class CanvasTransforms : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    // Each test gets a fresh undo manager, created after the platform fixture is set up, so no
    // steps leak between tests.
    undo = platform::UndoManager::create();
  }
  std::shared_ptr<Canvas> canvasOf(const std::vector<std::string>& art) {
    // Attaching the test's undo manager makes each transform register an undoable step on it.
    auto c = Canvas::initWithLayers({std::int32_t(art[0].size()), std::int32_t(art.size())}, {{{"Art"}, transformTableOf(art)}}, 0);
    c->setUndoManager(undo);
    return c;
  }
  std::shared_ptr<platform::UndoManager> undo;
};

TEST_F(CanvasTransforms, RotateLayerTurnsCounterClockwise) {
  // An asymmetric 3 × 2 pattern in a 4 × 4 canvas.
  const std::vector<std::string> art = {"abc.", "aa..", "....", "...."};
  struct Turn {
    std::int32_t degrees;
    std::vector<std::string> expected;
  };
  // −270 normalises to 90. 45, 0 and 360 match no quarter turn and leave the layer, the undo stack
  // and the notifications untouched. For 90 on this 4 × 4 canvas, the new pixel (x, y) reads the
  // old (3 − y, x), so c at (2, 0) lands at (0, 1).
  for (const Turn& t : {Turn{90, {"....", "c...", "ba..", "aa.."}}, Turn{-270, {"....", "c...", "ba..", "aa.."}},
                        Turn{270, {"..aa", "..ab", "...c", "...."}}, Turn{180, {"....", "....", "..aa", ".cba"}},
                        Turn{45, art}, Turn{0, art}, Turn{360, art}}) {
    auto canvas = canvasOf(art);
    auto layer = canvas->activeLayer();
    testing::NotificationRecorder recorder(*canvas);
    canvas->rotateLayer(*layer, t.degrees);
    EXPECT_EQ(transformArtOf(*layer), t.expected) << t.degrees;
    // A case counts as a turn exactly when its picture differs from the original, which holds for
    // every quarter-turn case here.
    const bool turns = t.expected != art;
    EXPECT_EQ(undo->canUndo(), turns) << t.degrees;
    // A layer turn posts a single notification.
    EXPECT_EQ(recorder.take().size(), turns ? 1u : 0u) << t.degrees;
    if (!turns) continue;
    EXPECT_EQ(undo->undoActionName(), "Rotate Layer");
    undo->undo();
    EXPECT_EQ(transformArtOf(*layer), art);
    // All cases share one undo manager, so clearing it means canUndo reflects only the next case's
    // turn.
    undo->removeAllActions();
  }
  // Sides differing by an odd number: positions round toward the top-left.
  auto wide = canvasOf({"ab.", "c.."});
  // With sides 3 × 2, the 90 map reads the old (1 − y, x). New (0, 0) takes b from (1, 0), new (0,
  // 1) takes a, and new (1, 1) takes c. Column 2 reads row 2, which lies outside the picture, so
  // it stays transparent.
  wide->rotateLayer(*wide->activeLayer(), 90);
  EXPECT_EQ(transformArtOf(*wide->activeLayer()), (std::vector<std::string>{"b..", "ac."}));
}

TEST_F(CanvasTransforms, LayerFlipsMirrorAboutTheCentre) {
  auto canvas = canvasOf({"ab.", "c.."});
  auto other = canvas->addNewLayer();
  // Clearing the stack drops the add-layer step, so the undos below reach only the flips.
  undo->removeAllActions();
  auto layer = canvas->layers()[0];
  testing::NotificationRecorder recorder(*canvas);
  canvas->flipLayerHorizontally(*layer);
  EXPECT_EQ(transformArtOf(*layer), (std::vector<std::string>{".ba", "..c"}));
  canvas->flipLayerVertically(*layer);
  EXPECT_EQ(transformArtOf(*layer), (std::vector<std::string>{"..c", ".ba"}));
  // Each layer flip posts one Changed, naming the layer and the whole canvas as the changed rect.
  // It posts no size or layer-list notification.
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"Changed{CanvasLayerKey=0,ChangedRectKey=0,0,3x2,LayerKey='Art'}",
                                                       "Changed{CanvasLayerKey=0,ChangedRectKey=0,0,3x2,LayerKey='Art'}"}));
  EXPECT_EQ(undo->undoActionName(), "Flip Layer");
  // A layer of another canvas: nothing.
  auto foreign = canvasOf({"a.."});
  // A layer that is not in this canvas is ignored and registers no step, so the two undos that
  // follow revert exactly the two flips.
  canvas->flipLayerHorizontally(*foreign->activeLayer());
  EXPECT_EQ(transformArtOf(*foreign->activeLayer()), (std::vector<std::string>{"a.."}));
  undo->undo();
  undo->undo();
  EXPECT_EQ(transformArtOf(*layer), (std::vector<std::string>{"ab.", "c.."}));
  EXPECT_EQ(canvas->layers()[1], other);
}

TEST_F(CanvasTransforms, CanvasRotationsAndFlips) {
  const Size size{3, 5};
  auto canvas = testing::threeLayerCanvas(size);
  canvas->setUndoManager(undo);
  canvas->replaceSelectionMask(transformMaskFrom({"#..", "##.", "...", "...", "..#"}));
  auto original = copyOf(*canvas);
  const auto layers = canvas->layers();
  testing::NotificationRecorder recorder(*canvas);

  // Quarter turns swap the sides and clear the selection, so four notifications follow in this
  // order: size, pixels of all layers, mask, and selection status.
  canvas->rotate90Clockwise();
  EXPECT_EQ(canvas->size(), (Size{5, 3}));
  // Clockwise, the old top-left pixel moves to the new top-right, which is (4, 0) in 5 × 3.
  EXPECT_EQ(canvas->layers()[1]->pixel(4, 0), original->layers()[1]->pixel(0, 0)) << "top-left goes top-right";
  EXPECT_FALSE(canvas->selectionMask());
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"SizeChanged{}", "Changed{CanvasLayerKey=0,ShouldRefreshAllLayersKey=true}",
                                                       "SelectionMaskChanged{}", "SelectionStatusChanged{}"}));
  canvas->rotate90Clockwise();
  auto twice = copyOf(*canvas);
  // Undo reinstates the old layer objects, tables and mask, not copies of them.
  undo->undo();
  undo->undo();
  EXPECT_TRUE(testing::sameCanvas(*original, *canvas));
  EXPECT_EQ(canvas->layers(), layers) << "the same layer objects";
  ASSERT_TRUE(canvas->selectionMask());
  recorder.take();
  // A half turn keeps the size, so there is no SizeChanged, yet it still clears the mask.
  canvas->rotate180Degrees();
  EXPECT_TRUE(testing::sameCanvas(*twice, *canvas)) << "two quarter turns are one half turn";
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"Changed{CanvasLayerKey=0,ShouldRefreshAllLayersKey=true}",
                                                       "SelectionMaskChanged{}", "SelectionStatusChanged{}"}));
  undo->undo();
  // Counterclockwise then clockwise returns to the original pixels; each is its own step, and both
  // are undone below.
  canvas->rotate90Counterclockwise();
  canvas->rotate90Clockwise();
  EXPECT_TRUE(testing::sameCanvas(*original, *canvas));
  EXPECT_EQ(undo->undoActionName(), "Rotate Canvas");
  undo->undo();
  undo->undo();
  // A quarter turn of a square canvas keeps its size yet still announces one.
  auto square = testing::threeLayerCanvas({4, 4});
  testing::NotificationRecorder squareRecorder(*square);
  // This fresh canvas has no selection, so neither selection notification is posted.
  square->rotate90Counterclockwise();
  EXPECT_EQ(squareRecorder.take(),
            (std::vector<std::string>{"SizeChanged{}", "Changed{CanvasLayerKey=0,ShouldRefreshAllLayersKey=true}"}));

  // Flips carry the mask along; twice restores.
  recorder.take();
  // The mask is present before and after, so only SelectionMaskChanged is posted, with no status
  // change.
  canvas->flipHorizontally();
  EXPECT_EQ(maskArt(*canvas->selectionMask()), (std::vector<std::string>{"..#", ".##", "...", "...", "#.."}));
  EXPECT_EQ(canvas->layers()[1]->pixel(2, 0), original->layers()[1]->pixel(0, 0));
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"Changed{CanvasLayerKey=0,ShouldRefreshAllLayersKey=true}",
                                                       "SelectionMaskChanged{}"}));
  canvas->flipVertically();
  EXPECT_EQ(maskArt(*canvas->selectionMask()), (std::vector<std::string>{"#..", "...", "...", ".##", "..#"}));
  EXPECT_EQ(undo->undoActionName(), "Flip Canvas");
  canvas->flipVertically();
  canvas->flipHorizontally();
  EXPECT_TRUE(testing::sameCanvas(*original, *canvas));
  EXPECT_EQ(maskArt(*canvas->selectionMask()), (std::vector<std::string>{"#..", "##.", "...", "...", "..#"}));
  // The four steps are the two flips and the two flips that reversed them.
  for (int i = 0; i < 4; ++i) undo->undo();
  EXPECT_TRUE(testing::sameCanvas(*original, *canvas));
  EXPECT_EQ(canvas->layers(), layers);
}

TEST_F(CanvasTransforms, FlattenEqualsTheComposite) {
  const Size size{70, 9};
  // A hidden bottom layer, a half-opacity multiply layer and a normal layer, with the third one
  // active. Flattening must reproduce exactly the composite drawn beforehand.
  auto canvas = Canvas::initWithLayers(size,
                                       {{{"Bottom", false, 100, kBlendNormal}, TileTable::fromImage(*testing::patternImage(size, 1))},
                                        {{"Half multiply", true, 50, kBlendMultiply}, TileTable::fromImage(*testing::patternImage(size, 2))},
                                        {{"Normal", true, 100, kBlendNormal}, TileTable::fromImage(*testing::patternImage(size, 3))}},
                                       2);
  canvas->setUndoManager(undo);
  auto composite = canvas->createImageRep();
  auto original = copyOf(*canvas);
  const auto layers = canvas->layers();
  testing::NotificationRecorder recorder(*canvas);
  canvas->flattenImage();
  ASSERT_EQ(canvas->countOfLayers(), 1);
  auto flat = canvas->activeLayer();
  // The flat layer takes only the bottom layer's name. Its other properties are the defaults
  // (visible, 100, normal), so it draws as the composite unchanged.
  EXPECT_EQ(flat->properties(), (Layer::Properties{"Bottom", true, 100, kBlendNormal}));
  EXPECT_EQ(flat->createQuickImage()->data(), composite->data());
  // The layer list and the active layer both change, but the size stays, so there is no
  // SizeChanged.
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"SetLayers{}", "LayerSelectionDidChange{}",
                                                       "Changed{CanvasLayerKey=0,ShouldRefreshAllLayersKey=true}"}));
  EXPECT_EQ(undo->undoActionName(), "Flatten");
  undo->undo();
  EXPECT_TRUE(testing::sameCanvas(*original, *canvas));
  EXPECT_EQ(canvas->layers(), layers);
  // Undo detaches the flat layer from the canvas; redo reattaches the very same object.
  EXPECT_FALSE(flat->canvas());
  undo->redo();
  EXPECT_EQ(canvas->layers(), std::vector<std::shared_ptr<Layer>>{flat});
}

TEST_F(CanvasTransforms, ResizeMovesLayersByTheAnchorOffset) {
  const std::vector<std::string> art = {"abc", "ab.", "a.."};
  struct Case {
    Size size;
    Point offset;
    std::vector<std::string> expected;
  };
  // New (x, y) reads old (x − offset.x, y − offset.y). With offset (−1, 0) into 2 × 2, new (0, 0)
  // reads old (1, 0), which is b.
  const Case cases[] = {
      // Growing to 5 × 4 with the offsets of the nine anchors (left/centre/right, top/middle/bottom).
      {{5, 4}, {0, 0}, {"abc..", "ab...", "a....", "....."}},
      {{5, 4}, {1, 0}, {".abc.", ".ab..", ".a...", "....."}},
      {{5, 4}, {2, 0}, {"..abc", "..ab.", "..a..", "....."}},
      {{5, 4}, {0, 1}, {".....", "abc..", "ab...", "a...."}},
      {{5, 4}, {2, 1}, {".....", "..abc", "..ab.", "..a.."}},
      // Shrinking to 2 × 2: what falls outside is cut.
      {{2, 2}, {0, 0}, {"ab", "ab"}},
      {{2, 2}, {-1, 0}, {"bc", "b."}},
      {{2, 2}, {-1, -1}, {"b.", ".."}},
      // Moved entirely off: transparent.
      {{2, 2}, {-5, 0}, {"..", ".."}},
  };
  for (const Case& c : cases) {
    auto canvas = canvasOf(art);
    canvas->replaceSelectionMask(transformMaskFrom({"#..", "...", "..."}));
    auto layer = canvas->activeLayer();
    testing::NotificationRecorder recorder(*canvas);
    canvas->resizeCanvasToSize(c.size, c.offset);
    EXPECT_EQ(canvas->size(), c.size);
    EXPECT_EQ(transformArtOf(*layer), c.expected) << c.offset.x << "," << c.offset.y;
    // Resize clears the selection, and undo brings it back.
    EXPECT_FALSE(canvas->selectionMask());
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"SizeChanged{}", "Changed{CanvasLayerKey=0,ShouldRefreshAllLayersKey=true}",
                                                         "SelectionMaskChanged{}", "SelectionStatusChanged{}"}));
    EXPECT_EQ(undo->undoActionName(), "Resize Canvas");
    undo->undo();
    EXPECT_EQ(transformArtOf(*layer), art);
    EXPECT_EQ(canvas->layers()[0], layer);
    ASSERT_TRUE(canvas->selectionMask());
    undo->removeAllActions();
  }
  // Sides outside 1...kMaxSide: nothing.
  auto canvas = canvasOf(art);
  // Sizes with a side outside 1…kMaxSide are rejected before any transform, so the size and the
  // undo stack stay as they were.
  for (const Size bad : {Size{0, 3}, Size{3, -1}, Size{kMaxSide + 1, 3}}) canvas->resizeCanvasToSize(bad, {0, 0});
  EXPECT_EQ(canvas->size(), (Size{3, 3}));
  EXPECT_FALSE(undo->canUndo());
}

}  // namespace
}  // namespace vl
