// The live filter panel on a 2048² layer: from a slider move to the preview repainted on the
// canvas view (aim: under 50 ms), and the longest the main thread went without turning its event
// loop meanwhile (aim: never over 16 ms; the core computes previews on the global queue). Also
// the palette chooser with 200 user palettes: from the palettes' arrival to the sheet on screen
// (aim: within 100 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "editor/canvas_view.h"
#include "editor/filter_control_view.h"
#include "editor/project_view_controller.h"
#include "platform/notification_center.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/filters/filters.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/palettes/palette.h"
#include "ui/alert_controller.h"
#include "ui/qt_run_loop_driver.h"
#include "ui/window.h"

namespace velto {
namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "editor_benchmark";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: Qt's input devices may go first at exit.
  static QApplication* app = new QApplication(argc, argv);
  static bool driven = [] {
    ui::QtRunLoopDriver::install();
    return true;
  }();
  (void)driven;
  return *app;
}

// Pixel-art-like content: flat 8-pixel blocks of a few hundred colours with noisy patches.
std::shared_ptr<vl::Canvas> benchCanvas(std::int32_t side) {
  platform::Data bytes(std::size_t(side) * std::size_t(side) * 4);
  std::uint32_t state = 12345;
  for (std::int32_t y = 0; y < side; ++y) {
    for (std::int32_t x = 0; x < side; ++x) {
      std::uint8_t* p = bytes.data() + (std::size_t(y) * std::size_t(side) + std::size_t(x)) * 4;
      state = state * 1664525u + 1013904223u;
      const std::uint32_t k = (x / 32 + y / 32) % 5 == 0 ? state >> 20 : std::uint32_t(x / 8 * 31 + y / 8 * 17) % 300;
      p[0] = std::uint8_t(k * 7), p[1] = std::uint8_t(k * 13), p[2] = std::uint8_t(k * 29), p[3] = 255;
    }
  }
  return vl::Canvas::initWithBitmapImage(*vl::Image::create({side, side}, std::move(bytes)));
}

// Drags the first slider of the filter's panel across its range, one move per iteration.
void BM_LivePanelSliderToRepaint(benchmark::State& state) {
  application();
  auto canvas = benchCanvas(2048);
  auto filter = state.range(0) == 0 ? vl::ImageFilter::pixellateFilter() : vl::ImageFilter::colorControlsFilter();
  auto original = canvas->activeLayer()->createQuickImage();
  if (!canvas->beginLiveFilteringOriginalImage(original)) {
    state.SkipWithError("live filtering did not begin");
    return;
  }
  CanvasView view({});
  view.setCanvas(canvas);
  view.resize(1024, 768);
  view.show();
  FilterControlView panel(filter, [canvas, original](FilterState s) {
    if (s.kind == FilterState::Kind::live) canvas->applyLiveFilter(*s.filter, *original);
  });
  ui::BindingSet bindings;
  std::unique_ptr<QWidget> widget(panel.build(bindings));
  QSlider* slider = panel.rows().front()->slider();

  int previews = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      vl::CanvasTempChangedNotificationName, canvas.get(), [&](const platform::Notification&) {
        view.repaint();  // the preview painted, as the view's own update would paint it
        ++previews;
      });
  // A heartbeat on every loop turn: the longest gap is the longest the main thread was held.
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed(), longest = 0;
  QTimer heartbeat;
  heartbeat.setInterval(0);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  int position = 0;
  double worstLatency = 0;
  // One move first, outside the figures: the worker threads and the view's tiles start up.
  slider->setValue(slider->value() == 0 ? 1 : 0);
  while (previews == 0) QCoreApplication::processEvents(QEventLoop::AllEvents);
  for (auto _ : state) {
    position = (position + 37) % (slider->maximum() + 1);
    const int before = previews;
    heartbeat.start();
    last = clock.nsecsElapsed();
    const qint64 start = clock.nsecsElapsed();
    slider->setValue(position);  // the slider's own change, as a drag makes it
    while (previews == before) QCoreApplication::processEvents(QEventLoop::AllEvents);
    const double latency = double(clock.nsecsElapsed() - start) / 1e6;
    heartbeat.stop();
    worstLatency = std::max(worstLatency, latency);
  }
  token.remove();
  canvas->endLiveFilteringAndCommit(nullptr);
  state.counters["worst_ms"] = worstLatency;
  state.counters["main_thread_longest_ms"] = double(longest) / 1e6;
}
BENCHMARK(BM_LivePanelSliderToRepaint)
    ->ArgName("colorControls")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From the palettes' arrival to the sheet laid out and painted in the window.
void BM_PalettizeSheetWith200Palettes(benchmark::State& state) {
  application();
  std::vector<std::shared_ptr<vl::Palette>> palettes;
  for (int i = 0; i < 200; ++i) {
    vl::ColorArray colors;
    for (int c = 0; c < 16; ++c) colors.add({std::uint8_t(c * 16), std::uint8_t(i), 7, 255});
    palettes.push_back(vl::Palette::initWithColorArray(colors, "Palette " + std::to_string(i), false));
  }
  palettes.push_back(vl::Palette::eightBitPalette());
  palettes.push_back(vl::Palette::grayscalePalette());
  ui::Window window;
  window.resize(1024, 768);
  auto root = std::make_shared<ui::ViewController>();
  window.setRootViewController(root);
  window.makeKeyAndVisible();
  QCoreApplication::processEvents();
  auto anchor = root->view();
  std::weak_ptr<vl::Canvas> canvas;
  for (auto _ : state) {
    auto sheet = ProjectViewController::makePalettizeSheet(palettes, canvas);
    sheet->popoverPresentation().sourceView = anchor;
    sheet->popoverPresentation().sourceRect = QRect(900, 0, 42, 42);
    root->present(sheet, false);
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(window.grab());
    state.PauseTiming();
    root->dismiss(false);
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PalettizeSheetWith200Palettes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velto
