// Picking a 12-megapixel photo in the image background editor: the read and decode on the worker,
// and the main-thread step that sets the image and repaints the sheet's preview.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "backgrounds/background_editors.h"
#include "backgrounds/background_views.h"
#include "backgrounds/backgrounds_popover_view_model.h"
#include "documents/testing/pictures.h"
#include "platform/dispatch_semaphore.h"
#include "platform/testing/manual_run_loop.h"
#include "platform/type_registry.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The process's one offscreen application (the benchmarks of this binary share it).
QApplication& app() {
  if (QApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "backgrounds_benchmark";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);  // lives until the process ends
  }
  return *static_cast<QApplication*>(QApplication::instance());
}

// A 4000 x 3000 picture of the type, written once.
fs::path photo(const char* typeIdentifier, const char* name) {
  const fs::path path = fs::temp_directory_path() / "velto-backgrounds-benchmark" / name;
  if (!fs::exists(path)) velto::testing::writeBytes(path, velto::testing::stillPictureData(typeIdentifier, {4000, 3000}));
  return path;
}

// Counters: "worker_ms" is the read and decode until the result is ready; "main_ms" the main
// thread's apply (setting the image, the sheet's change callback repainting a 96-point preview).
void BM_PickPhoto(benchmark::State& state, const char* typeIdentifier, const char* name) {
  app();
  platform::testing::ScopedManualRunLoop runLoop;
  const fs::path file = photo(typeIdentifier, name);
  auto background = vl::ImageBackground::init();
  ImageBackgroundView editor(std::make_shared<BackgroundsPopoverViewModel>(), background, true);
  BackgroundUIView preview;
  preview.resize(96, 96);
  editor.onChange = [&] {
    BackgroundView::update(preview, background);
    preview.grab();
  };
  platform::DispatchSemaphore done;
  Clock::time_point finished;
  std::function<void()> apply;
  ImageBackgroundView::setLoadHookForTesting([&](const fs::path&, std::function<void()> result) {
    finished = Clock::now();
    apply = std::move(result);
    done.signal();
  });
  double workerMs = 0, mainMs = 0, longestMainMs = 0;
  for (auto _ : state) {
    background->setImage(nullptr);
    const auto start = Clock::now();
    editor.loadImage(file);
    done.wait();
    workerMs += std::chrono::duration<double, std::milli>(finished - start).count();
    if (!apply) {
      state.SkipWithError("the photo did not decode");
      break;
    }
    apply();
    const auto mainStart = Clock::now();
    while (runLoop->runOnce()) {
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - mainStart).count();
    mainMs += ms;
    longestMainMs = std::max(longestMainMs, ms);
  }
  ImageBackgroundView::setLoadHookForTesting({});
  state.counters["worker_ms"] = workerMs / double(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["main_ms"] = mainMs / double(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["longest_main_ms"] = longestMainMs;
}

BENCHMARK_CAPTURE(BM_PickPhoto, jpeg_12mp, platform::types::kJPEG, "photo.jpg")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_PickPhoto, heic_12mp, platform::types::kHEIC, "photo.heic")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velto
