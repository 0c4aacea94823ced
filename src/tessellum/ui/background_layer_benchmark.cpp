// Painting backgrounds the way the chooser and the animation preview do.
#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include "tessellum/ui/internal_background_layer.h"

#include "tessellum/ui/benchmark_application.h"

namespace vl {
namespace {

using bench::ensureApplication;

std::shared_ptr<Background> backgroundOfKind(std::int64_t kind, std::shared_ptr<const Image> photo = nullptr) {
  switch (kind) {
    // Kinds 0 to 2 ignore the photo; any other kind becomes an image background holding it.
    case 0: return MonotoneBackground::initWithName("Flat", Color{10, 20, 30, 255});
    case 1: return CheckeredBackground::init();
    case 2: return SlashyBackground::init();
    default: {
      auto image = ImageBackground::init();
      image->setImage(std::move(photo));
      return image;
    }
  }
}

std::shared_ptr<const Image> photo(Size size) {
  Data bytes(std::size_t(size.width) * size.height * 4);
  // A fixed pseudo-random pattern gives each run the same busy picture to draw or scale.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t((i * 2654435761u) >> 13);
  return Image::create(size, std::move(bytes));
}

// 30 chooser tiles of 108 × 108 points, each set and painted as a chooser update does.
void BM_ChooserTiles(benchmark::State& state) {
  ensureApplication();
  auto background = backgroundOfKind(state.range(0), photo({640, 480}));
  // The layers are made and sized before timing, so each iteration measures only setting and
  // painting.
  std::vector<std::unique_ptr<InternalBackgroundLayer>> tiles;
  for (int i = 0; i < 30; ++i) {
    tiles.push_back(std::make_unique<InternalBackgroundLayer>());
    tiles.back()->resize(108, 108);
  }
  // One target image is reused by every tile, so no allocation of a new target is timed.
  QImage target(108, 108, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    for (auto& tile : tiles) {
      // Setting the background anew each pass repeats what a chooser update does before painting,
      // even though it is the same background.
      tile->setBackground(background);
      tile->render(&target);
    }
  }
}
// DenseRange runs kinds 0 to 3, one benchmark per background type.
BENCHMARK(BM_ChooserTiles)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// A 12-megapixel photo behind a 1024 × 1024 view: the first paint scales it, the second reuses
// the scaled raster.
void BM_PhotoFirstPaint(benchmark::State& state) {
  ensureApplication();
  auto background = backgroundOfKind(3, photo({4000, 3000}));
  QImage target(1024, 1024, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    // A fresh layer each iteration has no scaled raster yet, so every render pays for scaling the
    // 4000 × 3000 photo.
    InternalBackgroundLayer view;
    view.resize(1024, 1024);
    view.setBackground(background);
    view.render(&target);
  }
}
BENCHMARK(BM_PhotoFirstPaint)->Unit(benchmark::kMillisecond);

void BM_PhotoRepaint(benchmark::State& state) {
  ensureApplication();
  auto background = backgroundOfKind(3, photo({4000, 3000}));
  QImage target(1024, 1024, QImage::Format_ARGB32_Premultiplied);
  InternalBackgroundLayer view;
  view.resize(1024, 1024);
  view.setBackground(background);
  // This render outside the loop builds the scaled raster, so the timed renders measure only reuse
  // of it.
  view.render(&target);
  for (auto _ : state) {
    // Setting the same background again must keep the scaled raster, otherwise this would time a
    // first paint.
    view.setBackground(background);
    view.render(&target);
  }
}
BENCHMARK(BM_PhotoRepaint)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vl
