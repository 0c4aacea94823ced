/*
 * Tests for how a Canvas edits its layers. Each test starts from the CanvasEdits fixture: three
 * layers with distinct pixels and an undo manager attached. It then runs edits and checks the
 * recorded notifications, layer identity, tile pointers, pixels and the undo stack. The usual
 * order is: record during the edit, end the main-queue turn so the registration closes into a
 * step, then undo and redo. Loop-driven tests call reset() for every case so that no case sees
 * another's layers, notifications or undo steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/notification_center.h"
#include "platform/testing/platform_fixture.h"
#include "platform/undo_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/document_model.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/testing/fixtures.h"
#include "tessellum/core/testing/notification_recorder.h"
#include "tessellum/core/undo.h"

namespace vl {
namespace {

using EditsRecorder = testing::NotificationRecorder;

// Returns the names in the order canvas.layers() holds them, so stacking order can be compared as
// plain strings.
std::vector<std::string> layerNames(const Canvas& canvas) {
  std::vector<std::string> names;
  for (const auto& layer : canvas.layers()) names.push_back(layer->name());
  return names;
}

// Every test gets a freshly built canvas; the tests that loop over cases rebuild it with reset().
class CanvasEdits : public platform::testing::PlatformFixture {
 protected:
  // Three layers "A", "B" (active), "C", each with distinct pixels; an undo manager.
  void SetUp() override {
    // The base fixture is set up before reset() so that its platform state, including the run loop
    // that endTurn drains, exists when the canvas is built.
    PlatformFixture::SetUp();
    reset();
  }
  void reset() {
    // The final argument 1 selects the layer at index 1, "B", as active. Pattern seeds 1, 2 and 3
    // make each layer's pixels differ, so a wrong layer shows up in image comparisons.
    canvas = Canvas::initWithLayers(
        kSize,
        {{{"A"}, TileTable::fromImage(*testing::patternImage(kSize, 1))},
         {{"B"}, TileTable::fromImage(*testing::patternImage(kSize, 2))},
         {{"C"}, TileTable::fromImage(*testing::patternImage(kSize, 3))}},
        1);
    // A new undo manager on every reset means canUndo() starts false, and the loop tests rely on
    // that.
    undo = platform::UndoManager::create();
    canvas->setUndoManager(undo);
  }
  // Ends the main-queue turn so that the next edit is a step of its own.
  void endTurn() { runLoop().runUntilIdle(); }

  // With 64-pixel tiles, as the 128,64,64x64 rect in the big-merge test shows, a width of 70 spans
  // 64 + 6 pixels, hence two columns.
  static constexpr Size kSize{70, 20};  // two tile columns
  std::shared_ptr<Canvas> canvas;
  std::shared_ptr<platform::UndoManager> undo;
};

// Every edit, its undo and its redo post exactly these notifications, in this order.
TEST_F(CanvasEdits, NotificationsOfEveryEditAndItsUndoAndRedo) {
  // what labels the SCOPED_TRACE. done, undone and redone are the exact notification strings, in
  // posting order, expected after the edit, its undo and its redo.
  struct Case {
    const char* what;
    std::function<void(Canvas&)> edit;
    std::vector<std::string> done, undone, redone;
  };
  // The canvas-level Changed that carries no LayerKey, posted where these cases name no single
  // layer.
  const std::string changed = "Changed{CanvasLayerKey=0}";
  const auto properties = [](const std::string& layer) { return "LayerPropertiesChanged{LayerKey='" + layer + "'}"; };
  // LayerCountKey is the count before the removal. Undoing an add removes a layer from four, so it
  // reads 4; removing from the three-layer canvas reads 3. Merging the active layer down posts
  // Changed before LayerSelectionDidChange, while its undo posts them the other way round.
  const std::vector<Case> cases = {
      {"add", [](Canvas& c) { c.addNewLayer(); },
       {"AddedLayer{LayerIndexKey=2}", "LayerSelectionDidChange{}", "Changed{CanvasLayerKey=0,LayerKey='Layer 1'}"},
       {"RemovedLayer{LayerCountKey=4,LayerIndexKey=2}", "LayerSelectionDidChange{}", changed},
       {"AddedLayer{LayerIndexKey=2}", "LayerSelectionDidChange{}", "Changed{CanvasLayerKey=0,LayerKey='Layer 1'}"}},
      {"duplicate", [](Canvas& c) { c.duplicateLayerAtIndex(0); },
       {"AddedLayer{LayerIndexKey=1}", "LayerSelectionDidChange{}", "Changed{CanvasLayerKey=0,LayerKey='A Copy'}"},
       {"RemovedLayer{LayerCountKey=4,LayerIndexKey=1}", "LayerSelectionDidChange{}", changed},
       {"AddedLayer{LayerIndexKey=1}", "LayerSelectionDidChange{}", "Changed{CanvasLayerKey=0,LayerKey='A Copy'}"}},
      {"move", [](Canvas& c) { c.moveLayerAtIndex(0, 2); }, {"SetLayers{}", changed}, {"SetLayers{}", changed},
       {"SetLayers{}", changed}},
      {"merge down active", [](Canvas& c) { c.mergeDownLayer(*c.layers()[1]); },
       {"RemovedLayer{LayerCountKey=3,LayerIndexKey=1}", "Changed{CanvasLayerKey=0,LayerKey='A'}",
        "LayerSelectionDidChange{}"},
       {"AddedLayer{LayerIndexKey=1}", "LayerSelectionDidChange{}", "Changed{CanvasLayerKey=0,LayerKey='A'}"},
       {"RemovedLayer{LayerCountKey=3,LayerIndexKey=1}", "Changed{CanvasLayerKey=0,LayerKey='A'}",
        "LayerSelectionDidChange{}"}},
      {"merge down inactive", [](Canvas& c) { c.mergeDownLayer(*c.layers()[2]); },
       {"RemovedLayer{LayerCountKey=3,LayerIndexKey=2}", "Changed{CanvasLayerKey=0,LayerKey='B'}"},
       {"AddedLayer{LayerIndexKey=2}", "Changed{CanvasLayerKey=0,LayerKey='B'}"},
       {"RemovedLayer{LayerCountKey=3,LayerIndexKey=2}", "Changed{CanvasLayerKey=0,LayerKey='B'}"}},
      {"remove active", [](Canvas& c) { c.removeLayerAtIndex(1); },
       {"RemovedLayer{LayerCountKey=3,LayerIndexKey=1}", "LayerSelectionDidChange{}", changed},
       {"AddedLayer{LayerIndexKey=1}", "LayerSelectionDidChange{}", "Changed{CanvasLayerKey=0,LayerKey='B'}"},
       {"RemovedLayer{LayerCountKey=3,LayerIndexKey=1}", "LayerSelectionDidChange{}", changed}},
      {"remove other", [](Canvas& c) { c.removeLayer(*c.layers()[2]); },
       {"RemovedLayer{LayerCountKey=3,LayerIndexKey=2}", changed},
       {"AddedLayer{LayerIndexKey=2}", "Changed{CanvasLayerKey=0,LayerKey='C'}"},
       {"RemovedLayer{LayerCountKey=3,LayerIndexKey=2}", changed}},
      {"paste", [](Canvas& c) { c.pasteLayerWithImage(*testing::solidImage({2, 2}, {1, 2, 3, 255}), nullptr); },
       {"AddedLayer{LayerIndexKey=2}", "LayerSelectionDidChange{}", "Changed{CanvasLayerKey=0,LayerKey='Layer 1'}"},
       {"RemovedLayer{LayerCountKey=4,LayerIndexKey=2}", "LayerSelectionDidChange{}", changed},
       {"AddedLayer{LayerIndexKey=2}", "LayerSelectionDidChange{}", "Changed{CanvasLayerKey=0,LayerKey='Layer 1'}"}},
      {"merge transient",
       [](Canvas& c) { c.mergeLayer(*Layer::create({"t"}, TileTable::fromImage(*testing::patternImage(kSize, 5)))); },
       {"Changed{CanvasLayerKey=0,ChangedRectKey=0,0,70x20,LayerKey='B'}"},
       {"Changed{CanvasLayerKey=0,ChangedRectKey=0,0,70x20,LayerKey='B'}"},
       {"Changed{CanvasLayerKey=0,ChangedRectKey=0,0,70x20,LayerKey='B'}"}},
      {"visibility", [](Canvas& c) { c.layers()[0]->setVisible(false); }, {changed, properties("A")},
       {changed, properties("A")}, {changed, properties("A")}},
      {"opacity", [](Canvas& c) { c.layers()[0]->setOpacity(37.5); }, {changed, properties("A")},
       {changed, properties("A")}, {changed, properties("A")}},
      {"blend mode", [](Canvas& c) { c.layers()[0]->setBlendMode(26); }, {changed, properties("A")},
       {changed, properties("A")}, {changed, properties("A")}},
      // The name draws nothing: only the views that show it hear of it.
      {"name", [](Canvas& c) { c.layers()[0]->setName("Z"); }, {properties("Z")}, {properties("A")},
       {properties("Z")}},
  };
  // Each case runs the same way: edit, close the turn, undo, redo.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilds canvas and undo manager so every case starts from A, B (active), C with an empty
    // undo stack.
    reset();
    // Created after reset() so it listens to this case's canvas and not the one it replaced.
    EditsRecorder recorder(*canvas);
    c.edit(*canvas);
    EXPECT_EQ(recorder.take(), c.done);
    // Without ending the turn the edit's registration would not yet form a step of its own, as the
    // fixture's comment on endTurn states.
    endTurn();
    ASSERT_TRUE(undo->canUndo());
    undo->undo();
    EXPECT_EQ(recorder.take(), c.undone);
    undo->redo();
    EXPECT_EQ(recorder.take(), c.redone);
    // After one undo and one redo, nothing is left to redo.
    EXPECT_FALSE(undo->canRedo());
  }
}

// Undo puts back the very same layer objects, the pixels byte for byte and the active layer;
// redo re-applies the edit.
TEST_F(CanvasEdits, UndoRestoresIdentityAndPixelsRedoReapplies) {
  // The paste image is 90×9, wider than the 70×20 canvas, so the callback is asked. Returning true
  // takes the fit path, as the paste test below shows: true fits and false crops.
  const std::vector<std::pair<const char*, std::function<void(Canvas&)>>> edits = {
      {"add", [](Canvas& c) { c.addNewLayer(); }},
      {"duplicate", [](Canvas& c) { c.duplicateLayerAtIndex(2); }},
      {"move", [](Canvas& c) { c.moveLayerAtIndex(2, 0); }},
      {"merge down", [](Canvas& c) { c.mergeDownLayer(*c.layers()[2]); }},
      {"remove", [](Canvas& c) { c.removeLayerAtIndex(0); }},
      {"remove active", [](Canvas& c) { c.removeLayerAtIndex(1); }},
      {"paste", [](Canvas& c) { c.pasteLayerWithImage(*testing::patternImage({90, 9}, 7), [] { return true; }); }},
      {"merge transient",
       [](Canvas& c) {
         auto text = Layer::create({"text"}, TileTable::fromImage(*testing::patternImage(kSize, 9)));
         c.mergeLayer(*text);
       }},
  };
  for (const auto& [what, edit] : edits) {
    SCOPED_TRACE(what);
    reset();
    // A copy of the shared pointers, so the check after undo compares object identity rather than
    // names.
    const auto layersBefore = canvas->layers();
    const auto activeBefore = canvas->activeLayer();
    std::vector<TileTablePtr> tablesBefore;
    // Keeps each layer's TileTable pointer so that, after undo, the current table's tile vector
    // can be compared with the saved one, tile pointer by tile pointer.
    for (const auto& l : layersBefore) tablesBefore.push_back(l->tiles());
    const auto imageBefore = canvas->createImageRep();

    edit(*canvas);
    // Captured before endTurn and undo, so redo can be checked against the state the edit
    // produced.
    const auto namesAfter = layerNames(*canvas);
    const auto imageAfter = canvas->createImageRep();
    endTurn();
    undo->undo();
    EXPECT_EQ(canvas->layers(), layersBefore);
    EXPECT_EQ(canvas->activeLayer(), activeBefore);
    for (std::size_t i = 0; i < layersBefore.size(); ++i) EXPECT_EQ(layersBefore[i]->tiles()->tiles(), tablesBefore[i]->tiles());
    EXPECT_EQ(canvas->createImageRep()->data(), imageBefore->data());

    undo->redo();
    EXPECT_EQ(layerNames(*canvas), namesAfter);
    EXPECT_EQ(canvas->createImageRep()->data(), imageAfter->data());
  }
}

// Checks that separate turns give separate undo steps and that a group gives one step for several
// calls.
TEST_F(CanvasEdits, OneStepPerCallPerTurnAndOneInsideAGroup) {
  canvas->addNewLayer();
  endTurn();
  canvas->addNewLayer();
  endTurn();
  // Three initial layers plus two adds.
  EXPECT_EQ(canvas->countOfLayers(), 5);
  undo->undo();
  EXPECT_EQ(canvas->countOfLayers(), 4);
  undo->undo();
  EXPECT_EQ(canvas->countOfLayers(), 3);

  // Adding, hiding and moving inside one group must undo as one step.
  performInGroup(*undo, [&] {
    canvas->addNewLayer();
    canvas->layers()[0]->setVisible(false);
    canvas->moveLayerAtIndex(0, 1);
  });
  endTurn();
  EXPECT_TRUE(undoAndSucceed(*undo));
  EXPECT_EQ(layerNames(*canvas), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(canvas->layers()[0]->visible());
  // Both earlier adds were already undone and the group was one step, so the stack is empty.
  EXPECT_FALSE(undo->canUndo());
}

// Ten opacity changes in separate turns, 5 through 50, coalesce into one step. One undo therefore
// returns to the initial 100.
TEST_F(CanvasEdits, OpacityRunsCoalesceIntoOneStep) {
  auto layer = canvas->layers()[0];
  for (int i = 1; i <= 10; ++i) {
    layer->setOpacity(i * 5.0);
    endTurn();
  }
  EXPECT_EQ(layer->opacity(), 50.0);
  undo->undo();
  EXPECT_EQ(layer->opacity(), 100.0);
  EXPECT_FALSE(undo->canUndo());

  // Another registration in between ends the run: three steps.
  layer->setOpacity(10);
  endTurn();
  layer->setVisible(false);
  endTurn();
  layer->setOpacity(20);
  endTurn();
  // Counts steps by undoing until nothing is left: opacity, visibility, opacity gives 3.
  int steps = 0;
  while (undo->canUndo()) {
    undo->undo();
    ++steps;
  }
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(layer->opacity(), 100.0);
  EXPECT_TRUE(layer->visible());
}

// Checks which setter inputs are dropped and which are clamped. NaN opacity, blend modes 16 and
// -1, and setting an unchanged visibility must post nothing and register nothing.
TEST_F(CanvasEdits, PropertySettersClampAndIgnore) {
  auto layer = canvas->layers()[0];
  EditsRecorder recorder(*canvas);
  layer->setOpacity(std::nan(""));
  layer->setBlendMode(16);
  layer->setBlendMode(-1);
  layer->setVisible(true);  // unchanged
  EXPECT_TRUE(recorder.take().empty());
  EXPECT_FALSE(undo->canUndo());
  // Out-of-range opacity is clamped to 0…100: 250 becomes 100 and -3 becomes 0.
  layer->setOpacity(250);
  EXPECT_EQ(layer->opacity(), 100.0);
  layer->setOpacity(-3);
  EXPECT_EQ(layer->opacity(), 0.0);
  layer->setBlendMode(27);
  EXPECT_EQ(layer->blendMode(), 27);

  // A transient layer changes without undo or notification.
  auto transient = Layer::create({"t"}, TileTable::create(kSize));
  endTurn();
  // Clears the steps and notifications left by the clamped setters above, so only the transient
  // layer's edits are judged.
  undo->removeAllActions();
  recorder.take();
  transient->setOpacity(12.5);
  transient->setName("");
  EXPECT_EQ(transient->opacity(), 12.5);
  EXPECT_EQ(transient->name(), "");
  EXPECT_TRUE(recorder.take().empty());
  EXPECT_FALSE(undo->canUndo());
}

// Activating a layer posts only a selection change, and activating a layer the canvas does not
// hold posts nothing. Grid and preview-background changes on the document model register no undo
// step.
TEST_F(CanvasEdits, NoUndoForActivationGridAndPreviewBackground) {
  EditsRecorder recorder(*canvas);
  canvas->activateLayer(*canvas->layers()[0]);
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"LayerSelectionDidChange{}"});
  canvas->activateLayer(*Layer::create({}, TileTable::create(kSize)));  // foreign: nothing
  EXPECT_TRUE(recorder.take().empty());
  auto model = CanvasDocumentModel::initWithExportInfo({}, SlashyBackground::init(), nullptr,
                                                       MonotoneBackground::init(), nullptr, Grid{}, canvas);
  model->setUndoManager(undo);
  model->setGrid(Grid{}.toggledGrid());
  model->setPreviewBackground(CheckeredBackground::init());
  endTurn();
  EXPECT_FALSE(undo->canUndo());
}

// Refused edits change nothing, post nothing and register nothing.
TEST_F(CanvasEdits, RefusalsLeaveEverythingAlone) {
  // A one-layer 4×4 canvas for the refusals that would remove its only layer.
  auto single = Canvas::initWithSize({4, 4}, Color{1, 1, 1, 255});
  single->setUndoManager(undo);
  auto foreign = Layer::create({"x"}, TileTable::create(kSize));
  const std::vector<std::pair<const char*, std::function<void()>>> refusals = {
      {"remove last layer", [&] { single->removeLayerAtIndex(0); }},
      {"remove last layer by object", [&] { single->removeLayer(*single->layers()[0]); }},
      {"merge bottom", [&] { canvas->mergeDownLayer(*canvas->layers()[0]); }},
      {"merge foreign", [&] { canvas->mergeDownLayer(*foreign); }},
      {"remove foreign", [&] { canvas->removeLayer(*foreign); }},
      {"remove out of range", [&] { canvas->removeLayerAtIndex(3); }},
      {"remove negative", [&] { canvas->removeLayerAtIndex(-1); }},
      {"duplicate out of range", [&] { canvas->duplicateLayerAtIndex(3); }},
      {"move out of range", [&] { canvas->moveLayerAtIndex(0, 3); }},
      {"move from negative", [&] { canvas->moveLayerAtIndex(-1, 0); }},
      {"merge a layer of the canvas as transient", [&] { canvas->mergeLayer(*canvas->layers()[0]); }},
  };
  EditsRecorder recorder(*canvas), singleRecorder(*single);
  // Refused edits must leave the change generation untouched as well.
  const auto generation = canvas->changeGeneration();
  for (const auto& [what, refuse] : refusals) {
    SCOPED_TRACE(what);
    refuse();
    EXPECT_EQ(layerNames(*canvas), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(single->countOfLayers(), 1);
    // events is read without take(), so it accumulates: an event posted by any refusal also fails
    // the checks of every later case.
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(singleRecorder.events.empty());
    EXPECT_EQ(canvas->changeGeneration(), generation);
    // Ends the turn before asking canUndo(), so a registration still open in this turn would be
    // seen.
    endTurn();
    EXPECT_FALSE(undo->canUndo());
  }
}

// With "Layer 1" and "Layer 3" taken, the new layer is named "Layer 2". It goes in at index 2,
// above the active B, and becomes active. All of its tiles are null.
TEST_F(CanvasEdits, AddNewLayerNamesAndPlacement) {
  canvas->layers()[0]->setName("Layer 1");
  canvas->layers()[2]->setName("Layer 3");
  auto added = canvas->addNewLayer();
  ASSERT_TRUE(added);
  EXPECT_EQ(added->name(), "Layer 2");
  EXPECT_EQ(canvas->layers()[2], added);
  EXPECT_EQ(canvas->activeLayer(), added);
  for (const auto& tile : added->tiles()->tiles()) EXPECT_EQ(tile, nullptr);
  // The copy is inserted directly above its source as "B Copy" and shares the source's TileTable
  // pointer.
  canvas->duplicateLayerAtIndex(1);
  EXPECT_EQ(canvas->layers()[2]->name(), "B Copy");
  EXPECT_EQ(canvas->layers()[2]->tiles(), canvas->layers()[1]->tiles());  // shared, no pixel copy
}

// With the upper layer hidden, the merge leaves the lower layer's blue pixels unchanged, and the
// lower layer becomes active.
TEST_F(CanvasEdits, MergeDownUsesOpacityAndIgnoresHiddenLayers) {
  auto red = Canvas::initWithLayers({2, 1},
                                    {{{"bottom"}, TileTable::filled({2, 1}, {0, 0, 255, 255})},
                                     {{"top", true, 50.0}, TileTable::filled({2, 1}, {255, 0, 0, 255})}},
                                    1);
  auto lower = red->layers()[0];
  red->layers()[1]->setVisible(false);
  red->mergeDownLayer(*red->layers()[1]);
  EXPECT_EQ(lower->pixel(0, 0), (Color{0, 0, 255, 255}));
  EXPECT_EQ(red->activeLayer(), lower);

  auto shown = Canvas::initWithLayers({2, 1},
                                      {{{"bottom"}, TileTable::filled({2, 1}, {0, 0, 255, 255})},
                                       {{"top", true, 50.0}, TileTable::filled({2, 1}, {255, 0, 0, 255})}},
                                      1);
  // The flattened image before merging is the reference: merging down the half-opaque red layer
  // must give the lower layer that same composited pixel.
  const auto expected = shown->createImageRep();
  shown->mergeDownLayer(*shown->layers()[1]);
  EXPECT_EQ(shown->layers()[0]->pixel(1, 0), expected->pixel(1, 0));
  EXPECT_EQ(shown->layers()[0]->opacity(), 100.0);  // the lower keeps its own properties
}

// A same-size 8×4 paste never calls the callback; only a larger image does.
TEST_F(CanvasEdits, PasteAsksOnlyForLargerImagesAndFitsOrCrops) {
  int asked = 0;
  auto small = Canvas::initWithSize({8, 4}, Color{});
  small->pasteLayerWithImage(*testing::solidImage({8, 4}, {9, 9, 9, 255}), [&] { return ++asked, true; });
  EXPECT_EQ(asked, 0);

  // 16×4 into 8×4: fitted to 8×2, centred vertically (rows 1 and 2), each pixel the average of two.
  auto source = testing::solidImage({16, 4}, {200, 100, 50, 255});
  // Scale 8/16 = 0.5 turns 16×4 into 8×2, and the vertical offset (4 − 2) / 2 = 1 puts it on rows
  // 1 and 2. Rows 0 and 3 stay transparent. The source is one solid colour, so averaging leaves it
  // unchanged.
  small->pasteLayerWithImage(*source, [&] { return ++asked, true; });
  EXPECT_EQ(asked, 1);
  auto fitted = small->activeLayer();
  EXPECT_EQ(fitted->pixel(0, 0).a, 0);
  EXPECT_EQ(fitted->pixel(0, 1), (Color{200, 100, 50, 255}));
  EXPECT_EQ(fitted->pixel(7, 2), (Color{200, 100, 50, 255}));
  EXPECT_EQ(fitted->pixel(7, 3).a, 0);

  auto pattern = testing::patternImage({16, 6}, 4);
  // Answering false crops instead: pixel (x, y) of the 8×4 layer equals source pixel (x, y), so
  // the crop keeps the top-left corner.
  small->pasteLayerWithImage(*pattern, [] { return false; });
  auto cropped = small->activeLayer();
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(cropped->pixel(x, y), pattern->pixel(x, y));
  }
}

// A 10×10 text layer merged onto a big layer: the undo step keeps only the touched tile, the
// other tiles stay the very same objects.
TEST_F(CanvasEdits, MergeLayerTouchesOnlyCoveredTiles) {
  // 4096 / 64 gives 64×64 tiles. Index 64·1 + 2 is row 1, column 2, so the touched rect is x =
  // 128, y = 64, 64x64.
  const Size big{4096, 4096};
  auto canvasBig = Canvas::initWithSize(big, Color{10, 20, 30, 255});
  canvasBig->setUndoManager(undo);
  auto text = Layer::create({"text"}, TileTable::fromTiles(big, [&] {
                              std::vector<TilePtr> tiles(64 * 64);
                              tiles[64 * 1 + 2] = Tile::filled({255, 255, 255, 255});
                              return tiles;
                            }()));
  ASSERT_TRUE(text);
  const auto before = canvasBig->activeLayer()->tiles();
  EditsRecorder recorder(*canvasBig);
  canvasBig->mergeLayer(*text);
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"Changed{CanvasLayerKey=0,ChangedRectKey=128,64,64x64,LayerKey='Layer 1'}"});
  const auto after = canvasBig->activeLayer()->tiles();
  std::size_t differing = 0;
  // Counts tiles whose pointer changed. Only the covered tile may be replaced; every other tile
  // must stay the same object.
  for (std::size_t i = 0; i < after->tiles().size(); ++i) differing += after->tiles()[i] != before->tiles()[i];
  EXPECT_EQ(differing, 1u);
  endTurn();
  undo->undo();
  // Undo restores the tile vector as it was before the merge.
  EXPECT_EQ(canvasBig->activeLayer()->tiles()->tiles(), before->tiles());
}

// The rename is registered in its own turn. Once the layer leaves the canvas, undoing the rename
// fails and the name stays "renamed".
TEST_F(CanvasEdits, UndoOfAGoneTargetFails) {
  auto layer = canvas->layers()[0];
  layer->setName("renamed");
  endTurn();
  // Removed without undo registration: the rename's target is gone.
  undo->disableUndoRegistration();
  canvas->removeLayer(*layer);
  undo->enableUndoRegistration();
  EXPECT_FALSE(undoAndSucceed(*undo));
  EXPECT_EQ(layer->name(), "renamed");
}

}  // namespace
}  // namespace vl
