/*
 * Checks the canvas's selection commands on small canvases written as character art, where each
 * letter is a palette colour and '#' marks a selected pixel. The fixture gives each test a fresh
 * undo manager, an in-memory general pasteboard and test codecs whose PNG is only a size header
 * followed by raw pixels, and it uninstalls the codecs afterwards. Each test runs a command, then
 * compares the layers' art, the mask, the notifications recorded for the canvas and the undo
 * action name. In many cases it also undoes and redoes, checking that the step restores the state
 * before and after it. Covered edge cases include empty masks, missing selections, out-of-range
 * stroke widths, oversized pastes and unusable pasteboard contents.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/pasteboard.h"
#include "platform/testing/platform_fixture.h"
#include "platform/undo_manager.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/cel.h"
#include "tessellum/core/image_codecs.h"
#include "tessellum/core/testing/notification_recorder.h"
#include "tessellum/core/testing/pixel_art.h"

namespace vl {
namespace {

constexpr Color kA{255, 0, 0, 255}, kB{0, 255, 0, 255}, kC{0, 0, 255, 255}, kD{9, 9, 9, 255};
// '.' maps to a default-constructed Color, which the tests use for an empty pixel.
const testing::Palette kPalette = {{'a', kA}, {'b', kB}, {'c', kC}, {'d', kD}, {'.', Color{}}};

TileTablePtr tableOf(const std::vector<std::string>& art) { return testing::tableFromArt(art, kPalette); }
std::vector<std::string> artOf(const Layer& layer) { return testing::artOf(layer, kPalette); }
using Art = std::vector<std::string>;


std::shared_ptr<const SelectionMask> maskFrom(const Art& art) { return testing::maskFromArt(art); }
Art maskArt(const std::shared_ptr<const SelectionMask>& mask, Size size) { return testing::artOfMask(mask, size); }

// Stands in for the codecs library: "PNG" bytes are the width, the height and the raw pixels.
class FakeCodecs : public ImageCodecs {
 public:
  // The header is the two int32 sides in host byte order, followed by the pixel bytes unchanged.
  std::optional<Data> encodePNG(const Image& image) const override {
    Data out(8);
    const std::int32_t side[2] = {image.width(), image.height()};
    std::memcpy(out.data(), side, 8);
    out.insert(out.end(), image.data().begin(), image.data().end());
    return out;
  }
  std::shared_ptr<const Image> decodeImage(const Data& bytes) const override {
    // Fewer than 8 bytes cannot hold the header, so short data such as {1, 2, 3} decodes to null.
    if (bytes.size() < 8) return nullptr;
    std::int32_t side[2];
    std::memcpy(side, bytes.data(), 8);
    return Image::create({side[0], side[1]}, Data(bytes.begin() + 8, bytes.end()));
  }
};

class CanvasSelection : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    // Each test starts with an empty undo history, an empty in-memory pasteboard and the test
    // codecs installed.
    undo = platform::UndoManager::create();
    platform::Pasteboard::general()->setBackend(std::make_shared<platform::InMemoryPasteboardBackend>());
    ImageCodecs::install(std::make_shared<FakeCodecs>());
  }
  void TearDown() override {
    // Uninstalls the codecs so no later test finds them.
    ImageCodecs::install(nullptr);
    PlatformFixture::TearDown();
  }
  // The canvas size comes from the first layer's art, with row length as the width and row count
  // as the height. Layers are named L0, L1 and so on, and `active` picks the active one.
  std::shared_ptr<Canvas> canvasOf(const std::vector<Art>& layers, std::int64_t active = 0) {
    std::vector<Canvas::LayerRecord> records;
    int n = 0;
    for (const Art& art : layers) records.push_back({{"L" + std::to_string(n++)}, tableOf(art)});
    auto c = Canvas::initWithLayers({std::int32_t(layers[0][0].size()), std::int32_t(layers[0].size())},
                                    std::move(records), active);
    c->setUndoManager(undo);
    return c;
  }
  std::shared_ptr<platform::UndoManager> undo;
};

// The recorder's strings for the mask-changed and status-changed notifications.
const std::string kMask = "SelectionMaskChanged{}";
const std::string kStatus = "SelectionStatusChanged{}";

// Runs a chain of selection changes in which each step starts from the state the previous step
// left.
TEST_F(CanvasSelection, SelectionAlgebraNotifiesAndUndoes) {
  auto canvas = canvasOf({{"....", "...."}});
  const Size size = canvas->size();
  testing::NotificationRecorder recorder(*canvas);
  struct Step {
    const char* what;
    std::function<void()> run;
    Art mask;
    std::vector<std::string> events;
    const char* action;  // null: no step registered
  };
  const Art none = {"....", "...."}, all = {"####", "####"}, corner = {"##..", "#..."}, inverse = {"..##", ".###"};
  const std::vector<Step> steps = {
      {"invert of none", [&] { canvas->invertSelection(); }, all, {kMask, kStatus}, "Invert Selection"},
      {"invert of all", [&] { canvas->invertSelection(); }, none, {kMask, kStatus}, "Invert Selection"},
      {"deselect of none", [&] { canvas->deselect(); }, none, {}, nullptr},
      {"select all", [&] { canvas->selectAll(); }, all, {kMask, kStatus}, "Select All"},
      {"select all again", [&] { canvas->selectAll(); }, all, {}, nullptr},
      {"replace", [&] { canvas->changeSelection(maskFrom(corner)); canvas->registerSelectionStep(canvas->selectionMask(), "Test"); }, corner, {kMask}, "Test"},
      {"invert", [&] { canvas->invertSelection(); }, inverse, {kMask}, "Invert Selection"},
      {"deselect", [&] { canvas->deselect(); }, none, {kMask, kStatus}, "Deselect"},
      {"reselect", [&] { canvas->reselect(); }, inverse, {kMask, kStatus}, "Reselect"},
  };
  for (const Step& step : steps) {
    // Clearing the history makes canUndo reflect only this step.
    undo->removeAllActions();
    const Art before = maskArt(canvas->selectionMask(), size);
    step.run();
    EXPECT_EQ(maskArt(canvas->selectionMask(), size), step.mask) << step.what;
    EXPECT_EQ(canvas->hasSelection(), step.mask != none) << step.what;
    EXPECT_EQ(recorder.take(), step.events) << step.what;
    EXPECT_EQ(undo->canUndo(), step.action != nullptr) << step.what;
    // The 'replace' step registers with the new mask as `before`, so undoing it would not bring
    // back the old state, and its round-trip is skipped. Deselect later records inverse as the
    // mask to reselect.
    if (!step.action || std::string(step.what) == "replace") continue;
    EXPECT_EQ(undo->undoActionName(), step.action) << step.what;
    undo->undo();
    EXPECT_EQ(maskArt(canvas->selectionMask(), size), before) << step.what << " undone";
    undo->redo();
    EXPECT_EQ(maskArt(canvas->selectionMask(), size), step.mask) << step.what << " redone";
    // Drops the notifications from undo and redo so the next step sees only its own.
    recorder.take();
  }
  // An empty mask put in place from outside counts as no selection.
  canvas->replaceSelectionMask(maskFrom(none));
  EXPECT_FALSE(canvas->hasSelection());
  // The empty mask does not count as a selection, so inverting gives all and also posts the status
  // change.
  canvas->invertSelection();
  EXPECT_EQ(maskArt(canvas->selectionMask(), size), all);
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{kMask, kStatus}));
  // Nothing remembered yet: reselect does nothing at all.
  auto fresh = canvasOf({{"...."}});
  testing::NotificationRecorder freshRecorder(*fresh);
  undo->removeAllActions();
  fresh->reselect();
  EXPECT_FALSE(fresh->hasSelection());
  EXPECT_TRUE(freshRecorder.take().empty());
  EXPECT_FALSE(undo->canUndo());
}

// A 3-layer canvas, the middle one active, with an L-shaped selection.
class SelectionCommands : public CanvasSelection {
 protected:
  // Layer 0 is all b, layer 1 a 4 × 3 block of a, and layer 2 two c pixels at the bottom right.
  // The mask is put in place without an undo step.
  void SetUp() override {
    CanvasSelection::SetUp();
    canvas = canvasOf({{"bbbbb", "bbbbb", "bbbbb", "bbbbb"}, {"aaaa.", "aaaa.", "aaaa.", "....."}, {".....", ".....", ".....", "...cc"}}, 1);
    canvas->replaceSelectionMask(maskFrom(lShape));
    original = artOf(*canvas->layers()[1]);
  }
  // Its bounds are 3 × 3 at (1, 0), and every part of it is one pixel thick.
  const Art lShape = {".#...", ".#...", ".###.", "....."};
  std::shared_ptr<Canvas> canvas;
  Art original;
};

TEST_F(SelectionCommands, PixelCommandsChangeTheActiveLayerOnlyAndUndo) {
  struct Case {
    const char* action;
    std::function<void()> run;
    Art expected;
  };
  // A width-1 stroke matches the fill here because every pixel of the L lies on its edge. Each
  // case must change only layer 1 and post exactly one notification.
  const std::vector<Case> cases = {
      {"Delete", [&] { canvas->deleteSelection(); }, {"a.aa.", "a.aa.", "a....", "....."}},
      {"Fill Selection", [&] { canvas->fillWithColor(kD); }, {"adaa.", "adaa.", "addd.", "....."}},
      {"Stroke Selection", [&] { canvas->strokeWithColor(kD, 1); }, {"adaa.", "adaa.", "addd.", "....."}},
  };
  for (const Case& c : cases) {
    undo->removeAllActions();
    testing::NotificationRecorder recorder(*canvas);
    c.run();
    EXPECT_EQ(artOf(*canvas->layers()[1]), c.expected) << c.action;
    EXPECT_EQ(artOf(*canvas->layers()[0])[0], "bbbbb");
    EXPECT_EQ(recorder.take().size(), 1u) << c.action;
    EXPECT_EQ(undo->undoActionName(), c.action);
    undo->undo();
    // Undo restores layer 1 before the next case runs.
    EXPECT_EQ(artOf(*canvas->layers()[1]), original) << c.action;
  }
  // Without a selection: delete and stroke do nothing, fill covers the whole layer.
  canvas->replaceSelectionMask(nullptr);
  undo->removeAllActions();
  canvas->deleteSelection();
  canvas->strokeWithColor(kD, 2);
  // Neither delete nor stroke registers a step without a selection.
  EXPECT_FALSE(undo->canUndo());
  canvas->fillWithColor(kD);
  EXPECT_EQ(artOf(*canvas->layers()[1]), (Art{"ddddd", "ddddd", "ddddd", "ddddd"}));
}

TEST_F(SelectionCommands, StrokeIsAnInnerBorderOfTheGivenWidth) {
  // A 6 × 5 selected rectangle inside an 8 × 7 canvas with a clear border around it.
  auto big = canvasOf({{"........", "........", "........", "........", "........", "........", "........"}});
  big->replaceSelectionMask(maskFrom({"........", ".######.", ".######.", ".######.", ".######.", ".######.", "........"}));
  struct Case {
    std::int32_t width;
    Art expected;
  };
  // −5 is clamped up to 1 and 1 << 30 down to the long side 8, so they match widths 1 and 3, and
  // width 3 already covers the whole rectangle. Undo clears the layer between cases.
  for (const Case& c : {Case{1, {"........", ".dddddd.", ".d....d.", ".d....d.", ".d....d.", ".dddddd.", "........"}},
                        Case{3, {"........", ".dddddd.", ".dddddd.", ".dddddd.", ".dddddd.", ".dddddd.", "........"}},
                        Case{-5, {"........", ".dddddd.", ".d....d.", ".d....d.", ".d....d.", ".dddddd.", "........"}},
                        Case{1 << 30, {"........", ".dddddd.", ".dddddd.", ".dddddd.", ".dddddd.", ".dddddd.", "........"}}}) {
    big->strokeWithColor(kD, c.width);
    EXPECT_EQ(artOf(*big->activeLayer()), c.expected) << c.width;
    undo->undo();
  }
  // Width 2 leaves the middle row's centre, which is 3 pixels from every edge.
  big->strokeWithColor(kD, 2);
  EXPECT_EQ(artOf(*big->activeLayer()),
            (Art{"........", ".dddddd.", ".dddddd.", ".dd..dd.", ".dddddd.", ".dddddd.", "........"}));
}

// The promoted layer goes just above the source, at index 2, and becomes active. The source keeps
// its pixels, and undo makes the source active again.
TEST_F(SelectionCommands, PromoteCopiesIntoANewActiveLayer) {
  const auto source = canvas->layers()[1];
  canvas->promoteSelection();
  ASSERT_EQ(canvas->countOfLayers(), 4);
  EXPECT_EQ(canvas->indexOfActiveLayer(), 2);
  EXPECT_EQ(artOf(*canvas->activeLayer()), (Art{".a...", ".a...", ".aaa.", "....."}));
  EXPECT_EQ(artOf(*source), original);
  EXPECT_EQ(undo->undoActionName(), "Promote to Layer");
  undo->undo();
  EXPECT_EQ(canvas->countOfLayers(), 3);
  EXPECT_EQ(canvas->activeLayer(), source);
}

TEST_F(SelectionCommands, CropTakesTheSelectionBoundsAndUndoes) {
  testing::NotificationRecorder recorder(*canvas);
  // The L's bounds cut layer 1 down to its a block and drop layer 2's c pixels, which lie in row
  // 3.
  canvas->cropToSelection();
  EXPECT_EQ(canvas->size(), (Size{3, 3}));
  EXPECT_EQ(artOf(*canvas->layers()[1]), (Art{"aaa", "aaa", "aaa"}));
  EXPECT_EQ(artOf(*canvas->layers()[2]), (Art{"...", "...", "..."}));
  EXPECT_FALSE(canvas->hasSelection());
  const auto events = recorder.take();
  EXPECT_EQ(events.front(), "SizeChanged{}");
  // The crop ends the selection, so the last notification is the status change.
  EXPECT_EQ(events.back(), kStatus);
  EXPECT_EQ(undo->undoActionName(), "Crop");
  // One undo restores the size, the pixels and the L selection.
  undo->undo();
  EXPECT_EQ(canvas->size(), (Size{5, 4}));
  EXPECT_EQ(artOf(*canvas->layers()[1]), original);
  EXPECT_EQ(maskArt(canvas->selectionMask(), canvas->size()), lShape);
  EXPECT_FALSE(undo->canUndo());
  // Without a selection: nothing.
  canvas->replaceSelectionMask(nullptr);
  canvas->cropToSelection();
  EXPECT_EQ(canvas->size(), (Size{5, 4}));
}

TEST_F(CanvasSelection, CropOfAnAnimationIsOneStepPostedPerFrame) {
  std::vector<std::shared_ptr<Cel>> cels;
  // Three 6 × 5 frames; the shape selected in the first has bounds of 2 × 2 at (2, 1).
  for (int i = 0; i < 3; ++i) cels.push_back(Cel::initWithSize({6, 5}, kA, 1));
  auto animation = Animation::initWithFrames(cels);
  animation->setUndoManager(undo);
  auto first = animation->canvases()[0];
  first->replaceSelectionMask(maskFrom({"......", "..##..", "..#...", "......", "......"}));
  std::vector<std::unique_ptr<testing::NotificationRecorder>> recorders;
  for (const auto& c : animation->canvases()) recorders.push_back(std::make_unique<testing::NotificationRecorder>(*c));
  animation->cropToSelectionFromCanvas(*first);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(animation->canvases()[i]->size(), (Size{2, 2})) << i;
    // Each frame posts its own notifications for its crop.
    EXPECT_FALSE(recorders[i]->take().empty()) << i;
  }
  EXPECT_EQ(undo->undoActionName(), "Crop");
  undo->undo();
  for (const auto& c : animation->canvases()) EXPECT_EQ(c->size(), (Size{6, 5}));
  EXPECT_FALSE(undo->canUndo());
}

TEST_F(SelectionCommands, CopyThenPasteMakesASelectedActiveLayerAtTheSelectionOrigin) {
  // The copy is the L's 3 × 3 bounds with unselected pixels cleared, so its top row holds one a
  // followed by two clear pixels.
  canvas->copySelection();
  const auto first = platform::Pasteboard::general()->imagePNG();
  ASSERT_TRUE(first);
  // Another selection at another place: the paste lands at its origin.
  canvas->replaceSelectionMask(maskFrom({".....", ".....", ".....", "...##"}));
  undo->removeAllActions();
  testing::NotificationRecorder recorder(*canvas);
  // The 3 × 3 picture fits the 5 × 4 canvas, so the handler must not be called.
  canvas->pasteWithHandler([] {
    ADD_FAILURE() << "asked for a small image";
    return true;
  });
  ASSERT_EQ(canvas->countOfLayers(), 4);
  EXPECT_EQ(canvas->indexOfActiveLayer(), 2);
  // Placed at (3, 3) and clipped to the canvas, only the picture's top row lands, with its a at
  // (3, 3). The new selection is that one opaque pixel.
  EXPECT_EQ(artOf(*canvas->activeLayer()), (Art{".....", ".....", ".....", "...a."}));
  EXPECT_EQ(maskArt(canvas->selectionMask(), canvas->size()), (Art{".....", ".....", ".....", "...#."}));
  const auto events = recorder.take();
  ASSERT_GE(events.size(), 4u);
  // The new layer is announced first and the selection change last.
  EXPECT_EQ(events[0].rfind("AddedLayer", 0), 0u) << events[0];
  EXPECT_EQ(events.back(), kMask);
  EXPECT_EQ(undo->undoActionName(), "Paste");
  // One undo removes the layer and brings back the two-pixel selection.
  undo->undo();
  EXPECT_EQ(canvas->countOfLayers(), 3);
  EXPECT_EQ(maskArt(canvas->selectionMask(), canvas->size()), (Art{".....", ".....", ".....", "...##"}));
  EXPECT_FALSE(undo->canUndo());

  // From the origin without a selection: the copy covers the bounds, unselected pixels clear.
  canvas->replaceSelectionMask(nullptr);
  platform::Pasteboard::general()->setImagePNG(*first);
  // With no selection and no handler, the picture lands at (0, 0) and shows the L with the rest of
  // its bounds clear.
  canvas->pasteWithHandler(nullptr);
  EXPECT_EQ(artOf(*canvas->activeLayer()), (Art{"a....", "a....", "aaa..", "....."}));
  EXPECT_EQ(maskArt(canvas->selectionMask(), canvas->size()), (Art{"#....", "#....", "###..", "....."}));
}

TEST_F(SelectionCommands, CopyMergedTakesTheComposite) {
  // The top layer's opacity and blend mode are changed, so the copy has to match the composite
  // rather than any one layer.
  canvas->layers()[2]->setOpacity(50);
  canvas->layers()[2]->setBlendMode(1);
  canvas->replaceSelectionMask(nullptr);
  canvas->copyMergedSelection();
  const auto png = platform::Pasteboard::general()->imagePNG();
  ASSERT_TRUE(png);
  auto copied = FakeCodecs().decodeImage(*png);
  auto expected = canvas->createImageRep();
  ASSERT_TRUE(copied && expected);
  // With no selection, the copy covers the whole canvas and matches the composite byte for byte.
  EXPECT_EQ(copied->data(), expected->data());
}

TEST_F(CanvasSelection, PasteOfALargerImageAsksTheHandler) {
  // A 4 × 2 picture into a 2 × 2 canvas.
  const auto big = testing::tableFromArt({"aabb", "aabb"}, kPalette);
  // Raw RGBA bytes, copied pixel by pixel from the art at 4 bytes per Color.
  Data raw(4 * 2 * 4);
  for (std::int32_t y = 0; y < 2; ++y) {
    for (std::int32_t x = 0; x < 4; ++x) {
      const Color c = big->pixel(x, y);
      std::memcpy(raw.data() + (y * 4 + x) * 4, &c, 4);
    }
  }
  const auto png = *FakeCodecs().encodePNG(*Image::create({4, 2}, raw));
  struct Case {
    bool fit;
    Art expected;
  };
  // Fitting scales 4 × 2 down to 2 × 1 at the top, keeping the a and b halves. Not fitting places
  // the picture at the corner, so only its two left a columns show.
  for (const Case& c : {Case{true, {"ab", ".."}}, Case{false, {"aa", "aa"}}}) {
    auto canvas = canvasOf({{"..", ".."}});
    platform::Pasteboard::general()->setImagePNG(png);
    int asked = 0;
    canvas->pasteWithHandler([&] {
      ++asked;
      return c.fit;
    });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(artOf(*canvas->activeLayer()), c.expected) << c.fit;
  }
  // Nothing usable on the pasteboard, or no codecs: nothing happens.
  auto canvas = canvasOf({{"..", ".."}});
  // An empty pasteboard, text only, bytes too short to decode, and missing codecs each leave the
  // canvas with its single layer.
  for (const auto& setup : std::vector<std::function<void()>>{
           [] { platform::Pasteboard::general()->setItems({}); },
           [] { platform::Pasteboard::general()->setString("not a picture"); },
           [] { platform::Pasteboard::general()->setImagePNG({1, 2, 3}); },
           [&] {
             platform::Pasteboard::general()->setImagePNG(png);
             ImageCodecs::install(nullptr);
           }}) {
    setup();
    canvas->pasteWithHandler([] { return true; });
    EXPECT_EQ(canvas->countOfLayers(), 1);
  }
}

}  // namespace
}  // namespace vl
