// The pictures of the saturation/value square (re-rendered on every move of a hue drag) and of the
// hue strip. Baseline: filling a QImage of the same size.
#include <benchmark/benchmark.h>

#include <QImage>

#include "colors/color_control_math.h"

namespace velto {
namespace {

void BM_SaturationValuePicture(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  int hue = 0;
  for (auto _ : state) benchmark::DoNotOptimize(renderSaturationValuePixels(side, side, hue++ % 360));
}
BENCHMARK(BM_SaturationValuePicture)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_HuePicture(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(renderHuePixels(400, 60));
}
BENCHMARK(BM_HuePicture)->Unit(benchmark::kMicrosecond);

void BM_QImageFillBaseline(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  for (auto _ : state) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_QImageFillBaseline)->Args({200, 200})->Args({400, 400})->Args({400, 60})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velto
