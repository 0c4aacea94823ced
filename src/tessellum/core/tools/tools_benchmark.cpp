// Measures the flood fill (4096² open area, maze and 1-pixel checkerboard, contiguous and
// global), strokes of 120 drag segments on a 1024² canvas of 8 layers (per segment, with the
// feedback notification) and canvas rotation of 4096² × 8 layers. tools_peer_benchmark.py
// beside this file times vips and ImageMagick filling the same pictures: with
// VELTO_FLOOD_SCENES=<folder> set, BM_FloodFill writes each picture there as raw RGBA first.
// Aim: the flood fill no slower than vips, at most half ImageMagick's time, under 50 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tessellum/core/canvas.h"
#include "tessellum/core/tools/flood_fill.h"
#include "tessellum/core/tools/pencil_tools.h"
#include "tessellum/core/tools/sampling_tools.h"

namespace vl {
namespace {

constexpr std::int32_t kFillSide = 4096;
constexpr Color kWhite{255, 255, 255, 255};
constexpr Color kBlack{0, 0, 0, 255};

enum Scene { kOpen = 0, kMaze = 1, kCheckerboard = 2 };
const char* const kSceneNames[] = {"open", "maze", "checkerboard"};
// Off the maze's walls, on a white square of the checkerboard.
constexpr Point kSeed{kFillSide / 2 + 3, kFillSide / 2 + 3};

// Open: white inside a black frame 5 pixels in. Maze: walls on every eighth row and column with
// gaps where a small hash says so. Checkerboard: black where x + y is odd.
bool isBlack(Scene scene, std::int32_t x, std::int32_t y, std::int32_t n) {
  switch (scene) {
    case kOpen: return x == 5 || y == 5 || x == n - 6 || y == n - 6;
    case kMaze: return (x % 8 == 0 || y % 8 == 0) && (std::uint32_t(x) * 7919u + std::uint32_t(y) * 104729u) % 5u != 0;
    case kCheckerboard: return (x + y) % 2 == 1;
  }
  return false;
}

std::shared_ptr<const Image> scene(Scene which) {
  const std::int32_t n = kFillSide;
  Data bytes(std::size_t(n) * std::size_t(n) * 4);
  for (std::int32_t y = 0; y < n; ++y) {
    for (std::int32_t x = 0; x < n; ++x) {
      const Color c = isBlack(which, x, y, n) ? kBlack : kWhite;
      std::uint8_t* p = bytes.data() + (std::size_t(y) * std::size_t(n) + std::size_t(x)) * 4;
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  }
  auto image = Image::create({n, n}, std::move(bytes));
  if (const char* folder = std::getenv("VELTO_FLOOD_SCENES")) {
    std::ofstream file(std::string(folder) + "/" + kSceneNames[which] + ".raw", std::ios::binary);
    file.write(reinterpret_cast<const char*>(image->bytes()), std::streamsize(image->data().size()));
  }
  return image;
}

// Arguments: scene, contiguous. The seed lies in the open area (a white pixel of every scene).
// Two colours alternate so that every fill changes the same region.
void BM_FloodFill(benchmark::State& state) {
  auto canvas = Canvas::initWithBitmapImage(*scene(Scene(state.range(0))));
  FillTool fill;
  fill.setContiguous(state.range(1) != 0);
  bool flip = false;
  for (auto _ : state) {
    fill.setColor(flip ? Color{255, 0, 0, 255} : Color{0, 0, 255, 255});
    flip = !flip;
    benchmark::DoNotOptimize(fill.mouseDownAt(kSeed, *canvas));
  }
  state.SetLabel(std::string(kSceneNames[state.range(0)]) + (state.range(1) ? " contiguous" : " global"));
}
BENCHMARK(BM_FloodFill)
    ->ArgNames({"scene", "contiguous"})
    ->ArgsProduct({{kOpen, kMaze, kCheckerboard}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// The region finder alone (no tiles written, nothing committed).
void BM_FloodFillRegion(benchmark::State& state) {
  auto canvas = Canvas::initWithBitmapImage(*scene(Scene(state.range(0))));
  const fill::Options options{0, state.range(1) != 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(fill::findRegion(*canvas->activeLayer()->tiles(), kSeed, options, nullptr));
  }
}
BENCHMARK(BM_FloodFillRegion)
    ->ArgNames({"scene", "contiguous"})
    ->ArgsProduct({{kOpen, kMaze, kCheckerboard}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

std::shared_ptr<Canvas> layeredCanvas(Size size, int layers) {
  std::vector<Canvas::LayerRecord> records;
  for (int i = 0; i < layers; ++i) {
    Data bytes(std::size_t(size.width) * std::size_t(size.height) * 4);
    std::uint32_t s = std::uint32_t(i + 1) * 2654435761u;
    for (auto& b : bytes) b = std::uint8_t((s = s * 1664525u + 1013904223u) >> 24);
    records.push_back({{"L"}, TileTable::fromImage(*Image::create(size, std::move(bytes)))});
  }
  return Canvas::initWithLayers(size, std::move(records), layers / 2);
}

// One stroke of 120 drag segments (about 6 pixels each, around a circle) and its commit; the
// time per item is the time per segment. Arguments: tool (0 pencil, 1 eraser, 2 lighten),
// thickness.
void BM_Stroke(benchmark::State& state) {
  constexpr int kSegments = 120;
  constexpr double kRadius = 120, kCentre = 512;
  auto canvas = layeredCanvas({1024, 1024}, 8);
  std::shared_ptr<PencilTool> tool;
  switch (state.range(0)) {
    case 0: tool = std::make_shared<PencilTool>(); break;
    case 1: tool = std::make_shared<EraserTool>(); break;
    default: tool = BrightnessTool::initWithMode(BrightnessTool::kLighten, true); break;
  }
  tool->setLineThickness(std::int32_t(state.range(1)));
  std::vector<Point> points;
  for (int i = 0; i <= kSegments; ++i) {
    const double a = 2 * M_PI * i / kSegments;
    points.push_back({std::int32_t(kCentre + kRadius * std::cos(a)), std::int32_t(kCentre + kRadius * std::sin(a))});
  }
  for (auto _ : state) {
    tool->mouseDownAt(points[0], *canvas);
    for (int i = 1; i <= kSegments; ++i) {
      if (points[i] != points[i - 1]) tool->mouseDraggedFrom(points[i - 1], points[i], *canvas);
    }
    tool->mouseUpAt(points.back(), *canvas);
  }
  state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_Stroke)->ArgNames({"tool", "thickness"})->ArgsProduct({{0, 1, 2}, {1, 8, 64}})->Unit(benchmark::kMicrosecond);

void BM_RotateCanvas(benchmark::State& state) {
  auto canvas = layeredCanvas({4096, 4096}, 8);
  for (auto _ : state) canvas->rotate90Clockwise();
}
BENCHMARK(BM_RotateCanvas)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vl
