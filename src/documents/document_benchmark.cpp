// Thumbnails of typical and large documents against a memcpy of the layers they read, the
// thumbnail manager filling its cache for a browser's worth of files and refreshing one large
// saved document, and unique names in a crowded folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <algorithm>
#include <chrono>

#include "documents/document_model.h"
#include "documents/thumbnail_manager.h"
#include "documents/unique_url.h"
#include "platform/log.h"
#include "platform/testing/manual_run_loop.h"
#include "platform/testing/temp_folder.h"
#include "tessellum/core/tile.h"

namespace velto {
namespace {

constexpr vl::Size kBox{220, 220};

// A picture whose neighbouring pixels differ, some of them translucent.
std::shared_ptr<const vl::Image> patternImage(vl::Size size) {
  platform::Data bytes(std::size_t(size.width) * std::size_t(size.height) * 4);
  std::uint32_t state = 3;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return vl::Image::create(size, std::move(bytes));
}

// `layers` layers of `size`, each visible and opaque; they share one patterned tile table so a
// large canvas costs its pixels once in memory while every layer is still composited.
std::shared_ptr<vl::Canvas> layeredCanvas(vl::Size size, int layers) {
  auto tiles = vl::TileTable::fromImage(*patternImage(size));
  std::vector<vl::Canvas::LayerRecord> records;
  for (int i = 0; i < layers; ++i) records.push_back({{"Layer", true, 100.0, 0}, tiles});
  return vl::Canvas::initWithLayers(size, std::move(records), 0);
}

DocumentModel canvasDocument(vl::Size size, int layers) {
  return vl::CanvasDocumentModel::initWithExportInfo({}, vl::SlashyBackground::init(), nullptr,
                                                     vl::MonotoneBackground::init(), nullptr, vl::Grid{},
                                                     layeredCanvas(size, layers));
}

DocumentModel animationDocument(vl::Size size, int frames) {
  std::vector<std::shared_ptr<vl::Cel>> cels;
  for (int i = 0; i < frames; ++i) cels.push_back(vl::Cel::initWithCanvas(layeredCanvas(size, 1), 0.1));
  return vl::AnimationDocumentModel::initWithExportInfo({}, vl::SlashyBackground::init(), nullptr,
                                                        vl::MonotoneBackground::init(), nullptr, vl::Grid{},
                                                        vl::Animation::initWithFrames(std::move(cels)));
}

void thumbnail(benchmark::State& state, const DocumentModel& model) {
  for (auto _ : state) benchmark::DoNotOptimize(documentThumbnail(kBox, model));
}

// The floor: copying the bytes of the layers the thumbnail composites.
void copyLayers(benchmark::State& state, vl::Size size, int layers) {
  const std::size_t bytes = std::size_t(size.width) * std::size_t(size.height) * 4;
  std::vector<std::uint8_t> source(bytes, 7), target(bytes);
  for (auto _ : state) {
    for (int i = 0; i < layers; ++i) {
      std::memcpy(target.data(), source.data(), bytes);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes) * layers);
}

void BM_Thumbnail_Canvas256x8(benchmark::State& state) { thumbnail(state, canvasDocument({256, 256}, 8)); }
void BM_Memcpy_Canvas256x8(benchmark::State& state) { copyLayers(state, {256, 256}, 8); }
void BM_Thumbnail_Canvas4096x16(benchmark::State& state) { thumbnail(state, canvasDocument({4096, 4096}, 16)); }
void BM_Memcpy_Canvas4096x16(benchmark::State& state) { copyLayers(state, {4096, 4096}, 16); }
void BM_Thumbnail_Animation64x128(benchmark::State& state) { thumbnail(state, animationDocument({128, 128}, 64)); }
void BM_Memcpy_Animation64x128(benchmark::State& state) { copyLayers(state, {128, 128}, 1); }

BENCHMARK(BM_Thumbnail_Canvas256x8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_Canvas256x8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thumbnail_Canvas4096x16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_Canvas4096x16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thumbnail_Animation64x128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_Animation64x128)->Unit(benchmark::kMillisecond);

// 200 document files: 150 canvases of 256 x 256 with 8 layers, 49 animations of 64 frames of
// 128 x 128 and one 4096 x 4096 canvas, written once.
const std::vector<std::filesystem::path>& browserFiles(const platform::testing::TempFolder& folder) {
  static std::vector<std::filesystem::path> files;
  if (!files.empty()) return files;
  auto write = [&](const std::string& name, const DocumentModel& model) {
    auto bytes = archiveDocumentModel(model);
    const auto path = folder / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                std::streamsize(bytes->size()));
    files.push_back(path);
  };
  const DocumentModel canvas = canvasDocument({256, 256}, 8);
  const DocumentModel animation = animationDocument({128, 128}, 64);
  for (int i = 0; i < 150; ++i) write("Canvas " + std::to_string(i) + ".vli", canvas);
  for (int i = 0; i < 49; ++i) write("Animation " + std::to_string(i) + ".vla", animation);
  write("Large.vli", canvasDocument({4096, 4096}, 1));
  return files;
}

class CountingDelegate final : public ThumbnailManagerDelegate {
 public:
  void thumbnailDidLoad(const std::filesystem::path&) override { ++loaded; }
  std::size_t loaded = 0;
};

// From asking for every thumbnail until all are cached, with the main queue pumped as the
// application's run loop would; reports the longest main-thread turn (the cache writes and the
// delegate calls) and the average time per document.
void BM_ThumbnailManager_200MixedDocuments(benchmark::State& state) {
  platform::testing::ScopedManualRunLoop loop;
  static platform::testing::TempFolder folder;
  const auto& files = browserFiles(folder);
  double longestTurnMs = 0;
  double totalMs = 0;
  for (auto _ : state) {
    auto delegate = std::make_shared<CountingDelegate>();
    ThumbnailManager manager(std::make_shared<ThumbnailCache>(), delegate);
    using Clock = std::chrono::steady_clock;
    auto askStart = Clock::now();
    for (const auto& file : files) benchmark::DoNotOptimize(manager.thumbnail(file, kBox));
    longestTurnMs = std::max(longestTurnMs, std::chrono::duration<double, std::milli>(Clock::now() - askStart).count());
    while (delegate->loaded < files.size()) {
      const auto turnStart = Clock::now();
      if (!loop->runOnce()) {
        std::this_thread::yield();
        continue;
      }
      longestTurnMs =
          std::max(longestTurnMs, std::chrono::duration<double, std::milli>(Clock::now() - turnStart).count());
    }
    totalMs += std::chrono::duration<double, std::milli>(Clock::now() - askStart).count();
  }
  state.counters["main_longest_turn_ms"] = longestTurnMs;
  state.counters["ms_per_document"] = totalMs / (double(files.size()) * double(state.iterations()));
}
BENCHMARK(BM_ThumbnailManager_200MixedDocuments)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A 2048 x 2048 image of 8 layers, each its own pattern, as its closing save left it: from the
// browser's refresh (the cached picture dropped, a load asked for) until the new picture is cached
// and the delegate told, with the main queue pumped as the application's run loop would.
void BM_ThumbnailManager_RefreshAfterSave_Canvas2048x8(benchmark::State& state) {
  platform::testing::ScopedManualRunLoop loop;
  static platform::testing::TempFolder folder;
  const auto file = folder / "Saved.vli";
  {
    constexpr vl::Size kSize{2048, 2048};
    std::vector<vl::Canvas::LayerRecord> records;
    for (int i = 0; i < 8; ++i) {
      auto picture = patternImage(kSize);
      platform::Data bytes(picture->data());
      for (std::size_t b = std::size_t(i); b < bytes.size(); b += 8) bytes[b] ^= std::uint8_t(0x5A + i);
      auto layer = vl::Image::create(kSize, std::move(bytes));
      records.push_back({{"Layer", true, 100.0, 0}, vl::TileTable::fromImage(*layer)});
    }
    const DocumentModel model = vl::CanvasDocumentModel::initWithExportInfo(
        {}, vl::SlashyBackground::init(), nullptr, vl::MonotoneBackground::init(), nullptr, vl::Grid{},
        vl::Canvas::initWithLayers(kSize, std::move(records), 0));
    auto bytes = archiveDocumentModel(model);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                std::streamsize(bytes->size()));
    state.counters["file_mb"] = double(bytes->size()) / 1e6;
  }
  auto delegate = std::make_shared<CountingDelegate>();
  ThumbnailManager manager(std::make_shared<ThumbnailCache>(), delegate);
  for (auto _ : state) {
    const std::size_t before = delegate->loaded;
    manager.invalidate(file);
    benchmark::DoNotOptimize(manager.thumbnail(file, kBox));
    while (delegate->loaded == before) {
      if (!loop->runOnce()) std::this_thread::yield();
    }
  }
}
BENCHMARK(BM_ThumbnailManager_RefreshAfterSave_Canvas2048x8)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// "Untitled" with "Untitled.vli" and "Untitled 2.vli" ... "Untitled 1000.vli" present: the call
// checks 1001 candidates.
void BM_UniqueURL_1000Taken(benchmark::State& state) {
  char name[] = "/tmp/velto-benchmark-XXXXXX";
  if (!::mkdtemp(name)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path folder = name;
  std::ofstream(folder / "Untitled.vli") << "x";
  for (int i = 2; i <= 1000; ++i) std::ofstream(folder / ("Untitled " + std::to_string(i) + ".vli")) << "x";
  platform::log::setSink(platform::log::Stream::out, [](const platform::log::Line&) {});
  for (auto _ : state) benchmark::DoNotOptimize(uniqueURL(folder / "Untitled", "vli"));
  platform::log::setSink(platform::log::Stream::out, {});
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_UniqueURL_1000Taken)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velto
