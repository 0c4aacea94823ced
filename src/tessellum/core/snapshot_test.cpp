#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/testing/platform_fixture.h"
#include "platform/undo_manager.h"
#include "tessellum/core/render.h"
#include "tessellum/core/serializer.h"
#include "platform/testing/wait.h"
#include "tessellum/core/filters/filters.h"
#include "tessellum/core/testing/fixtures.h"
#include "tessellum/core/tools/mask_ops.h"
#include "tessellum/core/tools/pencil_tools.h"
#include "tessellum/core/tools/selection_tools.h"

namespace vl {
namespace {

class Snapshots : public platform::testing::PlatformFixture {};

TEST_F(Snapshots, KeepTheirPixelsAfterAnEdit) {
  auto canvas = testing::threeLayerCanvas({70, 70});
  auto before = canvas->canvasForDrawing();
  const auto image = before->createImageRep();
  EXPECT_EQ(canvas->canvasForDrawing(), before);  // no change: the cached one

  canvas->mergeDownLayer(*canvas->layers()[2]);
  canvas->layers()[0]->setOpacity(10);
  canvas->addNewLayer();
  auto after = canvas->canvasForDrawing();
  EXPECT_NE(after, before);
  EXPECT_EQ(before->countOfLayers(), 3);
  EXPECT_EQ(before->createImageRep()->data(), image->data());
  EXPECT_EQ(before->layers()[0]->opacity(), 100.0);
}

// kDrawers threads draw snapshots and one archives the model while the main thread edits the
// layer list; every archive decodes to one whole state.
TEST_F(Snapshots, ConcurrentReadersAndArchiverAgainstAnEditingMainThread) {
  constexpr Size kSize{130, 70};
  constexpr int kRounds = 150;
  constexpr int kDrawers = 8;
  auto model = CanvasDocumentModel::initWithExportInfo({}, SlashyBackground::init(), nullptr,
                                                       MonotoneBackground::init(), nullptr, Grid{},
                                                       Canvas::initWithSize(kSize, Color{10, 20, 30, 255}));
  auto canvas = model->canvas();
  model->setUndoManager(platform::UndoManager::create());
  std::atomic<bool> stop{false};
  std::atomic<int> drawn{0}, archived{0}, broken{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kDrawers; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        auto snapshot = canvas->canvasForDrawing();
        auto image = compositeLayers(snapshot->size(), snapshot->layers());
        if (!image || image->size() != kSize) ++broken;
        ++drawn;
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop.load()) {
      auto bytes = NSerializer::archivedDataWithCanvasModel(*model);
      auto decoded = bytes ? NSerializer::unarchiveCanvasFromData(*bytes) : nullptr;
      if (!decoded) {
        ++broken;
        continue;
      }
      // Every layer is one flat colour in every whole state.
      for (const auto& layer : decoded->canvas()->layers()) {
        if (layer->pixel(0, 0) != layer->pixel(kSize.width - 1, kSize.height - 1)) ++broken;
      }
      ++archived;
    }
  });

  // The edits begin once both kinds of reader are under way, however the threads are scheduled
  // (real time only guards against readers that never get going; a broken one ends the wait).
  const bool reading =
      platform::testing::waitUntil([&] { return (drawn.load() > 0 && archived.load() > 0) || broken.load() > 0; });
  EXPECT_TRUE(reading) << "drawn " << drawn.load() << ", archived " << archived.load();
  int round = 0;
  auto edit = [&] {
    canvas->addNewLayer();
    canvas->pasteLayerWithImage(*testing::solidImage(kSize, Color{std::uint8_t(round), 1, 2, 255}), nullptr);
    canvas->moveLayerAtIndex(0, canvas->countOfLayers() - 1);
    canvas->mergeDownLayer(*canvas->activeLayer());
    canvas->layers()[0]->setOpacity(round % 100);
    if (canvas->countOfLayers() > 4) canvas->removeLayerAtIndex(1);
    runLoop().runUntilIdle();
    ++round;
  };
  // The edits go on until an archive and a draw that began among them have ended, however few of
  // them the readers' threads got through: counted from the end of the first edit, the second
  // archive to end began after it (one archiver), and so did draw kDrawers + 1.
  if (reading) edit();
  const int archivedBefore = archived.load();
  const int drawnBefore = drawn.load();
  if (reading) {
    EXPECT_TRUE(platform::testing::waitUntil([&] {
      edit();
      return (round >= kRounds && archived.load() >= archivedBefore + 2 &&
              drawn.load() >= drawnBefore + kDrawers + 1) ||
             broken.load() > 0;
    })) << "rounds " << round << ", archived " << archived.load() - archivedBefore << ", drawn "
        << drawn.load() - drawnBefore;
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_GT(drawn.load(), 0);
}


// What a save takes of a canvas leaves out pixels that only show until something ends: a live
// filter's preview, a move being dragged, the eraser's stroke under way. Once it ends, the copy
// holds what the layer holds: the committed change, or the layer as it was.
TEST_F(Snapshots, CommittedCopyLeavesOutPixelsNotCommittedYet) {
  struct Case {
    const char* name;
    std::function<void(Canvas&)> begin, end;
    bool changes;
  };
  auto move = std::make_shared<MoveTool>();
  auto eraser = std::make_shared<EraserTool>();
  eraser->setLineThickness(4);
  auto exposure = ImageFilter::exposureAdjustFilter();
  exposure->setValue(platform::plist::Value(2.0), "inputEV");
  const Case cases[] = {
      {"live filter applied",
       [&](Canvas& c) {
         ASSERT_TRUE(c.beginLiveFilteringOriginalImage(c.activeLayer()->createQuickImage()));
         c.applyLiveFilter(*exposure, *c.activeLayer()->createQuickImage());
       },
       [&](Canvas& c) { c.endLiveFilteringAndCommit(exposure.get()); }, true},
      {"live filter cancelled",
       [&](Canvas& c) {
         ASSERT_TRUE(c.beginLiveFilteringOriginalImage(c.activeLayer()->createQuickImage()));
         c.applyLiveFilter(*exposure, *c.activeLayer()->createQuickImage());
       },
       [&](Canvas& c) { c.endLiveFilteringAndCommit(nullptr); }, false},
      {"move",
       [&](Canvas& c) {
         ASSERT_TRUE(move->mouseDownAt({5, 5}, c));
         move->mouseDraggedFrom({5, 5}, {12, 9}, c);
       },
       [&](Canvas& c) { move->mouseUpAt({12, 9}, c); }, true},
      {"move back where it began",
       [&](Canvas& c) {
         ASSERT_TRUE(move->mouseDownAt({5, 5}, c));
         move->mouseDraggedFrom({5, 5}, {12, 9}, c);
       },
       [&](Canvas& c) {
         move->mouseDraggedFrom({12, 9}, {5, 5}, c);
         move->mouseUpAt({5, 5}, c);
       },
       false},
      {"eraser",
       [&](Canvas& c) {
         ASSERT_TRUE(eraser->mouseDownAt({2, 2}, c));
         eraser->mouseDraggedFrom({2, 2}, {30, 20}, c);
       },
       [&](Canvas& c) { eraser->mouseUpAt({30, 20}, c); }, true},
  };
  const auto pixels = [](const Canvas& c) {
    return c.layers()[std::size_t(c.indexOfActiveLayer())]->createQuickImage()->data();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto canvas = testing::threeLayerCanvas({40, 30});
    const auto before = pixels(*canvas);
    c.begin(*canvas);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return pixels(*canvas) != before; }, &runLoop()));
    auto copy = canvas->committedCopy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(pixels(*copy), before);
    EXPECT_EQ(copy->countOfLayers(), canvas->countOfLayers());
    EXPECT_EQ(copy->indexOfActiveLayer(), canvas->indexOfActiveLayer());
    c.end(*canvas);
    runLoop().runUntilIdle();
    EXPECT_EQ(pixels(*canvas) != before, c.changes);
    EXPECT_EQ(pixels(*canvas->committedCopy()), pixels(*canvas));
  }
}

// An edit committed over pixels that only show until a gesture ends (a menu's fill, delete or
// filter while a move is dragged or the eraser's stroke goes on) is what the copy holds from then
// on, also after the gesture shows more; the gesture's end leaves the copy as the layer.
TEST_F(Snapshots, CommittedCopyKeepsAnEditCommittedWhileTilesAreHeld) {
  auto move = std::make_shared<MoveTool>();
  auto eraser = std::make_shared<EraserTool>();
  eraser->setLineThickness(3);
  struct Gesture {
    const char* name;
    std::shared_ptr<Tool> tool;
  };
  struct Edit {
    const char* name;
    std::function<void(Canvas&)> apply;
  };
  const Gesture gestures[] = {{"move", move}, {"eraser", eraser}};
  const Edit edits[] = {
      {"fill", [](Canvas& c) { c.fillWithColor(Color{1, 2, 3, 255}); }},
      {"delete", [](Canvas& c) { c.deleteSelection(); }},
      {"filter", [](Canvas& c) { c.applyFilter(*ImageFilter::colorInvertFilter()); }},
  };
  const auto pixels = [](const Canvas& c) {
    return c.layers()[std::size_t(c.indexOfActiveLayer())]->createQuickImage()->data();
  };
  for (const Gesture& gesture : gestures) {
    for (const Edit& edit : edits) {
      SCOPED_TRACE(std::string(gesture.name) + ", " + edit.name);
      auto canvas = testing::threeLayerCanvas({40, 30});
      canvas->setUndoManager(platform::UndoManager::create());
      canvas->replaceSelectionMask(masks::fromRect({40, 30}, Rect{{0, 0}, {20, 30}}));
      ASSERT_TRUE(gesture.tool->mouseDownAt({5, 5}, *canvas));
      gesture.tool->mouseDraggedFrom({5, 5}, {12, 9}, *canvas);
      const auto dragged = pixels(*canvas);
      edit.apply(*canvas);
      const auto edited = pixels(*canvas);
      ASSERT_NE(edited, dragged);
      EXPECT_EQ(pixels(*canvas->committedCopy()), edited);
      // The gesture shows more over the edit: the copy keeps the edit.
      gesture.tool->mouseDraggedFrom({12, 9}, {30, 20}, *canvas);
      EXPECT_EQ(pixels(*canvas->committedCopy()), edited);
      gesture.tool->mouseUpAt({30, 20}, *canvas);
      EXPECT_EQ(pixels(*canvas->committedCopy()), pixels(*canvas));
    }
  }
}

}  // namespace
}  // namespace vl
