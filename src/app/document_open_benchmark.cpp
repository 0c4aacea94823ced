// Opening a document from the browser, and the clipboard import's work on the main thread.
//
// BM_Open_*: a 2048² image of 8 layers and a 64-frame 256² animation, as written by the document
// manager. "read_ms" is the open until the document's load starts (the read and the unarchive on
// the document's file queue, and the hops around it), "load_ms" the load itself (on main),
// "make_editor_ms" the editor's creation by the browser (on main), "click_to_editor_ms" the
// browser's open of the file until the editor is handed to the presentation, "click_to_shown_ms"
// until the presentation's transition ended and the canvas tiles in sight are drawn,
// "main_held_ms" the longest single turn of the main loop over that span, the worst of the
// iterations (what the open holds the main thread for at once; on a loaded machine it includes
// the time the thread waited for a processor), "main_turn_cpu_ms" the most processor time the main
// thread spent in one turn (the worst of the iterations; the load does not change it).
// BM_PasteboardImport_*: the main thread's time in importFromPasteboard until its create is queued
// (the GIF's frames and the PNG are decoded on main), with a 100-frame 512² animated GIF and with a
// 4096² PNG on the clipboard. The queued create is cancelled unrun.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "app/documents_view_controller.h"
#include "app/testing/main_turn_probe.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/testing/pictures.h"
#include "documents/velto_document.h"
#include "editor/canvas_view.h"
#include "editor/canvas_view_controller.h"
#include "editor/project_view_controller.h"
#include "platform/container.h"
#include "platform/log.h"
#include "platform/pasteboard.h"
#include "platform/testing/temp_folder.h"
#include "platform/type_registry.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/cel.h"
#include "ui/navigation_controller.h"
#include "ui/qt_run_loop_driver.h"
#include "ui/testing/ui_fixture.h"
#include "ui/window.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

void setUpProcess() {
  static platform::testing::TempFolder home;
  static bool done = false;
  if (done) return;
  done = true;
  ::setenv("VELTO_HOME", home.path().c_str(), 1);
  ui::testing::ensureApplication();
  ui::QtRunLoopDriver::install();
  vl::installCodecs();
  platform::log::setSink(platform::log::Stream::out, [](const platform::log::Line&) {});
}

// Runs the event loop until `done` holds.
template <typename Condition>
void spinUntil(Condition done) {
  while (!done()) ui::testing::drain();
}

fs::path writeDocument(const std::string& name, bool animation) {
  std::optional<fs::path> made;
  DocumentQueue::shared().addOperation([&made, name, animation] {
    auto& manager = DocumentManager::shared();
    auto completion = [&made](std::optional<fs::path> url) { made = url; };
    if (animation) {
      manager.createAnimationDocument(
          name,
          [] {
            std::vector<std::shared_ptr<vl::Cel>> frames;
            for (int i = 0; i < 64; ++i) {
              auto picture = velto::testing::blockPicture({256, 256}, i);
              frames.push_back(vl::Cel::initWithCanvas(vl::Canvas::initWithBitmapImage(*picture), 0.1));
            }
            return vl::Animation::initWithFrames(frames);
          },
          completion);
    } else {
      manager.createImageDocument(
          name,
          [] {
            auto canvas = vl::Canvas::initWithBitmapImage(*velto::testing::blockPicture({2048, 2048}, 3));
            for (int i = 1; i < 8; ++i) canvas->duplicateLayerAtIndex(0);
            return canvas;
          },
          completion);
    }
  });
  DocumentQueue::shared().waitUntilAllOperationsAreFinished();
  return made.value_or(fs::path());
}

// A document that notes when its load starts and how long it takes.
class TimedDocument final : public VeltoDocument {
 public:
  using VeltoDocument::VeltoDocument;
  qint64 loadStartNs = 0;
  qint64 loadNs = 0;
  const QElapsedTimer* clock = nullptr;

 protected:
  bool load(const platform::DocumentContents& contents, const std::string& typeName, platform::Error* error) override {
    loadStartNs = clock->nsecsElapsed();
    const bool loaded = VeltoDocument::load(contents, typeName, error);
    loadNs = clock->nsecsElapsed() - loadStartNs;
    return loaded;
  }
};

void openBenchmark(benchmark::State& state, bool animation) {
  setUpProcess();
  const fs::path file = writeDocument(animation ? "Walk" : "Large", animation);
  auto browser = DocumentsViewController::create();
  auto navigation = std::make_shared<ui::NavigationController>(browser);
  ui::Window window;
  window.resize(1024, 768);
  window.setRootViewController(navigation);
  window.makeKeyAndVisible();
  ui::testing::drain();

  double read = 0;
  double load = 0;
  double makeEditor = 0;
  double click = 0;
  double shownMs = 0;
  double mainHeld = 0;
  double mainTurnCpu = 0;
  browser->setEditorFactoryForTesting([&makeEditor](std::shared_ptr<VeltoDocument> document,
                                                    std::weak_ptr<ProjectViewControllerDelegate> delegate) {
    QElapsedTimer timer;
    timer.start();
    auto editor = ProjectViewController::create(std::move(document), std::move(delegate));
    makeEditor += double(timer.nsecsElapsed()) / 1e6;
    return editor;
  });
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    auto document = std::make_shared<TimedDocument>(file);
    document->clock = &timer;
    bool opened = false;
    document->open([&](bool) { opened = true; });
    spinUntil([&] { return opened; });
    read += double(document->loadStartNs) / 1e6;
    load += double(document->loadNs) / 1e6;
    document->close(nullptr);
    ui::testing::drain();

    velto::testing::MainTurnProbe probe;
    browser->openDocument(file);
    spinUntil([&] { return browser->presentedEditor() != nullptr; });
    click += probe.elapsedMs();
    // Shown: the presentation's transition ended and every tile of the canvas in sight landed.
    auto editor = browser->presentedEditor();
    CanvasView* canvasView = editor->canvasViewController().canvasView();
    spinUntil([&] { return editor->hasAppeared() && canvasView->pendingTileCount() == 0; });
    ui::testing::drain();
    probe.stop();
    shownMs += probe.elapsedMs();
    mainHeld = std::max(mainHeld, probe.longestMs());
    mainTurnCpu = std::max(mainTurnCpu, probe.longestCpuMs());
    auto shown = editor->document();
    editor.reset();
    browser->dismiss(false);
    shown->close(nullptr);
    ui::testing::drain();
    spinUntil([&] { return browser->presentedViewController() == nullptr; });
  }
  const double n = double(state.iterations());
  state.counters["read_ms"] = read / n;
  state.counters["load_ms"] = load / n;
  state.counters["make_editor_ms"] = makeEditor / n;
  state.counters["click_to_editor_ms"] = click / n;
  state.counters["click_to_shown_ms"] = shownMs / n;
  state.counters["main_held_ms"] = mainHeld;
  state.counters["main_turn_cpu_ms"] = mainTurnCpu;
  window.setRootViewController(nullptr);
  ui::testing::drain();
}

void BM_Open_Image2048With8Layers(benchmark::State& state) { openBenchmark(state, false); }
void BM_Open_Animation64FramesOf256(benchmark::State& state) { openBenchmark(state, true); }
BENCHMARK(BM_Open_Image2048With8Layers)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Open_Animation64FramesOf256)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void pasteboardBenchmark(benchmark::State& state, const std::vector<platform::PasteboardItem>& items) {
  setUpProcess();
  auto browser = DocumentsViewController::create();
  platform::Pasteboard::general()->setItems(items);
  auto& queue = DocumentQueue::shared();
  for (auto _ : state) {
    queue.setSuspended(true);
    browser->importFromPasteboard();
    state.PauseTiming();
    if (queue.operationCount() != 1) state.SkipWithError("nothing was queued");
    queue.cancelAllOperations();
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    state.ResumeTiming();
  }
  platform::Pasteboard::general()->setItems({});
}

void BM_PasteboardImport_AnimatedGIF100FramesOf512(benchmark::State& state) {
  setUpProcess();
  const std::vector<double> durations(100, 0.05);
  const platform::Data gif = velto::testing::animatedPictureData(platform::types::kGIF, durations, {512, 512});
  pasteboardBenchmark(state, {{{platform::types::kGIF, gif}}});
}
void BM_PasteboardImport_PNG4096(benchmark::State& state) {
  setUpProcess();
  const platform::Data png = velto::testing::stillPictureData(platform::types::kPNG, {4096, 4096}, 5);
  pasteboardBenchmark(state, {{{platform::types::kPNG, png}}});
}
BENCHMARK(BM_PasteboardImport_AnimatedGIF100FramesOf512)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PasteboardImport_PNG4096)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace velto
