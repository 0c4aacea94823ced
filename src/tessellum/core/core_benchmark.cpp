// Measures the drawing core's hot paths (see the comments for the targets they are held to).
#include <benchmark/benchmark.h>

#include "tessellum/core/color.h"
#include "tessellum/core/serializer.h"

namespace vl {
namespace {

// Pixel-art-like content: a flat area, a noisy patch and transparency, different per layer.
TileTablePtr artLayer(Size size, std::uint32_t seed) {
  Data bytes(std::size_t(size.width) * std::size_t(size.height) * 4, 0);
  // Derived from the seed so that each layer's noise differs.
  std::uint32_t state = seed * 2654435761u + 7;
  for (std::int32_t y = 0; y < size.height; ++y) {
    for (std::int32_t x = 0; x < size.width; ++x) {
      std::uint8_t* p = bytes.data() + (std::size_t(y) * size.width + x) * 4;
      // A band a third of the width wide, shifted by seed·97. For width 1024 and seed 1 it holds x
      // 0..243 and 927..1023.
      if ((std::uint32_t(x) + seed * 97) % std::uint32_t(size.width) < std::uint32_t(size.width) / 3) {
        p[0] = std::uint8_t(seed * 40);
        p[1] = 120;
        p[2] = 200;
        p[3] = 255;
      } else if (y % 256 < 64 && x % 256 < 64) {
        state = state * 1664525u + 1013904223u;
        p[0] = std::uint8_t(state >> 24);
        p[1] = std::uint8_t(state >> 16);
        p[2] = std::uint8_t(state >> 8);
        // Setting the high bit keeps the noise's alpha at 128 or more.
        p[3] = std::uint8_t(state | 0x80);
      }
    }
  }
  return TileTable::fromImage(*Image::create(size, std::move(bytes)));
}

std::shared_ptr<Canvas> artCanvas(Size size, int layers) {
  std::vector<Canvas::LayerRecord> records;
  for (int i = 0; i < layers; ++i) records.push_back({{"Layer", true, i % 2 ? 100.0 : 60.0, 0}, artLayer(size, std::uint32_t(i + 1))});
  return Canvas::initWithLayers(size, std::move(records), 0);
}

// Target: well under 1 ms for the first call on 4096² × 32 layers.
void BM_CanvasForDrawingFirstCall(benchmark::State& state) {
  std::vector<Canvas::LayerRecord> records;
  // Every layer is one flat colour built with TileTable::filled.
  for (int i = 0; i < 32; ++i) records.push_back({{"Layer"}, TileTable::filled({4096, 4096}, Color{1, 2, 3, 255})});
  auto canvas = Canvas::initWithLayers({4096, 4096}, std::move(records), 0);
  for (auto _ : state) {
    {
      // Marking a change under the structure lock before each call makes every timed
      // canvasForDrawing the first one after an edit.
      std::unique_lock lock(canvas->structureMutex());
      canvas->noteChangedLocked();
    }
    benchmark::DoNotOptimize(canvas->canvasForDrawing());
  }
}
BENCHMARK(BM_CanvasForDrawingFirstCall)->Unit(benchmark::kMicrosecond);

void BM_CreateImageRep(benchmark::State& state) {
  auto canvas = artCanvas({1024, 1024}, 8);
  for (auto _ : state) benchmark::DoNotOptimize(canvas->createImageRep());
  // 1024² pixels × 4 bytes × 8 layers per image rep.
  state.SetBytesProcessed(state.iterations() * 1024 * 1024 * 4 * 8);
}
BENCHMARK(BM_CreateImageRep)->Unit(benchmark::kMillisecond);

std::shared_ptr<CanvasDocumentModel> artModel(Size size, int layers) {
  return CanvasDocumentModel::initWithExportInfo({}, SlashyBackground::init(), nullptr, MonotoneBackground::init(),
                                                 nullptr, Grid{}, artCanvas(size, layers));
}

// Target: saving a 2048² document stays under 100 ms. Bytes processed = raw pixel bytes.
void BM_Archive(benchmark::State& state) {
  const auto layers = int(state.range(0));
  auto model = artModel({2048, 2048}, layers);
  std::size_t archived = 0;
  // Only the last archive's size is kept, for the archive_bytes counter.
  for (auto _ : state) archived = NSerializer::archivedDataWithCanvasModel(*model)->size();
  state.SetBytesProcessed(state.iterations() * 2048 * 2048 * 4 * layers);
  state.counters["archive_bytes"] = double(archived);
}
BENCHMARK(BM_Archive)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_Unarchive(benchmark::State& state) {
  const auto layers = int(state.range(0));
  // Archived once outside the loop, so only unarchiving is timed.
  const Data data = *NSerializer::archivedDataWithCanvasModel(*artModel({2048, 2048}, layers));
  for (auto _ : state) benchmark::DoNotOptimize(NSerializer::unarchiveCanvasFromData(data));
  state.SetBytesProcessed(state.iterations() * 2048 * 2048 * 4 * layers);
}
BENCHMARK(BM_Unarchive)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// Target: < 0.5 ms for the 101 × 101 cells the colour field repaints per hue change.
void BM_ColorFromHSVField(benchmark::State& state) {
  std::uint16_t hue = 0;
  for (auto _ : state) {
    // Steps of 7 modulo 361 visit every hue 0..360 before repeating, since 7 does not divide 361.
    hue = std::uint16_t((hue + 7) % 361);
    // s and v run 0..100 inclusive, giving 101 × 101 conversions per iteration.
    for (std::uint8_t s = 0; s <= 100; ++s) {
      for (std::uint8_t v = 0; v <= 100; ++v) benchmark::DoNotOptimize(ColorFromHSVColor({hue, s, v, 255}));
    }
  }
}
BENCHMARK(BM_ColorFromHSVField)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vl
