/*
 * Drives the pencil-family tools, the fill tool and the eyedropper through their mouse calls and
 * checks what they leave behind: layer pixels (through maskOf and lines), the notification strings
 * a NotificationRecorder collects, undo steps and tile sharing. The fixture gives every test a
 * fresh 8x8 white canvas wired to its own undo manager. Tests that need a new canvas or history
 * per case call SetUp and TearDown by hand inside their loops.
 */
#include "tessellum/core/tools/pencil_tools.h"

#include <gtest/gtest.h>

#include "platform/testing/platform_fixture.h"
#include "platform/undo_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/pixel_ops.h"
#include "tessellum/core/render.h"
#include "tessellum/core/testing/fixtures.h"
#include "tessellum/core/testing/notification_recorder.h"
#include "tessellum/core/tools/sampling_tools.h"

namespace vl {
namespace {

constexpr Color kPencilWhite{255, 255, 255, 255};
constexpr Color kRed{255, 0, 0, 255};
// Alpha 128 makes replacing a pixel and blending over it give different results, which the blend
// test relies on.
constexpr Color kHalfBlue{0, 0, 255, 128};

// '#' where the layer's pixel is `c`, '.' elsewhere.
std::string maskOf(const Layer& layer, Color c) {
  // One text line per layer row, each ending in '\n', so the result compares directly with
  // lines().
  std::string out;
  for (std::int32_t y = 0; y < layer.size().height; ++y) {
    for (std::int32_t x = 0; x < layer.size().width; ++x) out += layer.pixel(x, y) == c ? '#' : '.';
    out += '\n';
  }
  return out;
}

// Builds the same row format as maskOf, with a newline after every row including the last.
std::string lines(std::initializer_list<const char*> rows) {
  std::string out;
  for (const char* r : rows) out += std::string(r) + "\n";
  return out;
}

// Tile pointers that differ between two tables of one size.
int differingTiles(const TileTable& a, const TileTable& b) {
  int n = 0;
  // Compares pointers, not pixels: a tile the stroke copied counts, while one still shared with
  // the earlier table does not. b is indexed with a's size.
  for (std::size_t i = 0; i < a.tiles().size(); ++i) n += a.tiles()[i] != b.tiles()[i];
  return n;
}

class PencilTools : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    // Every test draws on white unless it replaces the canvas, so any non-white pixel was put
    // there by a tool.
    canvas = Canvas::initWithSize({8, 8}, kPencilWhite);
    undo = platform::UndoManager::create();
    // The tools register their steps through the canvas, so it needs the undo manager before any
    // gesture.
    canvas->setUndoManager(undo);
  }
  void TearDown() override {
    // HiddenLayerRefusesTheStroke registers a handler that captures its locals by reference;
    // clearing it here stops it from being called after those locals are gone.
    RegisterAlertHandler(nullptr);
    PlatformFixture::TearDown();
  }
  // Down, two drags and up along the points.
  void gesture(Tool& tool, Point a, Point b, Point c) {
    // If the tool refuses the mouse-down, the failing assertion ends the helper before the drags
    // and the mouse-up.
    ASSERT_TRUE(tool.mouseDownAt(a, *canvas));
    tool.mouseDraggedFrom(a, b, *canvas);
    tool.mouseDraggedFrom(b, c, *canvas);
    tool.mouseUpAt(c, *canvas);
  }
  // Reads through canvas each time, so it follows tests that swap in a new canvas.
  Layer& layer() { return *canvas->activeLayer(); }

  std::shared_ptr<Canvas> canvas;
  std::shared_ptr<platform::UndoManager> undo;
};

TEST_F(PencilTools, NotificationSequenceOfEachGesture) {
  struct Case {
    const char* what;
    std::shared_ptr<Tool> tool;
    std::vector<std::string> expected;
    const char* undoName;
  };
  auto rectangle = std::make_shared<RectangleTool>();
  // The committed rectangle spans all three gesture points: x 1...3 and y 1...3, so 3x3 at (1,1).
  const std::string changed = "Changed{CanvasLayerKey=0,ChangedRectKey=1,1,3x3,LayerKey='Layer 1'}";
  const Case cases[] = {
      {"pencil", std::make_shared<PencilTool>(),
       {"TempChanged{CanvasLayerKey=0,ChangedRectKey=1,1,1x1}", "TempChanged{CanvasLayerKey=0,ChangedRectKey=1,1,3x1}",
        "TempChanged{CanvasLayerKey=0,ChangedRectKey=3,1,1x3}", changed},
       "Pencil"},
      {"eraser", std::make_shared<EraserTool>(),
       {"TempChanged{CanvasLayerKey=0,ChangedRectKey=1,1,1x1}", "TempChanged{CanvasLayerKey=0,ChangedRectKey=1,1,3x1}",
        "TempChanged{CanvasLayerKey=0,ChangedRectKey=3,1,1x3}", changed},
       "Eraser"},
      // Each move covers the old and the new shape.
      {"rectangle", rectangle,
       {"TempChanged{CanvasLayerKey=0,ChangedRectKey=1,1,1x1}", "TempChanged{CanvasLayerKey=0,ChangedRectKey=1,1,3x1}",
        "TempChanged{CanvasLayerKey=0,ChangedRectKey=1,1,3x3}", changed},
       "Rectangle"},
  };
  for (const Case& c : cases) {
    // Restarts the fixture so each case gets its own canvas and undo history.
    SetUp();
    c.tool->setColor(kRed);
    // Made after SetUp so it observes this case's canvas, not the previous one.
    testing::NotificationRecorder recorder(*canvas);
    gesture(*c.tool, {1, 1}, {3, 1}, {3, 3});
    EXPECT_EQ(recorder.take(), c.expected) << c.what;
    EXPECT_TRUE(undo->canUndo()) << c.what;
    EXPECT_EQ(undo->undoActionName(), c.undoName);
    undo->undo();
    // A single undo empties the history, which shows the whole gesture was registered as one step.
    EXPECT_FALSE(undo->canUndo()) << c.what << ": one gesture, one step";
    EXPECT_EQ(maskOf(layer(), kPencilWhite), lines({"########", "########", "########", "########", "########", "########",
                                              "########", "########"}))
        << c.what;
    // The undo posts one Changed with the same rectangle the commit posted.
    EXPECT_EQ(recorder.take(), std::vector<std::string>{changed}) << c.what;
    TearDown();
  }
}

TEST_F(PencilTools, PencilCollectsTheStrokeAndWritesItAtTheEnd) {
  PencilTool pencil;
  pencil.setColor(kRed);
  // A 3-wide round brush at (2,2) covers x and y 1...3; dragging to (5,2) extends it to x 1...6,
  // which is the 6x3 box at (1,1) checked below.
  pencil.setLineThickness(3);
  ASSERT_TRUE(pencil.mouseDownAt({2, 2}, *canvas));
  pencil.mouseDraggedFrom({2, 2}, {5, 2}, *canvas);
  EXPECT_EQ(maskOf(layer(), kPencilWhite).find('.'), std::string::npos) << "the layer is untouched during the stroke";
  ASSERT_TRUE(pencil.path());
  Rect box;
  EXPECT_EQ(pencil.colorForCanvas(*canvas, &box), kRed);
  EXPECT_EQ(box, (Rect{{1, 1}, {6, 3}}));
  pencil.mouseUpAt({5, 2}, *canvas);
  // Committing clears the collected stroke, so the view stops drawing it over the layer.
  EXPECT_FALSE(pencil.path());
  EXPECT_EQ(maskOf(layer(), kRed), lines({"........", ".######.", ".######.", ".######.", "........", "........",
                                           "........", "........"}));
}

TEST_F(PencilTools, HalfAlphaColourReplacesOrBlendsOncePerPixelAsTheMeldShowed) {
  for (const bool blends : {false, true}) {
    SetUp();
    PencilTool pencil;
    pencil.setColor(kHalfBlue);
    pencil.setBlendsPixelsWhileDrawing(blends);
    // The stroke crosses itself at (4, 4) and goes over its first segment again.
    ASSERT_TRUE(pencil.mouseDownAt({1, 4}, *canvas));
    pencil.mouseDraggedFrom({1, 4}, {6, 4}, *canvas);
    pencil.mouseDraggedFrom({6, 4}, {4, 1}, *canvas);
    pencil.mouseDraggedFrom({4, 1}, {4, 6}, *canvas);
    pencil.mouseDraggedFrom({4, 6}, {2, 4}, *canvas);
    // What the canvas view shows: the meld over the layer at opacity 100.
    auto meld = MeldConfiguration::initWithBezierPath(*pencil.path(), pencil.colorForCanvas(*canvas, nullptr),
                                                      pencil.blendsWhileDrawing());
    auto context = Context::create(canvas->size());
    canvas->drawInContext(*context, 1, meld);
    auto shown = context->takeImage();
    pencil.mouseUpAt({2, 4}, *canvas);
    auto committed = canvas->createImageRep();
    // Byte equality means the preview drawn from path() matches what the mouse-up writes,
    // including the pixels the stroke covers more than once.
    EXPECT_EQ(shown->data(), committed->data()) << "blends " << blends;
    std::uint8_t once[4] = {255, 255, 255, 255};
    // Blends half blue over white exactly once; a pixel blended twice would end up bluer and fail
    // the checks below.
    pixel::blendOver(once, kHalfBlue.r, kHalfBlue.g, kHalfBlue.b, kHalfBlue.a);
    const Color expected = blends ? Color{once[0], once[1], once[2], once[3]} : kHalfBlue;
    // (4,4) is where the stroke crosses itself, and (3,4) lies on both the first and the last
    // segment.
    EXPECT_EQ(layer().pixel(4, 4), expected) << "blends " << blends;
    EXPECT_EQ(layer().pixel(3, 4), expected) << "blends " << blends;
    TearDown();
  }
}

TEST_F(PencilTools, EraserWorksLiveAndItsUndoKeepsOnlyTheTouchedTile) {
  // A large canvas has many tiles, so the later checks can tell one copied tile apart from the
  // rest.
  canvas = Canvas::initWithSize({4096, 4096}, kRed);
  canvas->setUndoManager(undo);
  // The table before the stroke, kept so its tile pointers can be compared after the stroke and
  // after undo.
  const TileTablePtr before = layer().tiles();
  EraserTool eraser;
  ASSERT_TRUE(eraser.mouseDownAt({100, 100}, *canvas));
  EXPECT_EQ(layer().pixel(100, 100), Color{}) << "erased at once";
  EXPECT_FALSE(undo->canUndo()) << "registered only at the end";
  eraser.mouseUpAt({100, 100}, *canvas);
  // Only the tile holding (100,100) was copied; every other tile is still shared with the earlier
  // table.
  EXPECT_EQ(differingTiles(*before, *layer().tiles()), 1);
  undo->undo();
  // Undo puts back the original tile object, not just equal pixels.
  EXPECT_EQ(differingTiles(*before, *layer().tiles()), 0) << "the stroke's tile is the original again";
  EXPECT_EQ(layer().pixel(100, 100), kRed);
  undo->redo();
  EXPECT_EQ(layer().pixel(100, 100), Color{});
}

TEST_F(PencilTools, BrightnessOncePerPixelAndRounding) {
  struct Rounding {
    std::int32_t mode, magnitude;
    std::uint8_t in, out;
  };
  for (const Rounding& r : {Rounding{0, 10, 0, 26}, Rounding{0, 10, 100, 116}, Rounding{0, 10, 250, 251},
                            Rounding{0, 10, 255, 255}, Rounding{1, 10, 255, 230}, Rounding{1, 10, 5, 5},
                            Rounding{1, 10, 15, 14}, Rounding{0, 100, 0, 255}, Rounding{1, 100, 255, 0}}) {
    // Worked values: lighten 10 moves 0 up by 25.5 to 26 and 250 up by 0.5 to 251; darken 10 moves
    // 255 down to 229.5, giving 230, and 15 down to 13.5, giving 14, so halves round up.
    EXPECT_EQ(BrightnessTool::adjusted(r.in, r.mode, r.magnitude), r.out)
        << "mode " << r.mode << " m " << r.magnitude << " in " << int(r.in);
  }
  // A uniform grey of 100 makes each darken pass easy to trace.
  canvas = Canvas::initWithSize({8, 8}, Color{100, 100, 100, 255});
  canvas->setUndoManager(undo);
  for (const bool once : {true, false}) {
    auto darken = BrightnessTool::initWithMode(BrightnessTool::kDarken, once);
    ASSERT_TRUE(darken);
    // Three passes over (3, 3).
    ASSERT_TRUE(darken->mouseDownAt({1, 3}, *canvas));
    darken->mouseDraggedFrom({1, 3}, {5, 3}, *canvas);
    darken->mouseDraggedFrom({5, 3}, {1, 3}, *canvas);
    darken->mouseUpAt({1, 3}, *canvas);
    // (1, 3) is passed three times (the down stamp and both drags), (3, 3) twice.
    const std::uint8_t thrice = once ? 90 : 73, twice = once ? 90 : 81;
    EXPECT_EQ(layer().pixel(1, 3), (Color{thrice, thrice, thrice, 255})) << "once " << once;
    EXPECT_EQ(layer().pixel(3, 3), (Color{twice, twice, twice, 255})) << "once " << once;
    // The default 1-pixel brush touches only row 3, so the row above stays grey.
    EXPECT_EQ(layer().pixel(3, 2), (Color{100, 100, 100, 255}));
    // Each mode's stroke is undone so the next loop starts again from grey 100.
    undo->undo();
  }
  EXPECT_EQ(layer().pixel(3, 3), (Color{100, 100, 100, 255}));
  EXPECT_FALSE(BrightnessTool::initWithMode(2, true)) << "only lighten and darken";
  // Transparent pixels stay as they are, and a stroke that changes nothing is no step.
  auto clear = Canvas::initWithLayers({4, 4}, {{{"Clear"}, TileTable::create({4, 4})}}, 0);
  clear->setUndoManager(undo);
  auto lighten = BrightnessTool::initWithMode(BrightnessTool::kLighten, false);
  ASSERT_TRUE(lighten->mouseDownAt({1, 1}, *clear));
  lighten->mouseUpAt({1, 1}, *clear);
  // A lighten stamp on a pixel with alpha 0 leaves it unchanged.
  EXPECT_EQ(clear->activeLayer()->pixel(1, 1), Color{});
  // Because the stroke changed nothing, no undo step was registered.
  EXPECT_FALSE(undo->canUndo());
}

TEST_F(PencilTools, HiddenLayerRefusesTheStroke) {
  int alerts = 0;
  std::string title;
  RegisterAlertHandler([&](std::string t, std::string) {
    ++alerts;
    title = t;
  });
  layer().setVisible(false);
  // Empties the history so the closing canUndo check reflects only these tools.
  undo->removeAllActions();
  testing::NotificationRecorder recorder(*canvas);
  std::vector<std::shared_ptr<Tool>> tools = {std::make_shared<PencilTool>(), std::make_shared<EraserTool>(),
                                              std::make_shared<RectangleTool>(), std::make_shared<FillTool>(),
                                              BrightnessTool::initWithMode(0, true)};
  for (const auto& tool : tools) {
    alerts = 0;
    // Every tool, the fill tool included, refuses a mouse-down on a hidden layer.
    EXPECT_FALSE(tool->mouseDownAt({2, 2}, *canvas)) << tool->name();
    tool->mouseDraggedFrom({2, 2}, {3, 3}, *canvas);
    tool->mouseUpAt({3, 3}, *canvas);
    // The drag and mouse-up after the refusal add no second alert, so each tool raises exactly
    // one.
    EXPECT_EQ(alerts, 1) << tool->name();
    EXPECT_EQ(title, "Layer Hidden");
  }
  EXPECT_TRUE(recorder.take().empty());
  EXPECT_FALSE(undo->canUndo());
}

TEST_F(PencilTools, HoverPostsOnlyPreviewChanges) {
  PencilTool pencil;
  pencil.setLineThickness(3);
  testing::NotificationRecorder recorder(*canvas);
  pencil.mouseMovedTo({0, 0}, *canvas);
  pencil.mouseMovedTo({4, 4}, *canvas);
  pencil.mouseMovedTo(kNoPoint, *canvas);
  // Worked rects for a 3-wide brush: at (0,0) it spans −1...1, clipped to 0,0 2x2; moving to (4,4)
  // covers the old and the new footprint, 0,0 6x6; moving off the canvas covers only the old one,
  // 3,3 3x3.
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"TempChanged{CanvasLayerKey=1,ChangedRectKey=0,0,2x2}",
                                                       "TempChanged{CanvasLayerKey=1,ChangedRectKey=0,0,6x6}",
                                                       "TempChanged{CanvasLayerKey=1,ChangedRectKey=3,3,3x3}"}));
  // Shapes show no hover.
  RectangleTool rectangle;
  rectangle.mouseMovedTo({4, 4}, *canvas);
  EXPECT_TRUE(recorder.take().empty());
  // The footprint: the brush at half the colour's alpha.
  pencil.setColor(kRed);
  pencil.mouseMovedTo({4, 4}, *canvas);
  auto context = Context::create({16, 16});
  // At scale 2, the brush over canvas pixels 3...5 fills image pixels 6...11, so 5 and 12 stay
  // empty.
  pencil.drawInContext(*context, 2, *canvas);
  auto image = context->takeImage();
  EXPECT_EQ(image->pixel(5, 5).a, 0);
  // Half of alpha 255 shows as 127.
  EXPECT_EQ(image->pixel(6, 6), (Color{255, 0, 0, 127}));
  EXPECT_EQ(image->pixel(11, 11), (Color{255, 0, 0, 127}));
  EXPECT_EQ(image->pixel(12, 12).a, 0);
}

TEST_F(PencilTools, NumbersAreClampedWhenSet) {
  struct Case {
    std::int32_t given, thickness, magnitude, tolerance;
  };
  // Each column is the value expected for the same input: thickness and border clamp to 1...256,
  // magnitude to 1...100, tolerance to 0...255. The extreme integers check that clamping holds at
  // both ends.
  for (const Case& c : {Case{0, 1, 1, 0}, Case{-5, 1, 1, 0}, Case{300, 256, 100, 255}, Case{INT32_MAX, 256, 100, 255},
                        Case{INT32_MIN, 1, 1, 0}, Case{42, 42, 42, 42}}) {
    PencilTool pencil;
    pencil.setLineThickness(c.given);
    EXPECT_EQ(pencil.lineThickness(), c.thickness);
    EllipseTool ellipse;
    ellipse.setBorderWidth(c.given);
    EXPECT_EQ(ellipse.borderWidth(), c.thickness);
    auto lighten = BrightnessTool::initWithMode(0, true);
    lighten->setMagnitude(c.given);
    EXPECT_EQ(lighten->magnitude(), c.magnitude);
    FillTool fill;
    fill.setTolerance(c.given);
    EXPECT_EQ(fill.tolerance(), c.tolerance);
  }
  // A stroke with the largest brush on a small canvas stays bounded.
  PencilTool wide;
  // Clamped to 256, a brush far wider than the 8x8 canvas, so one stamp at (3,3) reds the whole
  // canvas and the clipping keeps the stroke within it.
  wide.setLineThickness(INT32_MAX);
  wide.setColor(kRed);
  ASSERT_TRUE(wide.mouseDownAt({3, 3}, *canvas));
  wide.mouseUpAt({3, 3}, *canvas);
  EXPECT_EQ(maskOf(layer(), kRed).find('.'), std::string::npos);
}

TEST_F(PencilTools, DefaultsAndNames) {
  PencilTool pencil;
  RectangleTool rectangle;
  auto lighten = BrightnessTool::initWithMode(0, true);
  FillTool fill;
  EyedropperTool eyedropper;
  EXPECT_EQ(pencil.lineThickness(), 1);
  EXPECT_FALSE(pencil.blendsWhileDrawing());
  EXPECT_TRUE(pencil.shouldUseBezierDrawing());
  EXPECT_FALSE(EraserTool().shouldUseBezierDrawing());
  EXPECT_FALSE(lighten->shouldUseBezierDrawing());
  EXPECT_EQ(rectangle.borderWidth(), 1);
  EXPECT_FALSE(rectangle.shouldFill());
  EXPECT_EQ(lighten->magnitude(), 10);
  EXPECT_EQ(fill.tolerance(), 0);
  EXPECT_TRUE(fill.contiguous());
  EXPECT_EQ(fill.samplingMode(), 0);
  EXPECT_EQ(eyedropper.colorSource(), 1);
  EXPECT_EQ(BrightnessTool::initWithMode(1, false)->name(), "Darken");
  std::vector<std::string> names;
  for (const Tool* t : std::initializer_list<const Tool*>{&pencil, &rectangle, lighten.get(), &fill, &eyedropper}) {
    names.push_back(t->name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Pencil", "Rectangle", "Lighten", "Flood Fill", "Eyedropper"}));
  // The class tree the editor's hover and panels rely on.
  EXPECT_TRUE(dynamic_cast<const PencilTool*>(&rectangle));
  EXPECT_TRUE(dynamic_cast<ToolDrawable*>(lighten.get()));
  EXPECT_FALSE(dynamic_cast<const PencilTool*>(static_cast<const Tool*>(&fill)));
}

TEST_F(PencilTools, ColourUsedAtCommitsOfDrawingTools) {
  std::vector<Color> used;
  auto token = addColorUsedObserver([&](const Canvas& c, Color color) {
    EXPECT_EQ(&c, canvas.get());
    used.push_back(color);
  });
  PencilTool pencil;
  pencil.setColor(kRed);
  gesture(pencil, {1, 1}, {2, 1}, {3, 1});
  EraserTool eraser;
  gesture(eraser, {1, 1}, {2, 1}, {3, 1});
  LineTool line;
  line.setColor(kHalfBlue);
  gesture(line, {1, 1}, {2, 1}, {3, 1});
  // The eraser reports no colour, so only the pencil's and the line's commits appear.
  EXPECT_EQ(used, (std::vector<Color>{kRed, kHalfBlue}));
  token.remove();
  gesture(pencil, {1, 1}, {2, 1}, {3, 1});
  // Once the observer is removed, a further commit reaches nothing.
  EXPECT_EQ(used.size(), 2u);
}

TEST_F(PencilTools, LineAndShapesAreRebuiltFromTheDownPoint) {
  LineTool line;
  line.setColor(kRed);
  // The line is rebuilt from the down point on every drag, so the diagonal to (7,7) leaves no
  // trace and only the final segment to (7,0) is written.
  gesture(line, {0, 0}, {7, 7}, {7, 0});
  EXPECT_EQ(maskOf(layer(), kRed), lines({"########", "........", "........", "........", "........", "........",
                                           "........", "........"}));
  EllipseTool ellipse;
  ellipse.setColor(kRed);
  ellipse.setShouldFill(true);
  // Undoing the line first leaves row 0's corners white, since the ellipse does not cover them.
  undo->undo();
  // Dragging up-left from (7,7) still gives the full 8x8 rectangle, so the filled ellipse touches
  // every edge.
  gesture(ellipse, {7, 7}, {4, 4}, {0, 0});
  EXPECT_EQ(maskOf(layer(), kRed), lines({"..####..", ".######.", "########", "########", "########", "########",
                                           ".######.", "..####.."}));
}

}  // namespace
}  // namespace vl
