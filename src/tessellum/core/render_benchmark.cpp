// Measures compositing, tile drawing, layer thumbnails and the marquee. render_peer_benchmark.py
// beside this file times vips on the same kind of layers. Aim: 1024² × 8 layers under 8 ms on
// one core, and no slower than vips.
#include <benchmark/benchmark.h>

#include "tessellum/core/blend.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/render.h"
#include "tessellum/core/selection_marquee.h"

namespace vl {
namespace {

enum Content { kNoise = 0, kArt = 1 };

// kNoise: every byte random (the worst case: no pixel is opaque or transparent in bulk).
// kArt: flat opaque areas, transparent areas and a noisy patch, like pixel art.
TileTablePtr layerPixels(Size size, std::uint32_t seed, Content content) {
  Data bytes(std::size_t(size.width) * std::size_t(size.height) * 4, 0);
  std::uint32_t state = seed * 2654435761u + 7;
  for (std::int32_t y = 0; y < size.height; ++y) {
    for (std::int32_t x = 0; x < size.width; ++x) {
      std::uint8_t* p = bytes.data() + (std::size_t(y) * size.width + x) * 4;
      state = state * 1664525u + 1013904223u;
      if (content == kNoise) {
        p[0] = std::uint8_t(state >> 24), p[1] = std::uint8_t(state >> 16), p[2] = std::uint8_t(state >> 8);
        p[3] = std::uint8_t(state >> 4);
      } else if ((std::uint32_t(x) + seed * 97) % std::uint32_t(size.width) < std::uint32_t(size.width) / 3) {
        p[0] = std::uint8_t(seed * 40), p[1] = 120, p[2] = 200, p[3] = 255;
      } else if (y % 256 < 64 && x % 256 < 64) {
        p[0] = std::uint8_t(state >> 24), p[1] = std::uint8_t(state >> 16), p[2] = std::uint8_t(state >> 8);
        p[3] = std::uint8_t(state | 0x80);
      }
    }
  }
  return TileTable::fromImage(*Image::create(size, std::move(bytes)));
}

std::shared_ptr<Canvas> benchCanvas(Size size, int layers, std::int32_t mode, Content content) {
  std::vector<Canvas::LayerRecord> records;
  for (int i = 0; i < layers; ++i) {
    records.push_back({{"L", true, 100.0, i == 0 ? kBlendNormal : mode}, layerPixels(size, std::uint32_t(i + 1), content)});
  }
  return Canvas::initWithLayers(size, std::move(records), 0);
}

// Arguments: side, layer count, blend mode, content.
void BM_Composite(benchmark::State& state) {
  const std::int32_t side = std::int32_t(state.range(0));
  auto canvas = benchCanvas({side, side}, int(state.range(1)), std::int32_t(state.range(2)), Content(state.range(3)));
  auto snapshot = canvas->canvasForDrawing();
  for (auto _ : state) benchmark::DoNotOptimize(snapshot->createImageRep());
  state.SetItemsProcessed(state.iterations() * side * side * state.range(1));
}
BENCHMARK(BM_Composite)
    ->ArgNames({"side", "layers", "mode", "art"})
    ->ArgsProduct({{256, 1024, 4096}, {3, 8}, {kBlendNormal, kBlendHue}, {kNoise, kArt}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Composite)
    ->ArgNames({"side", "layers", "mode", "art"})
    ->Args({1024, 8, kBlendMultiply, kNoise})
    ->Args({1024, 8, kBlendSoftLight, kNoise})
    ->Unit(benchmark::kMillisecond);

// One 64² tile of the canvas view from 8 layers.
void BM_DrawTile(benchmark::State& state) {
  auto canvas = benchCanvas({1024, 1024}, 8, std::int32_t(state.range(0)), kNoise);
  auto snapshot = canvas->canvasForDrawing();
  auto context = Context::create({64, 64});
  context->translate(-320, -448);
  context->clipToRect(RectD{320, 448, 64, 64});
  for (auto _ : state) {
    snapshot->drawInContext(*context, 1, nullptr);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawTile)->Arg(kBlendNormal)->Arg(kBlendHue)->Unit(benchmark::kMicrosecond);

void BM_RenderLayer(benchmark::State& state) {
  auto canvas = benchCanvas({2048, 2048}, 1, kBlendNormal, kNoise);
  auto snapshot = canvas->canvasForDrawing();
  const auto layer = snapshot->layers()[0];
  for (auto _ : state) benchmark::DoNotOptimize(snapshot->renderLayer(*layer, 240));
}
BENCHMARK(BM_RenderLayer)->Unit(benchmark::kMillisecond);

// A noisy 2048² mask: blobs of a few pixels, about 10⁵ edges.
void BM_Marquee(benchmark::State& state) {
  const Size size{2048, 2048};
  std::vector<std::uint8_t> values(std::size_t(size.width) * size.height, 0);
  std::uint32_t seed = 99;
  for (int i = 0; i < 12000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const std::int32_t x = std::int32_t(seed >> 8) % (size.width - 3), y = std::int32_t(seed >> 19) % (size.height - 3);
    for (int k = 0; k < 3; ++k) values[std::size_t(y + k) * size.width + std::size_t(x + (seed >> (k * 2) & 1))] = 255;
  }
  auto canvas = Canvas::initWithSize(size, Color{});
  canvas->replaceSelectionMask(SelectionMask::fromValues(size, values));
  auto mask = canvas->selectionMask();
  std::size_t vertices = 0;
  for (auto _ : state) {
    Path path = SelectionMarquee::outlineOfMask(*mask, 1);
    vertices = 0;
    for (const auto& p : path.polygons()) vertices += p.size();
    benchmark::DoNotOptimize(path);
  }
  state.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_Marquee)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vl
