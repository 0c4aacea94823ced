// The background library's listing, with nothing changed on disk and after one change, and the
// pattern tiles a chooser asks for on every repaint.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "tessellum/core/background_manager.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

// A library folder holding `count` user backgrounds, removed when the benchmark ends.
struct Library {
  explicit Library(int count) {
    std::string pattern = (fs::temp_directory_path() / "vl_backgrounds_XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    auto manager = BackgroundManager::initWithPresetsURL(folder);
    for (int i = 0; i < count; ++i) {
      manager->addBackground(MonotoneBackground::initWithName("B" + std::to_string(i), Color{std::uint8_t(i), 0, 0, 255}), nullptr);
    }
  }
  ~Library() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder;
};

void BM_AllBackgroundsUnchanged(benchmark::State& state) {
  Library library(200);
  auto manager = BackgroundManager::initWithPresetsURL(library.folder);
  for (auto _ : state) benchmark::DoNotOptimize(manager->allBackgrounds());
}
BENCHMARK(BM_AllBackgroundsUnchanged)->Unit(benchmark::kMicrosecond);

// Another manager replaces one background between listings: one file is read again.
void BM_AllBackgroundsAfterOneChange(benchmark::State& state) {
  Library library(200);
  auto reader = BackgroundManager::initWithPresetsURL(library.folder);
  auto writer = BackgroundManager::initWithPresetsURL(library.folder);
  auto target = writer->allBackgrounds().back();
  for (auto _ : state) {
    state.PauseTiming();
    writer->addBackground(target, target);
    state.ResumeTiming();
    benchmark::DoNotOptimize(reader->allBackgrounds());
  }
}
BENCHMARK(BM_AllBackgroundsAfterOneChange)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vl
