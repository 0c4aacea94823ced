// The sprite-sheet page's rebuild at each keystroke (parse, core build, hand-over to the preview,
// no paint) and the sprite-sheet import's slicing on its worker.
#include <QApplication>

#include <benchmark/benchmark.h>

#include "export/sprite_sheet_view.h"
#include "export/testing/models.h"
#include "platform/testing/temp_folder.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/codecs/testing/peers.h"
#include "ui/controls.h"

namespace velto {
namespace {

// The process's one offscreen application.
QApplication& app() {
  // Created once per process on the offscreen platform, so the page builds without a display.
  if (QApplication::instance() == nullptr) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps argc and argv for its whole life, hence the statics.
    static int argc = 1;
    static char name[] = "export_benchmark";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  return *qApp;
}

void UpdateSpriteSheet(benchmark::State& state, int frames, int side, const char* limit, const char* scale) {
  app();
  auto model = testing::animationModel(frames, {side, side});
  auto controller = SpriteSheetView(model->animation()).controller();
  // Loading the page builds the first sheet, so the loop measures only rebuilds.
  controller->view();  // loads the page (and builds the first sheet)
  // A null limit turns the limit switch off and leaves the field untouched.
  controller->limitSwitch()->setOn(limit != nullptr);
  if (limit != nullptr) controller->limitField()->setText(limit);
  controller->scaleField()->setText(scale);
  for (auto _ : state) {
    // Each iteration reruns the rebuild with unchanged settings; DoNotOptimize keeps the result
    // from being discarded.
    controller->updateSpriteSheet();
    benchmark::DoNotOptimize(controller->currentImage());
  }
  // Pixels of the last built sheet, or 0 when no image was built.
  state.counters["pixels"] = controller->currentImage()
                                 ? double(controller->currentImage()->size().width) * controller->currentImage()->size().height
                                 : 0;
}
BENCHMARK_CAPTURE(UpdateSpriteSheet, frames64_side64_scale4, 64, 64, nullptr, "4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(UpdateSpriteSheet, frames128_side512_limit8, 128, 512, "8", "1")->Unit(benchmark::kMillisecond);
// 16 × 16 frames of 512² in rows of 16: 8192 × 8192 = 2^26 pixels, the core's bound.
BENCHMARK_CAPTURE(UpdateSpriteSheet, just_under_max_pixels, 255, 512, "16", "1")->Unit(benchmark::kMillisecond);

void SliceSheet(benchmark::State& state, int side, int tile) {
  platform::testing::TempFolder folder;
  const auto path = folder / "sheet.png";
  // The solid sheet is encoded and written once, outside the timed loop, so only reading and
  // slicing are timed.
  vl::testing::writeBytes(path, *vl::encodePNGData(*vl::testing::solidImage({side, side}, vl::Color{1, 2, 3, 255})));
  std::size_t count = 0;
  for (auto _ : state) {
    platform::Error error;
    auto frames = vl::Animation::animationFramesFromSpriteSheetAtURL(path, {tile, tile}, 0, 1.0, &error);
    // A failed slice counts as zero cels.
    count = frames ? frames->size() : 0;
  }
  state.counters["cels"] = double(count);
  // Total cels over all iterations, reported as an inverted rate, gives the time per cel.
  state.counters["per_cel_us"] = benchmark::Counter(double(count) * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Each slicing case runs exactly two iterations.
BENCHMARK_CAPTURE(SliceSheet, side4096_tile64, 4096, 64)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(SliceSheet, side1600_tile16, 1600, 16)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace velto
