// Measures the selection work: the magic wand on a noisy 2048² picture and the outline of its
// mask, invert and crop of a 4096² canvas of 8 layers, copy and paste of a 2048² selection
// through a stand-in codec that only copies bytes (so the time is the core's own; real PNG
// encode and decode add to it), and rendering 40 characters at 48 pixels.
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/pasteboard.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/image_codecs.h"
#include "tessellum/core/selection_marquee.h"
#include "tessellum/core/tools/selection_tools.h"
#include "tessellum/core/tools/text_raster.h"

namespace vl {
namespace {

std::shared_ptr<Canvas> noisyCanvas(std::int32_t side, std::int32_t layers) {
  Data bytes(std::size_t(side) * std::size_t(side) * 4);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    seed = seed * 1664525u + 1013904223u;
    // Few distinct values, so that regions are of every size.
    const std::uint8_t v = std::uint8_t((seed >> 24) & 0xC0);
    bytes[i] = v, bytes[i + 1] = v, bytes[i + 2] = v, bytes[i + 3] = 255;
  }
  auto image = Image::create({side, side}, std::move(bytes));
  std::vector<Canvas::LayerRecord> records;
  for (std::int32_t i = 0; i < layers; ++i) records.push_back({{"L"}, TileTable::fromImage(*image)});
  return Canvas::initWithLayers({side, side}, std::move(records), 0);
}

void BM_MagicWandAndOutline(benchmark::State& state) {
  auto canvas = noisyCanvas(2048, 1);
  MagicWandTool wand;
  wand.setTolerance(70);
  wand.setContiguous(true);
  const bool outline = state.range(0) != 0;
  for (auto _ : state) {
    canvas->replaceSelectionMask(nullptr);
    wand.mouseDownAt({1024, 1024}, *canvas);
    auto mask = canvas->selectionMask();
    if (mask && outline) benchmark::DoNotOptimize(SelectionMarquee::outlineOfMask(*mask, 1));
  }
}
// 0: the wand alone; 1: with the outline of its mask.
BENCHMARK(BM_MagicWandAndOutline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_InvertSelection(benchmark::State& state) {
  auto canvas = noisyCanvas(4096, 8);
  canvas->replaceSelectionMask(nullptr);
  for (auto _ : state) canvas->invertSelection();
}
BENCHMARK(BM_InvertSelection)->Unit(benchmark::kMillisecond);

void BM_CropToSelection(benchmark::State& state) {
  auto source = noisyCanvas(4096, 8);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Canvas::LayerRecord> records;
    for (const auto& l : source->layers()) records.push_back({l->properties(), l->tiles()});
    auto canvas = Canvas::initWithLayers(source->size(), std::move(records), 0);
    canvas->changeSelection(nullptr);
    canvas->invertSelection();
    canvas->deselect();
    canvas->reselect();
    state.ResumeTiming();
    if (state.range(0) == 0) {
      canvas->cropToSelection();
    } else {
      benchmark::DoNotOptimize(canvas->selectionBounds());
    }
  }
}
// 0: the crop; 1: finding the selection's bounds alone.
BENCHMARK(BM_CropToSelection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

class CopyingCodecs : public ImageCodecs {
 public:
  std::optional<Data> encodePNG(const Image& image) const override {
    Data out(8);
    const std::int32_t side[2] = {image.width(), image.height()};
    std::memcpy(out.data(), side, 8);
    out.insert(out.end(), image.data().begin(), image.data().end());
    return out;
  }
  std::shared_ptr<const Image> decodeImage(const Data& bytes) const override {
    std::int32_t side[2];
    std::memcpy(side, bytes.data(), 8);
    return Image::create({side[0], side[1]}, Data(bytes.begin() + 8, bytes.end()));
  }
};

void BM_CopyAndPaste(benchmark::State& state) {
  ImageCodecs::install(std::make_shared<CopyingCodecs>());
  auto canvas = noisyCanvas(2048, 1);
  for (auto _ : state) {
    canvas->selectAll();
    canvas->copySelection();
    canvas->pasteWithHandler(nullptr);
    state.PauseTiming();
    canvas->removeLayerAtIndex(canvas->indexOfActiveLayer());
    state.ResumeTiming();
  }
  ImageCodecs::install(nullptr);
}
BENCHMARK(BM_CopyAndPaste)->Unit(benchmark::kMillisecond);

void BM_RenderText(benchmark::State& state) {
  const std::string line = "The quick brown fox jumps over the lazy";
  for (auto _ : state) benchmark::DoNotOptimize(text::render(line + "!", "", 48, 0, {0, 0}));
}
BENCHMARK(BM_RenderText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vl
