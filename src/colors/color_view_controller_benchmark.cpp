// One hue change through the colour editor, as a hue drag makes on every move: the editor's steps,
// the square's render at 400 x 400 pixels (2x) and the rows' update.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "colors/color_view_controller.h"

namespace velto {
namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "colors_benchmark";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

void BM_EditorHueChange(benchmark::State& state) {
  application();
  auto editor = ColorViewController::create();
  editor->setColor({200, 100, 50, 255});
  QWidget* view = editor->view();
  view->show();
  // Twice the points: the square renders 400 x 400 pixels like a 2x screen.
  SaturationValueView* square = editor->saturationValueView();
  square->resize(ColorControl::sizeForContent(QSize(400, 400)));
  int hue = 0;
  for (auto _ : state) {
    editor->hueViewDidChangeHue(hue++ % 360);
    square->layoutIfNeeded();
  }
  state.counters["renders"] = square->renderCount();
}
BENCHMARK(BM_EditorHueChange)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velto
