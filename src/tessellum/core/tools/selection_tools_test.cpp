/*
 * Exercises the rectangle, lasso, magic wand and move tools, and how move, shape and freehand
 * tools answer a cancel. Each test drives mouseDownAt, mouseDraggedFrom and mouseUpAt on small
 * canvases built from character art. It then checks the resulting selection mask or layer pixels,
 * the notifications a NotificationRecorder saw, the preview path and its rendering, and the steps
 * recorded on the fixture's undo manager. Layers are rows of palette letters; masks and drawn
 * previews are rows of '#' and '.'.
 */
#include "tessellum/core/tools/selection_tools.h"

#include <gtest/gtest.h>

#include "platform/testing/platform_fixture.h"
#include "platform/undo_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/testing/notification_recorder.h"
#include "tessellum/core/testing/pixel_art.h"
#include "tessellum/core/tools/pencil_tools.h"
#include "tessellum/core/tools/tool_support.h"

namespace vl {
namespace {

constexpr Color kA{255, 0, 0, 255}, kB{0, 255, 0, 255}, kC{0, 0, 255, 255};
// Letters used in every layer's art; '.' stands for a default-constructed Color, which the wand
// case treats as the transparent pixels.
const testing::Palette kPalette = {{'a', kA}, {'b', kB}, {'c', kC}, {'.', Color{}}};
using Art = std::vector<std::string>;

Art selectionArtOf(const Layer& layer) { return testing::artOf(layer, kPalette); }

std::shared_ptr<const SelectionMask> maskFrom(const Art& art) { return testing::maskFromArt(art); }
Art maskArt(const std::shared_ptr<const SelectionMask>& mask, Size size) { return testing::artOfMask(mask, size); }


// Each test gets a new undo manager in SetUp, and every canvas from canvasOf records its actions
// there. The manager lives across a test's cases, which is why the move and cancel loops clear it
// between them.
class SelectionTools : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    undo = platform::UndoManager::create();
  }
  std::shared_ptr<Canvas> canvasOf(const std::vector<Art>& layers, std::int64_t active = 0) {
    std::vector<Canvas::LayerRecord> records;
    int n = 0;
    // Layers are named L0, L1, ... in order, each art turned into a pixel table through the
    // palette.
    for (const Art& art : layers) records.push_back({{"L" + std::to_string(n++)}, testing::tableFromArt(art, kPalette)});
    // The canvas size comes from the first layer alone: the length of its first row by its number
    // of rows, so every layer's art is assumed to have those dimensions.
    auto c = Canvas::initWithLayers({std::int32_t(layers[0][0].size()), std::int32_t(layers[0].size())},
                                    std::move(records), active);
    c->setUndoManager(undo);
    return c;
  }
  std::shared_ptr<platform::UndoManager> undo;
};

TEST_F(SelectionTools, RectangleDragNotifiesInOrderAndIsOneStep) {
  auto canvas = canvasOf({{"......", "......", "......", "......"}});
  RectangularSelectionTool tool;
  testing::NotificationRecorder recorder(*canvas);
  // The drag runs from (4, 3) back to (1, 1) and the band includes both corners, so the step at
  // (2, 2) reports 3x2 and the last one 4x3.
  ASSERT_TRUE(tool.mouseDownAt({4, 3}, *canvas));
  tool.mouseDraggedFrom({4, 3}, {2, 2}, *canvas);
  tool.mouseDraggedFrom({2, 2}, {1, 1}, *canvas);
  tool.mouseUpAt({1, 1}, *canvas);
  // Pinned in full and in order: two mask changes with their transient sizes, one status change as
  // the selection appears, and an empty transient notification from the release.
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{
                                 "SelectionMaskChanged{}", "SelectionStatusChanged{}",
                                 "TransientSelectionChanged{SelectionSizeKey=3x2}", "SelectionMaskChanged{}",
                                 "TransientSelectionChanged{SelectionSizeKey=4x3}", "TransientSelectionChanged{}"}));
  EXPECT_EQ(maskArt(canvas->selectionMask(), canvas->size()), (Art{"......", ".####.", ".####.", ".####."}));
  EXPECT_EQ(undo->undoActionName(), "Select");
  // One undo empties the selection and leaves nothing more to undo, so press, drags and release
  // made a single step.
  undo->undo();
  EXPECT_FALSE(canvas->hasSelection());
  EXPECT_FALSE(undo->canUndo());
  // Redo brings the 4x3 selection back, so the following click has something to deselect.
  undo->redo();
  // A click without a drag deselects.
  tool.mouseDownAt({0, 0}, *canvas);
  tool.mouseUpAt({0, 0}, *canvas);
  EXPECT_FALSE(canvas->hasSelection());
  EXPECT_EQ(undo->undoActionName(), "Deselect");
}

TEST_F(SelectionTools, LassoFollowsTheNonzeroRuleOverPixelCentres) {
  const Size size{10, 10};
  // A brute-force reference: winding number of each pixel centre.
  auto reference = [&](const std::vector<Point>& poly) {
    Art rows;
    for (std::int32_t y = 0; y < size.height; ++y) {
      std::string row;
      for (std::int32_t x = 0; x < size.width; ++x) {
        // Centres sit at half-integers while every vertex is an integer, so no vertex lies on a
        // centre's row and the half-open test below never counts one twice.
        const double px = x + 0.5, py = y + 0.5;
        int winding = 0;
        for (std::size_t i = 0; i < poly.size(); ++i) {
          const Point a = poly[i], b = poly[(i + 1) % poly.size()];
          // The sign of cross tells which side of edge a→b the centre lies on. An edge crossing
          // the centre's row upward with the centre on the positive side adds one, and a downward
          // crossing on the negative side subtracts one.
          const double cross = (b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y);
          if (a.y <= py && b.y > py && cross > 0) ++winding;
          if (a.y > py && b.y <= py && cross < 0) --winding;
        }
        // Any nonzero winding counts, so regions wound twice, or wound in opposite directions like
        // the bow tie's two lobes, are selected alike.
        row += winding ? '#' : '.';
      }
      rows.push_back(row);
    }
    return rows;
  };
  const std::vector<std::vector<Point>> polygons = {
      {{1, 1}, {8, 2}, {3, 9}},                                  // a triangle
      {{0, 0}, {9, 9}, {9, 0}, {0, 9}},                          // a figure eight (bow tie)
      {{1, 1}, {8, 1}, {8, 8}, {1, 8}, {1, 3}, {6, 3}, {6, 6}, {3, 6}, {3, 1}},  // self-overlapping
      {{-5, -5}, {20, 4}, {4, 20}},                              // beyond the canvas
  };
  for (const auto& poly : polygons) {
    auto canvas = canvasOf({Art(10, "..........")});
    LassoTool tool;
    // The lasso gets the raw vertices: the press at the first, one drag per edge, and the release
    // at the last; the reference closes the last vertex back to the first.
    tool.mouseDownAt(poly[0], *canvas);
    for (std::size_t i = 1; i < poly.size(); ++i) tool.mouseDraggedFrom(poly[i - 1], poly[i], *canvas);
    tool.mouseUpAt(poly.back(), *canvas);
    EXPECT_EQ(maskArt(canvas->selectionMask(), size), reference(poly)) << poly.size();
    EXPECT_EQ(undo->undoActionName(), "Lasso");
  }
  // Points far beyond the canvas: the covered part of the canvas, no overflow.
  {
    auto canvas = canvasOf({Art(10, "..........")});
    // maskOfPolygon is static and here takes vertices near the int32 limits; the triangle covers
    // the whole 10x10 canvas, so every row must come out selected.
    EXPECT_EQ(maskArt(LassoTool::maskOfPolygon(size, {{-2000000000, -2000000000}, {2000000000, -2000000000}, {0, 2000000000}}), size),
              Art(10, "##########"));
  }
  // Two points deselect.
  auto canvas = canvasOf({Art(10, "..........")});
  // Everything is selected first, so the degenerate lasso has a selection to remove.
  canvas->selectAll();
  LassoTool tool;
  testing::NotificationRecorder recorder(*canvas);
  tool.mouseDownAt({1, 1}, *canvas);
  tool.mouseDraggedFrom({1, 1}, {5, 5}, *canvas);
  // Press at (1, 1), a drag to (5, 5) and release back at (1, 1) give only two distinct points,
  // which enclose no area.
  tool.mouseUpAt({1, 1}, *canvas);
  EXPECT_FALSE(canvas->hasSelection());
  const auto events = recorder.take();
  // Only the last three events are pinned: the transient size clears, then the mask and the
  // selection status change.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 3], "TransientSelectionChanged{}");
  EXPECT_EQ(events[events.size() - 2], "SelectionMaskChanged{}");
  EXPECT_EQ(events.back(), "SelectionStatusChanged{}");
}

// The drawn pixels of a tool's preview as rows of '#' (any alpha) and '.'.
Art drawnArt(const Image& image) {
  Art rows;
  for (std::int32_t y = 0; y < image.height(); ++y) {
    std::string row;
    for (std::int32_t x = 0; x < image.width(); ++x) row += image.pixel(x, y).a ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// Renders the preview into a context of the canvas size times scale, the same screen units
// previewPath uses.
std::shared_ptr<const Image> drawn(ToolDrawable& tool, Canvas& canvas, std::int32_t scale) {
  auto context = Context::create({canvas.size().width * scale, canvas.size().height * scale});
  tool.drawInContext(*context, scale, canvas);
  return context->takeImage();
}

TEST_F(SelectionTools, RectangleDrawsItsRubberBandWhileDragging) {
  auto canvas = canvasOf({Art(4, "......")});
  RectangularSelectionTool tool;
  // The preview checks go through the ToolDrawable interface, so the tool has to implement it.
  ASSERT_TRUE(dynamic_cast<ToolDrawable*>(&tool));
  EXPECT_TRUE(tool.previewPath(2).isEmpty());
  tool.mouseDownAt({4, 2}, *canvas);
  // Down alone draws the one pixel under the anchor.
  EXPECT_EQ(tool.previewPath(2).polygons(), Path::withRect(RectD{8.5, 4.5, 1, 1}).polygons());
  tool.mouseDraggedFrom({4, 2}, {1, 1}, *canvas);
  // The band {1, 1, 4 x 2} at scale 2 covers screen pixels 2...9 x 2...5: its outline runs half a
  // point inside them, and the one-point line lands on the outermost ones only.
  EXPECT_EQ(tool.previewPath(2).polygons(), Path::withRect(RectD{2.5, 2.5, 7, 3}).polygons());
  EXPECT_EQ(drawnArt(*drawn(tool, *canvas, 2)), (Art{"............",
                                                     "............",
                                                     "..########..",
                                                     "..#......#..",
                                                     "..#......#..",
                                                     "..########..",
                                                     "............",
                                                     "............"}));
  // Outline pixels carry exactly the preview outline colour, not merely some nonzero alpha.
  EXPECT_EQ(drawn(tool, *canvas, 2)->pixel(2, 2), tools::kPreviewOutline);
  tool.mouseUpAt({1, 1}, *canvas);
  // Release ends the gesture: no path, and a render at scale 1 leaves every pixel blank.
  EXPECT_TRUE(tool.previewPath(2).isEmpty());
  EXPECT_EQ(drawnArt(*drawn(tool, *canvas, 1)), Art(4, "......"));
}

TEST_F(SelectionTools, LassoDrawsThePathSoFar) {
  auto canvas = canvasOf({Art(4, "......")});
  LassoTool tool;
  ASSERT_TRUE(dynamic_cast<ToolDrawable*>(&tool));
  EXPECT_TRUE(tool.previewPath(3).isEmpty());
  tool.mouseDownAt({1, 1}, *canvas);
  // One point: a segment of no length at its pixel's centre.
  EXPECT_EQ(tool.previewPath(3).polygons(), (std::vector<std::vector<PointD>>{{{4.5, 4.5}, {4.5, 4.5}}}));
  tool.mouseDraggedFrom({1, 1}, {4, 1}, *canvas);
  tool.mouseDraggedFrom({4, 1}, {4, 3}, *canvas);
  // Open: one edge per segment between pixel centres, no closing edge back to the start.
  EXPECT_EQ(tool.previewPath(3).polygons(),
            (std::vector<std::vector<PointD>>{{{4.5, 4.5}, {13.5, 4.5}}, {{13.5, 4.5}, {13.5, 10.5}}}));
  // At scale 1 the line runs through the pixels themselves.
  EXPECT_EQ(drawnArt(*drawn(tool, *canvas, 1)), (Art{"......", ".####.", "....#.", "....#."}));
  tool.mouseUpAt({4, 3}, *canvas);
  EXPECT_TRUE(tool.previewPath(3).isEmpty());
  EXPECT_EQ(drawnArt(*drawn(tool, *canvas, 1)), Art(4, "......"));
}

TEST_F(SelectionTools, MagicWandReplacesTheSelectionAndReselectBringsItBack) {
  // Layer 0 holds the a/b pattern; layer 1 has c across its top row only, which matters only when
  // the wand samples the merged picture.
  auto canvas = canvasOf({{"aab..", "abb.a", "bbaaa"}, {"ccccc", ".....", "....."}});
  MagicWandTool wand;
  struct Case {
    Point at;
    std::int32_t tolerance;
    bool contiguous;
    std::int32_t sampling;
    Art expected;
  };
  // From (0, 0), contiguous 'a' reaches (1, 0) and (0, 1); non-contiguous also takes the a's at
  // (4, 1) and (2...4, 2). The merged case selects all of row 0, which the expected art shows is
  // uniform there.
  const std::vector<Case> cases = {
      {{0, 0}, 0, true, 0, {"##...", "#....", "....."}},
      {{0, 0}, 0, false, 0, {"##...", "#...#", "..###"}},
      {{3, 0}, 0, true, 0, {"...##", "...#.", "....."}},                 // transparent pixels all alike
      {{0, 0}, 255, true, 0, {"#####", "#####", "#####"}},
      {{0, 0}, 0, true, 1, {"#####", ".....", "....."}},                  // the merged picture
  };
  for (const Case& c : cases) {
    wand.setTolerance(c.tolerance);
    wand.setContiguous(c.contiguous);
    wand.setSamplingMode(c.sampling);
    // Each click replaces the selection outright, so the cases do not accumulate.
    ASSERT_TRUE(wand.mouseDownAt(c.at, *canvas));
    EXPECT_EQ(maskArt(canvas->selectionMask(), canvas->size()), c.expected) << c.at.x << "," << c.at.y;
  }
  // Clicks just right and just left of the 5-pixel-wide canvas return false; the last undo action
  // is still the wand's.
  EXPECT_FALSE(wand.mouseDownAt({5, 0}, *canvas));
  EXPECT_FALSE(wand.mouseDownAt({-1, 0}, *canvas));
  EXPECT_EQ(undo->undoActionName(), "Magic Wand");
  // The replaced mask comes back with reselect.
  wand.setSamplingMode(0);
  wand.setTolerance(0);
  wand.setContiguous(true);
  // This click replaces the merged-picture mask (all of row 0) with the contiguous 'a' region, and
  // reselect has to restore the row-0 mask.
  wand.mouseDownAt({0, 0}, *canvas);
  canvas->reselect();
  EXPECT_EQ(maskArt(canvas->selectionMask(), canvas->size()), (Art{"#####", ".....", "....."}));
}

TEST_F(SelectionTools, MoveLiftsDragsAndUndoesWholly) {
  struct Case {
    const char* what;
    std::shared_ptr<const SelectionMask> mask;
    Point to;
    Art pixels, mask_after;
  };
  const Art art = {"ab...", "cc...", "....."};
  // Moving the selected a and both c's by (2, 1) puts a at (2, 1) and the c's at (2...3, 2),
  // leaves b where it was, and shifts the mask by the same offset. Off the canvas, whatever passes
  // x = 0 is lost from both pixels and mask.
  const std::vector<Case> cases = {
      {"selection", maskFrom({"#....", "##...", "....."}), {2, 1}, {".b...", "..a..", "..cc."}, {".....", "..#..", "..##."}},
      {"whole layer", nullptr, {1, 0}, {".ab..", ".cc..", "....."}, {".....", ".....", "....."}},
      {"off the canvas", maskFrom({"##...", "##...", "....."}), {-1, 1}, {".....", "b....", "c...."}, {".....", "#....", "#...."}},
  };
  for (const Case& c : cases) {
    // Layer 1 stays inactive; its tiles are recorded to show that the move touches the active
    // layer only.
    auto canvas = canvasOf({art, {"bbbbb", "bbbbb", "bbbbb"}});
    canvas->replaceSelectionMask(c.mask);
    const auto layer = canvas->activeLayer();
    const auto other = canvas->layers()[1]->tiles();
    MoveTool tool;
    // The press lifts the pixels into a tool state on the canvas that lasts until the release.
    ASSERT_TRUE(tool.mouseDownAt({0, 0}, *canvas)) << c.what;
    EXPECT_TRUE(canvas->toolState()) << c.what;
    Point at{0, 0};
    // Drag horizontally first, then to the target, skipping a step that would not move, such as
    // the whole-layer case's second one.
    for (const Point step : {Point{c.to.x, 0}, c.to}) {
      if (step == at) continue;
      tool.mouseDraggedFrom(at, step, *canvas);
      at = step;
    }
    tool.mouseUpAt(at, *canvas);
    EXPECT_FALSE(canvas->toolState()) << c.what;
    EXPECT_EQ(selectionArtOf(*layer), c.pixels) << c.what;
    EXPECT_EQ(maskArt(canvas->selectionMask(), canvas->size()), c.mask_after) << c.what;
    EXPECT_EQ(canvas->layers()[1]->tiles(), other) << c.what;
    EXPECT_EQ(undo->undoActionName(), "Move");
    undo->undo();
    EXPECT_EQ(canvas->activeLayer(), layer);
    EXPECT_EQ(selectionArtOf(*layer), art) << c.what;
    // Undo restores the very same mask pointer, null in the whole-layer case, as well as the same
    // layer object.
    EXPECT_EQ(canvas->selectionMask(), c.mask) << c.what;
    EXPECT_FALSE(undo->canUndo()) << c.what;
    // The manager is shared by the cases; clearing it keeps canUndo meaningful for the next one.
    undo->removeAllActions();
  }
}

// A cancel takes a move or a shape being dragged back: the layer and the selection as before the
// press, nothing to undo, a save writes the layer as it is, and the rest of that gesture does
// nothing. A freehand stroke is not taken back: it goes on and commits at its release.
TEST_F(SelectionTools, CancelTakesAMoveOrAShapeDragBack) {
  struct Case {
    const char* name;
    std::shared_ptr<Tool> tool;
    bool takesBack;
  };
  // Filled, so the drag from (0, 0) to (3, 3) changes pixels across every row it spans.
  auto rectangle = std::make_shared<RectangleTool>();
  rectangle->setShouldFill(true);
  const Case cases[] = {
      {"move", std::make_shared<MoveTool>(), true},
      {"line", std::make_shared<LineTool>(), true},
      {"rectangle", rectangle, true},
      {"ellipse", std::make_shared<EllipseTool>(), true},
      {"pencil", std::make_shared<PencilTool>(), false},
      {"eraser", std::make_shared<EraserTool>(), false},
  };
  const Art art = {"ab...", "cc...", ".....", "....."};
  const auto selection = maskFrom({"##...", "##...", ".....", "....."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto canvas = canvasOf({art});
    // Only the move gets a selection, so it lifts the a/b/c block; the drawing tools paint without
    // one. The name is a const char*, hence the std::string comparison.
    canvas->replaceSelectionMask(c.name == std::string("move") ? selection : nullptr);
    const auto mask = canvas->selectionMask();
    const auto layer = canvas->activeLayer();
    c.tool->setColor(kC);
    ASSERT_TRUE(c.tool->mouseDownAt({0, 0}, *canvas));
    c.tool->mouseDraggedFrom({0, 0}, {2, 2}, *canvas);
    c.tool->mouseDraggedFrom({2, 2}, {3, 3}, *canvas);
    EXPECT_EQ(c.tool->cancelGestureInCanvas(*canvas), c.takesBack);
    if (c.takesBack) {
      EXPECT_EQ(selectionArtOf(*layer), art);
      EXPECT_EQ(canvas->selectionMask(), mask);
      EXPECT_FALSE(canvas->toolState());
      EXPECT_FALSE(c.tool->path().has_value());
      EXPECT_EQ(selectionArtOf(*canvas->committedCopy()->activeLayer()), art);
      // The rest of the gesture after the cancel has to be ignored: the layer stays as it was and
      // nothing reaches the undo manager.
      c.tool->mouseDraggedFrom({3, 3}, {4, 1}, *canvas);
      c.tool->mouseUpAt({4, 1}, *canvas);
      EXPECT_EQ(selectionArtOf(*layer), art);
      EXPECT_FALSE(undo->canUndo());
    } else {
      // A freehand tool carries on through the cancel: the release commits the stroke and leaves
      // an undo step.
      c.tool->mouseUpAt({3, 3}, *canvas);
      EXPECT_NE(selectionArtOf(*layer), art);
      EXPECT_TRUE(undo->canUndo());
    }
    EXPECT_EQ(c.tool->cancelGestureInCanvas(*canvas), false);  // no gesture under way
    undo->removeAllActions();
  }
}

}  // namespace
}  // namespace vl
