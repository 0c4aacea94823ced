// The palette store with a full folder: an add reads every palette for the unique name, a load
// reads them all, and a save archives the palette on the caller's (main) thread. Baseline: reading
// the bytes of the same files.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "colors/palettes_manager.h"
#include "documents/document_queue.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/testing/manual_run_loop.h"
#include "platform/testing/temp_folder.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// Builds a palette of `colors` opaque colours whose channels follow the index (i, i >> 8 and i *
// 7, each cut to a byte), so palettes of the same size hold the same colours. The false marks it
// as no system palette, the argument where the tests' paletteNamed passes its system flag.
std::shared_ptr<vl::Palette> paletteOf(int colors, const std::string& name) {
  vl::ColorArray array;
  for (int i = 0; i < colors; ++i) {
    array.add(vl::Color{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i * 7), 255});
  }
  return vl::Palette::initWithColorArray(std::move(array), name, false);
}

// 500 user palettes of 64 colours in a data root of its own.
struct Setting {
  // Points the data root at the temporary folder through VELTO_HOME before the palettes folder is
  // asked for. It silences the standard output log, where the store prints its failures. It then
  // writes the 500 archives directly, not through the store, so that setup is not part of any
  // measured work.
  Setting() {
    setenv("VELTO_HOME", home.path().c_str(), 1);
    platform::log::setSink(platform::log::Stream::out, [](const platform::log::Line&) {});
    fs::create_directories(platform::Container::palettes());
    for (int i = 0; i < 500; ++i) {
      const std::string name = "Palette " + std::to_string(i);
      auto bytes = *vl::NSerializer::archivedDataWithPalette(*paletteOf(64, name));
      (void)platform::FileManager::defaultManager().writeAtomically(
          platform::Container::palettes() / (name + ".vlpalette"), bytes);
    }
  }
  // The constructor body reads this member, which is safe because members are built before the
  // body runs; the folder lives as long as the static Setting does.
  platform::testing::TempFolder home;
};

// A function-local static, so the 500 files are written once, by whichever benchmark runs first,
// and all later ones share them.
Setting& setting() {
  static Setting s;
  return s;
}


// Each iteration adds a palette named "Added", which makes the store read all 500 files to find a
// free name. The wait loop drains the document queue and then runs the manual main loop, because
// the completion is posted to main.
void BM_AddWith500Palettes(benchmark::State& state) {
  setting();
  platform::testing::ScopedManualRunLoop loop;
  auto palette = paletteOf(64, "Added");
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::optional<fs::path> url;
    PalettesManager::shared().addPalette(palette, false, [&](std::optional<fs::path> made) {
      url = made;
      done = true;
    });
    while (!done) {
      DocumentQueue::shared().waitUntilAllOperationsAreFinished();
      loop.loop().runUntilIdle();
    }
    // Removing the added file while timing is paused keeps the folder at 500 palettes, so every
    // iteration stores under the plain name "Added" and does the same reads.
    state.PauseTiming();
    if (!url) state.SkipWithError("nothing added");
    else fs::remove(*url);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AddWith500Palettes)->Unit(benchmark::kMillisecond);

// Measures a full load: reading, unarchiving and sorting the 500 files, plus delivering the list
// on the main loop.
void BM_LoadOf500Palettes(benchmark::State& state) {
  setting();
  platform::testing::ScopedManualRunLoop loop;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::size_t count = 0;
    PalettesManager::shared().loadUserPalettes([&](std::vector<std::shared_ptr<vl::Palette>> palettes) {
      count = palettes.size();
      done = true;
    });
    while (!done) {
      DocumentQueue::shared().waitUntilAllOperationsAreFinished();
      loop.loop().runUntilIdle();
    }
    if (count < 500) state.SkipWithError("palettes missing");
  }
}
BENCHMARK(BM_LoadOf500Palettes)->Unit(benchmark::kMillisecond);

// The baseline lists the folder and reads every file's bytes on this thread, with no queue, no
// unarchiving and no sorting, to compare against the load. Each read is capped at 1 << 24 bytes
// (16 MiB).
void BM_ReadBytesOf500Palettes(benchmark::State& state) {
  setting();
  for (auto _ : state) {
    auto items = platform::FileManager::defaultManager().contentsOfDirectory(platform::Container::palettes(), false);
    std::size_t total = 0;
    for (const auto& item : *items) total += platform::FileManager::defaultManager().readFile(item, 1 << 24)->size();
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ReadBytesOf500Palettes)->Unit(benchmark::kMillisecond);

// Archives a 10000-colour palette on its own, the work the header says a save does on the caller's
// thread.
void BM_ArchiveOf10000Colours(benchmark::State& state) {
  auto palette = paletteOf(10000, "Large");
  for (auto _ : state) benchmark::DoNotOptimize(vl::NSerializer::archivedDataWithPalette(*palette));
}
BENCHMARK(BM_ArchiveOf10000Colours)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velto
