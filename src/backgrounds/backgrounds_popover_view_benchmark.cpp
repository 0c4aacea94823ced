// The background chooser over a library of 200 user backgrounds, a tenth of them images: the
// first build and paint, and the refresh after one background is added elsewhere.
#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "backgrounds/background_library.h"
#include "backgrounds/background_views.h"
#include "backgrounds/backgrounds_popover_view.h"
#include "tessellum/core/background_manager.h"
#include "tessellum/core/testing/fixtures.h"
#include "ui/qt_run_loop_driver.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// The process's one offscreen application (the benchmarks of this binary share it).
QApplication& app() {
  if (QApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "backgrounds_benchmark";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);  // lives until the process ends
  }
  static auto driver = ui::QtRunLoopDriver::install();
  return *static_cast<QApplication*>(QApplication::instance());
}

// A library of 200 user backgrounds under a fresh data root, made once.
void makeLibrary() {
  static bool made = false;
  if (made) return;
  made = true;
  char pattern[] = "/tmp/velto-chooser-benchmark-XXXXXX";
  const char* root = mkdtemp(pattern);
  setenv("VELTO_HOME", root, 1);
  auto library = makeBackgroundManager();
  for (int i = 0; i < 200; ++i) {
    std::shared_ptr<vl::Background> background;
    if (i % 10 == 0) {
      auto image = vl::ImageBackground::init();
      image->setImage(vl::testing::patternImage({640, 480}, i + 1));
      background = image;
    } else if (i % 3 == 0) {
      background = vl::CheckeredBackground::init();
    } else {
      background = vl::MonotoneBackground::initWithName("", {std::uint8_t(i), 90, 200, 255});
    }
    background->setName("Background " + std::to_string(i));
    library->addBackground(background, nullptr);
  }
}

void drainEvents() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

std::shared_ptr<ui::HostingController> showChooser() {
  auto hosting = std::make_shared<ui::HostingController>(
      std::make_unique<BackgroundsPopoverView>(std::make_shared<BackgroundsPopoverViewModel>(), nullptr));
  QWidget* view = hosting->view();
  view->resize(1024, 768);
  hosting->screen().willAppear();
  hosting->bindings().refreshNow();
  view->grab();
  return hosting;
}

void BM_ChooserFirstBuildAndPaint(benchmark::State& state) {
  app();
  makeLibrary();
  std::size_t tiles = 0;
  for (auto _ : state) {
    auto hosting = showChooser();
    tiles = static_cast<BackgroundsPopoverView&>(hosting->screen()).tiles().size();
    state.PauseTiming();
    hosting.reset();
    drainEvents();
    state.ResumeTiming();
  }
  state.counters["tiles"] = double(tiles);
}
BENCHMARK(BM_ChooserFirstBuildAndPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// Timed: the chooser's refresh and repaint after another manager added one background (the
// add itself, which writes the file and reloads the model's list, is not timed).
void BM_ChooserRefreshAfterAdd(benchmark::State& state) {
  app();
  makeLibrary();
  auto hosting = showChooser();
  auto& chooser = static_cast<BackgroundsPopoverView&>(hosting->screen());
  auto other = makeBackgroundManager();
  double rebuilt = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto before = chooser.tiles();
    const std::set<BackgroundPreviewView*> kept(before.begin(), before.end());
    auto added = vl::MonotoneBackground::initWithName("Added", {1, 2, 3, 255});
    other->addBackground(added, nullptr);
    state.ResumeTiming();
    hosting->bindings().refreshNow();
    hosting->view()->grab();
    state.PauseTiming();
    for (auto* tile : chooser.tiles()) rebuilt += kept.count(tile) ? 0 : 1;
    other->recycleBackground(*added);
    hosting->bindings().refreshNow();
    drainEvents();
    state.ResumeTiming();
  }
  state.counters["new_tiles_per_add"] = rebuilt / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}
BENCHMARK(BM_ChooserRefreshAfterAdd)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace velto
