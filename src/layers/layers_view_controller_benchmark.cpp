// The layer list over a 2048 x 2048 canvas of 32 layers: scheduling every thumbnail on main, the
// time until all are cached, and one change notification during a stroke.
#include <benchmark/benchmark.h>

#include "layers/layers_view_controller.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/testing/fixtures.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

// One base layer plus 31 pasted copies of the same 2048 x 2048 pattern give the 32 layers that the
// cases below count on.
std::shared_ptr<vl::Canvas> bigCanvas() {
  auto canvas = vl::Canvas::initWithSize({2048, 2048}, {0, 0, 0, 0});
  const auto picture = vl::testing::patternImage({2048, 2048}, 5);
  for (int i = 1; i < 32; ++i) canvas->pasteLayerWithImage(*picture, [] { return false; });
  return canvas;
}

void BM_ScheduleEveryThumbnail(benchmark::State& state) {
  ui::testing::ensureApplication();
  auto canvas = bigCanvas();
  auto list = std::make_shared<LayersViewController>();
  list->view()->resize(240, 800);
  for (auto _ : state) {
    list->setCanvas(canvas);  // reload, then 32 jobs scheduled
    // Waiting for the thumbnail queue and draining main stay out of the timing, so each iteration
    // measures only the reload and job scheduling that setCanvas does on main.
    state.PauseTiming();
    list->thumbnailQueue().sync([] {});
    ui::testing::drain();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScheduleEveryThumbnail)->Unit(benchmark::kMillisecond);

void BM_AllThumbnailsCached(benchmark::State& state) {
  ui::testing::ensureApplication();
  auto canvas = bigCanvas();
  auto list = std::make_shared<LayersViewController>();
  for (auto _ : state) {
    list->setCanvas(canvas);
    // Each pass waits for the queued jobs and then drains main so that their results land in the
    // cache; the loop ends once all 32 layers have a cached thumbnail.
    while (list->thumbnailCache().count() < 32) {
      list->thumbnailQueue().sync([] {});
      ui::testing::drain();
    }
  }
}
BENCHMARK(BM_AllThumbnailsCached)->Unit(benchmark::kMillisecond);

void BM_ChangeNotificationInAStroke(benchmark::State& state) {
  ui::testing::ensureApplication();
  auto canvas = vl::Canvas::initWithSize({2048, 2048}, {0, 0, 0, 0});
  auto list = std::make_shared<LayersViewController>();
  list->setCanvas(canvas);
  const auto layer = canvas->layers()[0];
  auto& center = platform::NotificationCenter::defaultCenter();
  // Every iteration posts the same pixel change for layer 0, as a stroke does repeatedly, so the
  // time is the list's handler cost per notification.
  for (auto _ : state) {
    center.post(vl::CanvasChangedNotificationName, canvas.get(),
                {{vl::CanvasLayerKey, vl::kCanvasLayerPixels}, {vl::LayerKey, layer}});
  }
}
BENCHMARK(BM_ChangeNotificationInAStroke)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velto
