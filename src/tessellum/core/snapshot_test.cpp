#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/testing/platform_fixture.h"
#include "platform/undo_manager.h"
#include "tessellum/core/render.h"
#include "tessellum/core/serializer.h"
#include "tessellum/core/testing/fixtures.h"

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

// Eight threads draw snapshots and one archives the model while the main thread edits the
// layer list; every archive decodes to one whole state.
TEST_F(Snapshots, ConcurrentReadersAndArchiverAgainstAnEditingMainThread) {
  constexpr Size kSize{130, 70};
  constexpr int kRounds = 150;
  auto model = CanvasDocumentModel::initWithExportInfo({}, SlashyBackground::init(), nullptr,
                                                       MonotoneBackground::init(), nullptr, Grid{},
                                                       Canvas::initWithSize(kSize, Color{10, 20, 30, 255}));
  auto canvas = model->canvas();
  model->setUndoManager(platform::UndoManager::create());
  std::atomic<bool> stop{false};
  std::atomic<int> drawn{0}, archived{0}, broken{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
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

  for (int round = 0; round < kRounds; ++round) {
    canvas->addNewLayer();
    canvas->pasteLayerWithImage(*testing::solidImage(kSize, Color{std::uint8_t(round), 1, 2, 255}), nullptr);
    canvas->moveLayerAtIndex(0, canvas->countOfLayers() - 1);
    canvas->mergeDownLayer(*canvas->activeLayer());
    canvas->layers()[0]->setOpacity(round % 100);
    if (canvas->countOfLayers() > 4) canvas->removeLayerAtIndex(1);
    runLoop().runUntilIdle();
  }
  while (archived.load() < 3) std::this_thread::yield();
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_GT(drawn.load(), 0);
}

}  // namespace
}  // namespace vl
