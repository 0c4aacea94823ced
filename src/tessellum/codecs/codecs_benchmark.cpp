// Encoding and decoding speed of the codecs. With VELTO_BENCH_INPUTS=<folder> set, the input
// pictures are first written there as PNG so that codecs_peer_benchmark.py can time other
// programs on the very same pictures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tessellum/codecs/codecs.h"
#include "tessellum/codecs/formats.h"

namespace vl {
namespace {

// A linear congruential step. Dropping the low 8 bits returns only the upper 24 bits. Because each
// picture starts from a fixed seed, every run times the same pictures.
std::uint32_t nextRandom(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Blocks of a few colours, as pixel art is.
std::shared_ptr<const Image> pixelArt(std::int32_t side) {
  const Color palette[] = {{20, 24, 46, 255}, {255, 204, 170, 255}, {41, 173, 255, 255},
                           {0, 0, 0, 0},      {255, 0, 77, 255},    {131, 118, 156, 255}};
  Data bytes(std::size_t(side) * side * 4);
  std::uint32_t state = 7;
  // One palette index per 8×8 block. The grid has side / 8 + 1 blocks per row, which is 257 for
  // side 2048.
  std::vector<std::uint8_t> blocks(std::size_t(side / 8 + 1) * (side / 8 + 1));
  for (auto& b : blocks) b = std::uint8_t(nextRandom(state) % 6);
  for (std::int32_t y = 0; y < side; ++y)
    for (std::int32_t x = 0; x < side; ++x) {
      // Pixel (x, y) uses block (x / 8, y / 8), so the picture is made of 8×8 squares of one
      // colour each.
      const Color c = palette[blocks[std::size_t(y / 8) * (side / 8 + 1) + std::size_t(x / 8)]];
      std::uint8_t* p = bytes.data() + (std::size_t(y) * side + x) * 4;
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  return Image::create({side, side}, std::move(bytes));
}

// Smooth gradients with a little noise and an alpha ramp, as a photograph with transparency.
std::shared_ptr<const Image> photo(std::int32_t side) {
  Data bytes(std::size_t(side) * side * 4);
  std::uint32_t state = 11;
  for (std::int32_t y = 0; y < side; ++y)
    for (std::int32_t x = 0; x < side; ++x) {
      std::uint8_t* p = bytes.data() + (std::size_t(y) * side + x) * 4;
      // The noise added to each pixel is in -4...4.
      const int noise = int(nextRandom(state) % 9) - 4;
      // Each channel is a ramp across the picture. At side 2048, x 1024 gives red 127 before
      // noise, and the sum is clamped to 0...255.
      p[0] = std::uint8_t(std::clamp(x * 255 / side + noise, 0, 255));
      p[1] = std::uint8_t(std::clamp(y * 255 / side + noise, 0, 255));
      p[2] = std::uint8_t(std::clamp((x + y) * 127 / side + noise, 0, 255));
      // Alpha rises from 128 on the top row to 254 on the bottom row (y 2047 gives 128 + 126).
      p[3] = std::uint8_t(128 + y * 127 / side);
    }
  return Image::create({side, side}, std::move(bytes));
}

std::shared_ptr<const Image> noise(std::int32_t side) {
  Data bytes(std::size_t(side) * side * 4);
  std::uint32_t state = 3;
  // Every byte is random, including alpha, so the picture has nothing for an encoder to compress.
  for (auto& b : bytes) b = std::uint8_t(nextRandom(state));
  return Image::create({side, side}, std::move(bytes));
}

// The same pictures as the benchmarks use, by name.
const std::shared_ptr<const Image>& input(const char* name) {
  // The pictures are built together on the first call, so generating them stays outside the timed
  // loops.
  static const auto art = pixelArt(2048), picture = photo(2048), colors = photo(512), noisy = noise(512),
                    bigArt = pixelArt(4096), bigPhoto = photo(4096);
  const std::string n = name;
  // Any name not listed gives the 4096 photo, which is what "photo4096" relies on.
  return n == "art2048" ? art : n == "photo2048" ? picture : n == "photo512" ? colors : n == "noise512" ? noisy
                                : n == "art4096" ? bigArt : bigPhoto;
}

// Runs during static initialisation, before any benchmark starts, and writes nothing unless
// VELTO_BENCH_INPUTS is set. The value itself is never read.
[[maybe_unused]] const bool kInputsWritten = [] {
  const char* folder = std::getenv("VELTO_BENCH_INPUTS");
  if (!folder) return false;
  for (const char* name : {"art2048", "photo2048", "photo512"}) {
    const auto bytes = codecs::encodePNG(*input(name), 1);
    std::ofstream out(std::filesystem::path(folder) / (std::string(name) + ".png"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
  }
  // Our GIF too, for what gifsicle -O3 can still take off it.
  const auto gif = codecs::encodeGIF(*input("photo512"));
  std::ofstream out(std::filesystem::path(folder) / "ours512.gif", std::ios::binary);
  out.write(reinterpret_cast<const char*>(gif->data()), std::streamsize(gif->size()));
  return true;
}();

void BM_EncodePNG(benchmark::State& state, const char* name) {
  const auto& image = input(name);
  std::size_t size = 0;
  // What the image writer uses above one megapixel.
  for (auto _ : state) size = codecs::encodePNG(*image, 6)->size();
  // The length of the last encoded output is reported next to the timing, so size can be compared
  // with speed.
  state.counters["bytes"] = double(size);
}
BENCHMARK_CAPTURE(BM_EncodePNG, art2048, "art2048")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodePNG, photo2048, "photo2048")->Unit(benchmark::kMillisecond);

void BM_EncodeGIF(benchmark::State& state) {
  const auto& image = input("photo512");
  std::size_t size = 0;
  for (auto _ : state) size = codecs::encodeGIF(*image)->size();
  state.counters["bytes"] = double(size);
}
BENCHMARK(BM_EncodeGIF)->Unit(benchmark::kMillisecond);

void BM_EncodeSVG(benchmark::State& state) {
  const auto& image = input("noise512");
  std::size_t size = 0;
  for (auto _ : state) size = codecs::encodeSVG(*image)->size();
  state.counters["bytes"] = double(size);
}
BENCHMARK(BM_EncodeSVG)->Unit(benchmark::kMillisecond);

void BM_EncodeHEIC(benchmark::State& state) {
  const auto& image = input("photo512");
  for (auto _ : state) {
    // When encodeHEIF gives none, the benchmark is reported as skipped rather than timing a failed
    // call.
    const auto bytes = codecs::encodeHEIF(*image);
    if (!bytes) {
      state.SkipWithError("no HEVC encoder");
      break;
    }
  }
}
BENCHMARK(BM_EncodeHEIC)->Unit(benchmark::kMillisecond);

void BM_DecodePNG4096(benchmark::State& state) {
  // The PNG is encoded once before the loop, so only decoding is timed; DoNotOptimize keeps each
  // decoded image from being discarded.
  const auto bytes = codecs::encodePNG(*input("art4096"), 6);
  for (auto _ : state) benchmark::DoNotOptimize(decodeImageData(*bytes));
}
BENCHMARK(BM_DecodePNG4096)->Unit(benchmark::kMillisecond);

void BM_DecodeJPEG4096(benchmark::State& state) {
  // The JPEG is likewise encoded once before the loop, from the 4096 photo.
  const auto bytes = codecs::encodeJPEG(*input("photo4096"), 92);
  for (auto _ : state) benchmark::DoNotOptimize(decodeImageData(*bytes));
}
BENCHMARK(BM_DecodeJPEG4096)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vl
