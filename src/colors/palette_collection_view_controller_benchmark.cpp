// A palette of 10,000 colours in the colour grid: building the wrappers, and the grid's refresh
// after a sort (ids, the batch of moves through the binding kit, the collection view's layout of
// the visible cells). Baseline: copying the colours into a vector.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "colors/palette_collection_view_controller.h"
#include "tessellum/core/palettes/palette.h"

namespace velto {
namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "colors_benchmark";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: Qt's input devices may go first at exit.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

std::shared_ptr<vl::Palette> bigPalette() {
  vl::ColorArray colors;
  for (int i = 0; i < 10000; ++i) {
    colors.add(vl::Color{static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i >> 3),
                         static_cast<std::uint8_t>(i * 11), 255});
  }
  return vl::Palette::initWithColorArray(std::move(colors), "Big", false);
}

void BM_CopyColorsBaseline(benchmark::State& state) {
  auto palette = bigPalette();
  for (auto _ : state) {
    std::vector<vl::Color> copy;
    copy.reserve(palette->colorCount());
    for (std::int64_t i = 0; i < palette->colorCount(); ++i) copy.push_back(palette->colorAtIndex(i));
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CopyColorsBaseline)->Unit(benchmark::kMillisecond);

void BM_WrappedColors(benchmark::State& state) {
  PaletteColorCollectionViewModel model(bigPalette());
  for (auto _ : state) {
    auto wrapped = model.wrappedColors();
    benchmark::DoNotOptimize(wrapped.data());
  }
}
BENCHMARK(BM_WrappedColors)->Unit(benchmark::kMillisecond);

// The palette is sorted directly (no save): what is measured is the screen's refresh.
void BM_GridRefreshAfterSort(benchmark::State& state) {
  application();
  auto palette = bigPalette();
  auto grid = std::make_shared<PaletteCollectionViewController>(palette, false);
  QWidget* view = grid->view();
  view->resize(300, 400);
  view->show();
  QApplication::processEvents();
  bool ascending = true;
  for (auto _ : state) {
    palette->sortWithOrder(ascending ? 120 : 121);
    ascending = !ascending;
    grid->hostingController()->bindings().refreshNow();
  }
}
BENCHMARK(BM_GridRefreshAfterSort)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velto
