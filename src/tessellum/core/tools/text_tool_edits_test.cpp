// A text being typed (the text tool, before Return) and the edits of the canvas, its layers and its
// animation's frames: each edit first ends the typing, applied on the layer it was typed on as its
// own "Text" step, and then reads, copies, merges, moves or removes that layer with the text.
// Undo, redo and a group of edits end it first too, so that it never joins their step.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/platform_fixture.h"
#include "platform/undo_manager.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/blend.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/filters/filters.h"
#include "tessellum/core/filters/scale.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/testing/fixtures.h"
#include "tessellum/core/tools/mask_ops.h"
#include "tessellum/core/tools/text_tool.h"
#include "tessellum/core/undo.h"

namespace vl {
namespace {
// The test files are compiled together in batches: a namespace of their own keeps these names apart.
namespace typing_edits {

constexpr Size kSize{40, 24};
constexpr Color kInk{200, 10, 30, 255};
constexpr Color kBase{40, 120, 200, 255};
// The typed-on layer's opacity (of 100) and blend mode: a merge down that skipped them would put
// the text on the layer below at full strength, in normal mode.
constexpr double kTopOpacity = 50;
constexpr std::int32_t kTopBlend = kBlendMultiply;

// A canvas with an opaque bottom layer "Base" and, active above it, a transparent "Top" at half
// opacity in multiply mode; the first of two frames of an animation.
struct Scene {
  std::shared_ptr<Canvas> canvas;
  std::shared_ptr<Layer> base, top;
  std::shared_ptr<Animation> animation;

  static Scene make(std::shared_ptr<platform::UndoManager> undo) {
    Scene scene;
    Layer::Properties top{"Top"};
    top.opacity = kTopOpacity;
    top.blendMode = kTopBlend;
    scene.canvas = Canvas::initWithLayers(
        kSize, {{{"Base"}, TileTable::filled(kSize, kBase)}, {top, TileTable::create(kSize)}}, 1);
    scene.base = scene.canvas->layers()[0];
    scene.top = scene.canvas->layers()[1];
    scene.animation = Animation::initWithFrames(
        {Cel::initWithCanvas(scene.canvas, 1), Cel::initWithCanvas(Canvas::initWithSize(kSize, kInk), 1)});
    if (undo) scene.animation->setUndoManager(std::move(undo));
    return scene;
  }
};

platform::Data pixels(const Layer& layer) { return layer.createQuickImage()->data(); }

class TextToolEditsTest : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    tool.setColor(kInk);
    tool.setFontName("DejaVuSans");
  }
  void type(Canvas& canvas) {
    ASSERT_TRUE(tool.mouseDownAt({2, 2}, canvas));
    tool.insertText("Hi", canvas);
    ASSERT_TRUE(tool.hasTextInCanvas(canvas));
  }
  // The scene as it is once the text is applied on "Top" (with Return).
  Scene typedAndApplied() {
    Scene reference = Scene::make(nullptr);
    type(*reference.canvas);
    tool.applyInCanvas(*reference.canvas);
    return reference;
  }
  TextTool tool;
};

// Every command while typing: the typing ends first (nothing pending on any frame afterwards),
// and the undo history holds the command's step (when it makes one) over a "Text" step that put
// the text on the layer it was typed on, the only change of that layer before the command.
TEST_F(TextToolEditsTest, EveryEditEndsTheTypingOnTheTypedOnLayerFirst) {
  enum class Step { made, none };
  struct Case {
    const char* name;
    std::function<void(Scene&)> command;
    Step step = Step::made;
    // Set up before the typing (a selection the command needs).
    std::function<void(Scene&)> prepare = nullptr;
    // Further checks right after the command.
    std::function<void(Scene&)> check = nullptr;
  };
  auto selectPart = [](Scene& s) { s.canvas->setSelection(masks::fromRect(kSize, Rect{{0, 0}, {30, 20}}), "Select"); };
  const Scene applied = typedAndApplied();
  const platform::Data topWithText = pixels(*applied.top);
  const Case cases[] = {
      // Layers.
      {"add a layer", [](Scene& s) { s.canvas->addNewLayer(); }},
      {"duplicate the layer", [](Scene& s) { s.canvas->duplicateLayerAtIndex(1); }, Step::made, nullptr,
       [&](Scene& s) {
         ASSERT_NE(s.canvas->activeLayer(), s.top);
         EXPECT_EQ(pixels(*s.canvas->activeLayer()), topWithText) << "the copy holds the text";
       }},
      {"delete another layer", [](Scene& s) { s.canvas->removeLayerAtIndex(0); }},
      {"delete the layer", [](Scene& s) { s.canvas->removeLayer(*s.top); }},
      {"merge down", [](Scene& s) { s.canvas->mergeDownLayer(*s.top); }, Step::made, nullptr,
       [&](Scene& s) {
         Scene merged = typedAndApplied();
         merged.canvas->mergeDownLayer(*merged.top);
         EXPECT_EQ(pixels(*s.base), pixels(*merged.base)) << "the text merged with the layer's opacity and blend mode";
       }},
      {"move the layer", [](Scene& s) { s.canvas->moveLayerAtIndex(1, 0); }},
      {"hide the layer", [](Scene& s) { s.top->setVisible(false); }},
      {"change its opacity", [](Scene& s) { s.top->setOpacity(80); }},
      {"change its blend mode", [](Scene& s) { s.top->setBlendMode(kBlendNormal); }},
      {"rename it", [](Scene& s) { s.top->setName("Renamed"); }},
      {"flip the layer", [](Scene& s) { s.canvas->flipLayerHorizontally(*s.top); }},
      {"rotate the layer", [](Scene& s) { s.canvas->rotateLayer(*s.top, 180); }},
      {"add a layer from a picture",
       [](Scene& s) { s.canvas->pasteLayerWithImage(*testing::solidImage({8, 8}, kBase), nullptr); }},
      // The canvas.
      {"rotate the canvas right", [](Scene& s) { s.canvas->rotate90Clockwise(); }},
      {"rotate the canvas left", [](Scene& s) { s.canvas->rotate90Counterclockwise(); }},
      {"rotate the canvas half a turn", [](Scene& s) { s.canvas->rotate180Degrees(); }},
      {"flip the canvas", [](Scene& s) { s.canvas->flipHorizontally(); }},
      {"flip the canvas vertically", [](Scene& s) { s.canvas->flipVertically(); }},
      {"flatten", [](Scene& s) { s.canvas->flattenImage(); }},
      {"resize", [](Scene& s) { s.canvas->resizeCanvasToSize({44, 30}, {1, 1}); }},
      {"scale", [](Scene& s) { s.canvas->setCanvasSize({80, 48}, NearestNeighborScaleAlgorithm()); }},
      {"a filter", [](Scene& s) { s.canvas->applyFilter(*ImageFilter::colorInvertFilter()); }},
      {"palettize",
       [](Scene& s) {
         s.canvas->limitActiveLayerToPalette(*Palette::initWithColorArray({Color{0, 0, 0, 255}}, "Black", false));
       }},
      // The selection.
      {"select all", [](Scene& s) { s.canvas->selectAll(); }},
      {"select none", [](Scene& s) { s.canvas->deselect(); }, Step::made, selectPart},
      {"invert the selection", [](Scene& s) { s.canvas->invertSelection(); }, Step::made, selectPart},
      {"reselect", [](Scene& s) { s.canvas->reselect(); }, Step::made,
       [&](Scene& s) {
         selectPart(s);
         s.canvas->deselect();
       }},
      {"copy", [](Scene& s) { s.canvas->copySelection(); }, Step::none},
      {"copy merged", [](Scene& s) { s.canvas->copyMergedSelection(); }, Step::none},
      {"paste", [](Scene& s) { s.canvas->pasteWithHandler(nullptr); }, Step::none},
      {"delete the selection", [](Scene& s) { s.canvas->deleteSelection(); }, Step::made, selectPart},
      {"promote the selection", [](Scene& s) { s.canvas->promoteSelection(); }, Step::made, selectPart},
      {"crop", [](Scene& s) { s.canvas->cropToSelection(); }, Step::made, selectPart},
      {"fill", [](Scene& s) { s.canvas->fillWithColor(kBase); }},
      {"stroke", [](Scene& s) { s.canvas->strokeWithColor(kBase, 2); }, Step::made, selectPart},
      // The frames.
      {"add a frame", [](Scene& s) { s.animation->insertNewFrameAtIndex(2); }},
      {"duplicate the frame", [](Scene& s) { s.animation->copyFramesAtIndices(IndexSet{0}, 1); }, Step::made, nullptr,
       [&](Scene& s) {
         auto copy = s.animation->frames()[1]->canvas();
         ASSERT_NE(copy, s.canvas);
         EXPECT_EQ(pixels(*copy->layers()[1]), topWithText) << "the copied frame holds the text";
       }},
      {"delete the frame", [](Scene& s) { s.animation->removeCel(*s.animation->frames()[0]); }},
      {"move the frame", [](Scene& s) { s.animation->moveFrameFromIndex(0, 1, false); }},
      {"insert frames",
       [](Scene& s) { s.animation->insertCels({Cel::initWithCanvas(Canvas::initWithSize(kSize, kBase), 1)}, IndexSet{2}); }},
      {"skip the frame", [](Scene& s) { s.animation->setSkipped(true, IndexSet{0}); }},
      {"change its duration", [](Scene& s) { s.animation->changeDurationOfFrameAtIndex(0, 2); }},
      {"stop looping", [](Scene& s) { s.animation->setShouldLoop(false); }},
      {"crop every frame", [](Scene& s) { s.animation->cropToSelectionFromCanvas(*s.canvas); }, Step::made, selectPart},
      // A group of edits (the resize and scale dialogs).
      {"a group", [](Scene& s) { performInGroup(*s.canvas->undoManager(), [&] { s.canvas->flipHorizontally(); }); }},
      // Redo after an undone new layer is offered disabled while typing; called all the same, it
      // applies the text, the newest edit: nothing is left to redo, and the next Undo takes back
      // the text alone.
      {"redo",
       [](Scene& s) {
         EXPECT_FALSE(canRedo(*s.canvas->undoManager())) << "Redo offered while typing";
         redo(*s.canvas->undoManager());
       },
       Step::none,
       [](Scene& s) {
         s.canvas->addNewLayer();
         s.canvas->undoManager()->undo();
         ASSERT_TRUE(canRedo(*s.canvas->undoManager()));
       },
       [](Scene& s) {
         EXPECT_FALSE(s.canvas->undoManager()->canRedo());
         EXPECT_EQ(s.canvas->countOfLayers(), 2);
         EXPECT_EQ(s.canvas->activeLayer(), s.top);
       }},
  };
  // A failed assertion ends its row only.
  auto run = [&](const Case& c) {
    auto undo = platform::UndoManager::create();
    Scene scene = Scene::make(undo);
    if (c.prepare) ASSERT_NO_FATAL_FAILURE(c.prepare(scene));
    const platform::Data before = pixels(*scene.top);
    ASSERT_NO_FATAL_FAILURE(type(*scene.canvas));
    c.command(scene);
    for (const auto& canvas : scene.animation->canvases()) EXPECT_EQ(canvas->toolState(), nullptr) << "still typing";
    if (c.check) ASSERT_NO_FATAL_FAILURE(c.check(scene));
    if (c.step == Step::made) {
      ASSERT_TRUE(undo->canUndo());
      EXPECT_NE(undo->undoActionName(), "Text") << "the command made no step of its own";
      undo->undo();
    }
    ASSERT_TRUE(undo->canUndo());
    EXPECT_EQ(undo->undoActionName(), "Text");
    EXPECT_EQ(pixels(*scene.top), topWithText) << "the text is on the layer it was typed on, as typed";
    undo->undo();
    EXPECT_EQ(pixels(*scene.top), before) << "the text was the only change of the layer";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// Undo while typing takes back the typing, applied first as its own step, never the step before
// it; Redo brings the text back.
TEST_F(TextToolEditsTest, UndoWhileTypingTakesBackTheTyping) {
  auto undo = platform::UndoManager::create();
  Scene scene = Scene::make(undo);
  scene.canvas->fillWithColor(kBase);
  const platform::Data filled = pixels(*scene.top);
  ASSERT_NO_FATAL_FAILURE(type(*scene.canvas));
  ASSERT_TRUE(undoAndSucceed(*undo));
  EXPECT_EQ(scene.canvas->toolState(), nullptr);
  EXPECT_EQ(pixels(*scene.top), filled);
  EXPECT_EQ(undo->redoActionName(), "Text");
  redo(*undo);
  EXPECT_NE(pixels(*scene.top), filled);
  EXPECT_EQ(undo->undoActionName(), "Text");
}

// Redo is offered unless a text with characters is being typed on a canvas of the same undo
// manager: that text is a new edit, which ends what can be redone. A box placed with nothing typed
// in it, or text typed in another document, leaves Redo as it was.
TEST_F(TextToolEditsTest, RedoIsOfferedUnlessTextIsTypedInTheDocument) {
  struct Case {
    const char* name;
    bool inThisDocument;
    const char* letters;
    bool offered;
  };
  for (const Case& c : {Case{"text typed", true, "Hi", false}, Case{"a box placed, nothing typed", true, "", true},
                        Case{"text typed in another document", false, "Hi", true}}) {
    SCOPED_TRACE(c.name);
    auto undo = platform::UndoManager::create();
    Scene scene = Scene::make(undo);
    Scene other = Scene::make(platform::UndoManager::create());
    scene.canvas->addNewLayer();
    undo->undo();
    ASSERT_TRUE(canRedo(*undo));
    Canvas& typedOn = c.inThisDocument ? *scene.canvas : *other.canvas;
    ASSERT_TRUE(tool.mouseDownAt({2, 2}, typedOn));
    if (*c.letters != 0) tool.insertText(c.letters, typedOn);
    ASSERT_NE(typedOn.toolState(), nullptr);
    EXPECT_EQ(canRedo(*undo), c.offered);
    endToolState(typedOn);
  }
}

}  // namespace typing_edits
}  // namespace
}  // namespace vl
