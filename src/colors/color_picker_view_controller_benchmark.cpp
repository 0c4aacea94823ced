// The picker's first presentation (the picker, the editor and the square's first render) and its
// first switch to palettes (the library, its navigation stack and the store's first load).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>

#include "colors/color_picker_view_controller.h"
#include "colors/palettes_manager.h"
#include "documents/document_queue.h"
#include "platform/container.h"
#include "platform/log.h"
#include "platform/testing/temp_folder.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"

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

void BM_PickerFirstPresentation(benchmark::State& state) {
  application();
  for (auto _ : state) {
    auto picker = ColorPickerViewController::create({200, 100, 50, 255});
    QWidget* view = picker->view();
    view->resize(view->sizeHint());
    view->show();
    benchmark::DoNotOptimize(view->grab());  // paints the square's first render
    view->hide();
  }
}
BENCHMARK(BM_PickerFirstPresentation)->Unit(benchmark::kMillisecond);

// 20 user palettes of 16 colours; the store's load is awaited as the screen would see it.
void BM_PickerFirstSwitchToPalettes(benchmark::State& state) {
  application();
  static platform::testing::TempFolder home;
  setenv("VELTO_HOME", home.path().c_str(), 1);
  platform::log::setSink(platform::log::Stream::out, [](const platform::log::Line&) {});
  std::filesystem::create_directories(platform::Container::palettes());
  for (int i = 0; i < 20; ++i) {
    vl::ColorArray colors;
    for (int c = 0; c < 16; ++c) colors.add({std::uint8_t(c * 16), std::uint8_t(i * 10), 7, 255});
    PalettesManager::shared().addPalette(vl::Palette::initWithColorArray(colors, "P" + std::to_string(i), false),
                                         false, [](auto) {});
  }
  DocumentQueue::shared().waitUntilAllOperationsAreFinished();
  for (auto _ : state) {
    state.PauseTiming();
    auto picker = ColorPickerViewController::create({200, 100, 50, 255});
    QWidget* view = picker->view();
    view->resize(view->sizeHint());
    view->show();
    state.ResumeTiming();
    picker->showPalettes();
    DocumentQueue::shared().waitUntilAllOperationsAreFinished();
    QApplication::processEvents();
    benchmark::DoNotOptimize(view->grab());
    state.PauseTiming();
    view->hide();
    picker.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PickerFirstSwitchToPalettes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velto
