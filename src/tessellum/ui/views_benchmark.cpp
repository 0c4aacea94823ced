// Measures painting a document thumbnail in the image view, scaled up without smoothing.
#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include "tessellum/ui/ns_image_view.h"

#include "tessellum/ui/benchmark_application.h"

namespace vl {

namespace bench {

void ensureApplication() {
  static int argc = 1;
  static char name[] = "vl_ui_benchmark";
  static char* argv[] = {name, nullptr};
  // Set before the application is made, so Qt uses the offscreen platform and needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
  (void)app;
}

}  // namespace bench

namespace {

void BM_NSImageViewPaint(benchmark::State& state) {
  bench::ensureApplication();
  const auto side = std::int32_t(state.range(0));
  Data bytes(std::size_t(side) * side * 4);
  // Non-uniform filler bytes, four per pixel: side 64 gives 16,384 bytes, side 1024 gives
  // 4,194,304.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 31 + 7);
  NSImageView view;
  view.resize(440, 440);
  view.setImage(Image::create({side, side}, std::move(bytes)));
  QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    // Cleared each pass so every iteration paints the same full frame.
    target.fill(Qt::transparent);
    view.render(&target);
  }
}
// Runs once with a 64-pixel and once with a 1024-pixel square image, timed in microseconds.
BENCHMARK(BM_NSImageViewPaint)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vl
