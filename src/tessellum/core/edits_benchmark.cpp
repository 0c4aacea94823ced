// Measures the layer edits: they must cost pointer copies, not pixels.
#include <benchmark/benchmark.h>

#include "platform/notification_center.h"
#include "platform/undo_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/notifications.h"

namespace vl {
namespace {

constexpr Size kBig{4096, 4096};

std::shared_ptr<Canvas> bigCanvas(int layers) {
  std::vector<Canvas::LayerRecord> records;
  for (int i = 0; i < layers; ++i) {
    records.push_back({{"Layer " + std::to_string(i + 1)}, TileTable::filled(kBig, Color{std::uint8_t(i), 2, 3, 255})});
  }
  return Canvas::initWithLayers(kBig, std::move(records), 0);
}

// No pixel memory: the new layer's tiles are all null.
void BM_AddNewLayerAndUndo(benchmark::State& state) {
  auto canvas = bigCanvas(1);
  auto undo = platform::UndoManager::create();
  canvas->setUndoManager(undo);
  for (auto _ : state) {
    benchmark::DoNotOptimize(canvas->addNewLayer());
    undo->undo();
  }
}
BENCHMARK(BM_AddNewLayerAndUndo);

// Pointer copies only: the copy shares the tile table.
void BM_DuplicateLayer(benchmark::State& state) {
  auto canvas = bigCanvas(1);
  for (auto _ : state) {
    canvas->duplicateLayerAtIndex(0);
    state.PauseTiming();
    canvas->removeLayerAtIndex(1);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DuplicateLayer);

// A one-tile merge, then the snapshot the canvas view takes of 32 layers.
void BM_CanvasForDrawingAfterOneTileEdit(benchmark::State& state) {
  auto canvas = bigCanvas(32);
  std::vector<TilePtr> tiles(std::size_t(TileTable::tilesAcross(kBig.width)) * TileTable::tilesAcross(kBig.height));
  tiles[0] = Tile::filled(Color{255, 255, 255, 128});
  auto text = Layer::create({"text"}, TileTable::fromTiles(kBig, std::move(tiles)));
  for (auto _ : state) {
    state.PauseTiming();
    canvas->mergeLayer(*text);
    state.ResumeTiming();
    benchmark::DoNotOptimize(canvas->canvasForDrawing());
  }
}
BENCHMARK(BM_CanvasForDrawingAfterOneTileEdit)->Unit(benchmark::kMicrosecond);

// A Changed notification while 50 observers watch other canvases.
void BM_PostChangedWithFiftyOtherObservers(benchmark::State& state) {
  auto canvas = bigCanvas(1);
  std::vector<std::shared_ptr<Canvas>> others;
  platform::ObserverBag bag;
  for (int i = 0; i < 50; ++i) {
    others.push_back(Canvas::initWithSize({1, 1}, Color{}));
    bag += platform::NotificationCenter::defaultCenter().addObserver(CanvasChangedNotificationName, others.back().get(),
                                                                     [](const platform::Notification&) {});
  }
  auto layer = canvas->layers()[0];
  bool visible = true;
  for (auto _ : state) {
    visible = !visible;
    layer->setVisible(visible);  // posts Changed{0}
  }
}
BENCHMARK(BM_PostChangedWithFiftyOtherObservers);

}  // namespace
}  // namespace vl
