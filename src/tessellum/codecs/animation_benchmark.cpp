// Speed of the animation writers, the sprite sheet and the slicer. With VELTO_BENCH_INPUTS=<folder>
// set, the frames the writers encode are first written there as PNG, with a list of their
// durations and our GIF, animated PNG and MPEG-4 files, so that animation_peer_benchmark.py can
// time other programs on the very same frames.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/type_registry.h"
#include "tessellum/codecs/animation_writer.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/animation.h"

namespace vl {
namespace {

// Pixel-art frames: blocks of a few colours that move a little from frame to frame.
std::shared_ptr<const Image> movingFrame(std::int32_t side, int frame) {
  const Color palette[] = {{20, 24, 46, 255}, {255, 204, 170, 255}, {41, 173, 255, 255},
                           {0, 0, 0, 0},      {255, 0, 77, 255},    {131, 118, 156, 255}};
  Data bytes(std::size_t(side) * side * 4);
  for (std::int32_t y = 0; y < side; ++y)
    for (std::int32_t x = 0; x < side; ++x) {
      const Color c = palette[std::size_t(((x + frame) / 8 * 7 + (y / 8) * 3) % 6)];
      std::uint8_t* p = bytes.data() + (std::size_t(y) * side + x) * 4;
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  return Image::create({side, side}, std::move(bytes));
}

double frameDuration(int frame) { return 0.05 + 0.01 * (frame % 5); }

std::shared_ptr<AnimationDocumentModel> model(int frames, std::int32_t side) {
  std::vector<std::shared_ptr<Cel>> cels;
  for (int i = 0; i < frames; ++i)
    cels.push_back(Cel::initWithCanvas(Canvas::initWithBitmapImage(*movingFrame(side, i)), frameDuration(i)));
  std::shared_ptr<Background> background = CheckeredBackground::init();
  return AnimationDocumentModel::initWithExportInfo({}, background, nullptr, background, nullptr, Grid{},
                                                    Animation::initWithFrames(cels));
}

platform::UTType typeOf(const char* identifier) { return platform::UTType{identifier, {}, {}, {}, "", false}; }

bool writeFile(const std::filesystem::path& path, const Data& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

// Writes the peer script's inputs once, when VELTO_BENCH_INPUTS names a folder.
bool writePeerInputs() {
  const char* variable = std::getenv("VELTO_BENCH_INPUTS");
  if (!variable) return false;
  const std::filesystem::path folder(variable);
  // The frames in "frames.txt", one "name duration-in-seconds" a line.
  std::ofstream list(folder / "frames.txt");
  for (int i = 0; i < 64; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%03d.png", i);
    const auto png = encodePNGData(*movingFrame(256, i));
    if (!png || !writeFile(folder / name, *png)) return false;
    list << name << ' ' << frameDuration(i) << '\n';
  }
  const auto m = model(64, 256);
  const std::pair<const char*, const char*> files[] = {
      {platform::types::kGIF, "ours.gif"}, {platform::types::kPNG, "ours.png"}, {platform::types::kMPEG4, "ours.mp4"}};
  for (const auto& [type, name] : files) {
    const auto data = AnimationWriter::dataForAnimation(*m, 1, typeOf(type));
    if (!data || !writeFile(folder / name, *data)) return false;
  }
  return true;
}

void encode(benchmark::State& state, const char* type) {
  [[maybe_unused]] static const bool written = writePeerInputs();
  const auto m = model(64, 256);
  const platform::UTType uttype = typeOf(type);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto data = AnimationWriter::dataForAnimation(*m, 1, uttype);
    if (!data) state.SkipWithError("encoding failed");
    bytes = data ? data->size() : 0;
  }
  state.counters["bytes"] = double(bytes);
}

void BM_Gif64Frames256(benchmark::State& state) { encode(state, platform::types::kGIF); }
void BM_AnimatedPng64Frames256(benchmark::State& state) { encode(state, platform::types::kPNG); }
void BM_Mp464Frames256(benchmark::State& state) { encode(state, platform::types::kMPEG4); }
BENCHMARK(BM_Gif64Frames256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnimatedPng64Frames256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp464Frames256)->Unit(benchmark::kMillisecond)->Iterations(3);

// args: frames, side, scale
void BM_SpriteSheet(benchmark::State& state) {
  const auto m = model(int(state.range(0)), std::int32_t(state.range(1)));
  for (auto _ : state)
    benchmark::DoNotOptimize(m->animation()->createSpriteSheetWithFrameMargin(2, 2, 8, std::int32_t(state.range(2))));
}
BENCHMARK(BM_SpriteSheet)->Args({64, 64, 4})->Args({128, 512, 1})->Unit(benchmark::kMillisecond);

// The largest sheet of 16² tiles the slicer takes (10 000 frames); the counter gives the cost per cel.
void BM_SliceSheet(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "velto-benchmark-sheet.png";
  {
    const auto sheet = movingFrame(1600, 0);
    const auto png = encodePNGData(*sheet);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(png->data(), 1, png->size(), f);
    std::fclose(f);
  }
  std::size_t cels = 0;
  for (auto _ : state) {
    const auto frames = Animation::animationFramesFromSpriteSheetAtURL(path, {16, 16}, 0, 0.1, nullptr);
    cels = frames ? frames->size() : 0;
  }
  state.counters["per_cel"] = benchmark::Counter(double(cels), benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
  std::filesystem::remove(path);
}
BENCHMARK(BM_SliceSheet)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vl
