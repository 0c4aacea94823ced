// Measures the filters, palettize, the document palette and the scale algorithms on large
// images. scale_peer_benchmark.py beside this file times vips and ImageMagick on the same
// nearest-neighbour enlargements and checks that their pixels equal ours. Aims: the median and
// pixellate filters on 2048² under 50 ms on the available cores; nearest-neighbour scaling no
// slower than vips.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tessellum/core/canvas.h"
#include "tessellum/core/filters/filters.h"
#include "tessellum/core/filters/scale.h"
#include "tessellum/core/palettes/palette.h"

namespace vl {
namespace {

// Pixel-art-like content, from a fixed seed: flat areas of a few hundred colours, dithered
// patches drawing on 4096 colours, translucent pixels and transparent stripes.
std::shared_ptr<const Image> benchImage(Size size, std::uint32_t seed) {
  Data bytes(std::size_t(size.width) * std::size_t(size.height) * 4);
  std::uint32_t state = seed * 2654435761u + 11;
  for (std::int32_t y = 0; y < size.height; ++y) {
    for (std::int32_t x = 0; x < size.width; ++x) {
      std::uint8_t* p = bytes.data() + (std::size_t(y) * std::size_t(size.width) + std::size_t(x)) * 4;
      state = state * 1664525u + 1013904223u;
      if ((x / 32 + y / 32) % 5 == 0) {  // noise
        p[0] = std::uint8_t(state >> 28 << 4), p[1] = std::uint8_t(state >> 24 << 4), p[2] = std::uint8_t(state >> 20 << 4);
        p[3] = (state & 0x100) ? 255 : 160;
      } else if ((x / 16) % 7 == 3) {  // transparent stripes
        continue;
      } else {  // flat areas of a few hundred colours
        const std::uint32_t k = std::uint32_t(x / 8 * 31 + y / 8 * 17 + seed) % 300;
        p[0] = std::uint8_t(k * 7), p[1] = std::uint8_t(k * 13), p[2] = std::uint8_t(k * 29), p[3] = 255;
      }
    }
  }
  return Image::create(size, std::move(bytes));
}

void BM_Filter(benchmark::State& state) {
  const auto side = std::int32_t(state.range(0));
  auto image = benchImage({side, side}, 1);
  auto filter = state.range(1) == 0 ? ImageFilter::medianFilter() : ImageFilter::pixellateFilter();
  for (auto _ : state) benchmark::DoNotOptimize(filter->apply(*image));
  state.SetItemsProcessed(state.iterations() * std::int64_t(side) * side);
}
BENCHMARK(BM_Filter)->ArgNames({"side", "pixellate"})->Args({2048, 0})->Args({2048, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Palettize(benchmark::State& state) {
  const Size size{2048, 2048};
  auto image = benchImage(size, 2);
  auto palette = Palette::eightBitPalette();
  for (auto _ : state) {
    state.PauseTiming();
    auto canvas = Canvas::initWithBitmapImage(*image);
    state.ResumeTiming();
    canvas->limitActiveLayerToPalette(*palette);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(size.width) * size.height);
}
BENCHMARK(BM_Palettize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrequencyPalette(benchmark::State& state) {
  const Size size{2048, 2048};
  std::vector<Canvas::LayerRecord> records;
  for (std::uint32_t i = 0; i < 8; ++i) {
    records.push_back({{"Layer " + std::to_string(i)}, TileTable::fromImage(*benchImage(size, i + 3))});
  }
  auto canvas = Canvas::initWithLayers(size, std::move(records), 0);
  const auto layers = canvas->layers();
  for (auto _ : state) benchmark::DoNotOptimize(FrequencyPaletteForLayers(layers));
  state.SetItemsProcessed(state.iterations() * std::int64_t(size.width) * size.height * 8);
}
BENCHMARK(BM_FrequencyPalette)->Unit(benchmark::kMillisecond)->UseRealTime();

// With VELTO_SCALE_DUMP set to a folder, writes the source and each result there once as raw
// RGBA (source.raw, nearest-<factor>.raw) for the peer script's pixel comparison.
void dump(const Image& image, const std::string& name) {
  const char* folder = std::getenv("VELTO_SCALE_DUMP");
  if (!folder) return;
  std::ofstream out(std::string(folder) + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.bytes()), std::streamsize(image.data().size()));
}

void BM_NearestScale(benchmark::State& state) {
  const Size source{512, 512};
  const auto factor = std::int32_t(state.range(0));
  auto image = benchImage(source, 9);
  NearestNeighborScaleAlgorithm nearest;
  const Size target{source.width * factor, source.height * factor};
  for (auto _ : state) benchmark::DoNotOptimize(nearest.scaledImage(*image, target));
  dump(*image, "source.raw");
  dump(*nearest.scaledImage(*image, target), "nearest-" + std::to_string(factor) + ".raw");
  state.SetItemsProcessed(state.iterations() * std::int64_t(target.width) * target.height);
}
BENCHMARK(BM_NearestScale)->ArgName("factor")->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Scale2x(benchmark::State& state) {
  const Size source{512, 512};
  auto image = benchImage(source, 9);
  Scale2xScaleAlgorithm scale2x;
  for (auto _ : state) benchmark::DoNotOptimize(scale2x.scaledImage(*image, {2048, 2048}));
  state.SetItemsProcessed(state.iterations() * std::int64_t(2048) * 2048);
}
BENCHMARK(BM_Scale2x)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vl
