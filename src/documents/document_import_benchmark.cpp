// Picture imports as the document queue runs them: each benchmark iteration is one import
// operation plus the write it queues, timed from the moment it is queued until its completion.
// All other document work waits this long behind an incoming picture.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/testing/pictures.h"
#include "platform/log.h"
#include "platform/testing/manual_run_loop.h"
#include "platform/testing/temp_folder.h"
#include "platform/type_registry.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/image.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// Points VELTO_HOME at a temporary folder, installs the codecs and discards the out log stream.
// setting() builds this once, and its folder lasts until the process exits.
struct Setting {
  Setting() {
    setenv("VELTO_HOME", home.path().c_str(), 1);
    vl::installCodecs();
    platform::log::setSink(platform::log::Stream::out, [](const platform::log::Line&) {});
  }
  platform::testing::TempFolder home;
};

Setting& setting() {
  static Setting s;
  return s;
}

// Each iteration queues one import on the document queue. The import queues the write, and the
// completion arrives in a later operation still, so a single wait may return too early.
void importOnce(benchmark::State& state, const fs::path& file, std::optional<AnimatedImporter> importer) {
  platform::testing::ScopedManualRunLoop loop;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::optional<fs::path> made;
    DocumentQueue::shared().addOperation([&] {
      auto completion = [&](platform::Result<fs::path> url) {
        if (url) made = *url;
        done = true;
      };
      if (importer) DocumentManager::shared().importAnimatedImage(file, *importer, completion);
      else DocumentManager::shared().importImage(file, completion);
    });
    while (!done) DocumentQueue::shared().waitUntilAllOperationsAreFinished();
    // Outside the timing, main-queue work such as the new-document notification is run and the
    // made file is removed, so every iteration finds the same folder.
    state.PauseTiming();
    loop.loop().runUntilIdle();
    if (!made) state.SkipWithError("the import made no document");
    else fs::remove(*made);
    state.ResumeTiming();
  }
}

void BM_ImportAnimatedGif100Frames512(benchmark::State& state) {
  // Written once, on the first run: 100 frames of 0.1 each at 512 by 512.
  static const fs::path file = [] {
    setting();
    std::vector<double> durations(100, 0.1);
    return velto::testing::writeBytes(
        setting().home / "in" / "Animated.gif",
        velto::testing::animatedPictureData(platform::types::kGIF, durations, {512, 512}));
  }();
  importOnce(state, file, AnimatedImporter::gif);
}
// Real time is measured, because the work runs on the document queue's thread rather than the
// benchmark thread.
BENCHMARK(BM_ImportAnimatedGif100Frames512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportPng4096(benchmark::State& state) {
  static const fs::path file = [] {
    setting();
    return velto::testing::writeBytes(setting().home / "in" / "Large.png",
                                      *vl::encodePNGData(*velto::testing::blockPicture({4096, 4096}, 3)));
  }();
  // The PNG has a single frame, so importAnimatedImage finds it not animated and hands it to
  // importImage.
  importOnce(state, file, AnimatedImporter::png);
}
BENCHMARK(BM_ImportPng4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velto
