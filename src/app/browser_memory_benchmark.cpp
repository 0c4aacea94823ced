// The browser's resident memory while a person scrolls through 1,000 small documents (16 x 16, the
// same file under 1,000 names) in a 1280 x 800 window, a screen at a time, each screen's pictures
// loaded before the next: "rss_start_mb" with the first screen shown, "rss_bottom_mb" at the end
// of the list, "rss_back_mb" back at the top; "cache_mb" the pictures the thumbnail cache holds at
// the end (bound: ThumbnailManager::kCacheByteLimit), "cache_limit_mb" that bound; "screens" the
// screens scrolled each way. Resident memory comes from /proc/self/statm.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app/documents_view_controller.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "platform/log.h"
#include "platform/testing/temp_folder.h"
#include "tessellum/core/canvas.h"
#include "ui/navigation_controller.h"
#include "ui/qt_run_loop_driver.h"
#include "ui/testing/ui_fixture.h"
#include "ui/window.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

constexpr int kDocuments = 1000;
constexpr QSize kWindowSize{1280, 800};

double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_Browser_Scroll1000DocumentsResidentMemory(benchmark::State& state) {
  static platform::testing::TempFolder home;
  ::setenv("VELTO_HOME", home.path().c_str(), 1);
  ui::testing::ensureApplication();
  ui::QtRunLoopDriver::install();
  platform::log::setSink(platform::log::Stream::out, [](const platform::log::Line&) {});
  const fs::path documents = home.path() / "Documents";
  fs::create_directories(documents);
  const fs::path source = home.path() / "source.vli";
  if (!fs::exists(source)) {
    DocumentManager::shared().createImageDocument(
        "Source", [] { return vl::Canvas::initWithSize({16, 16}, {40, 160, 90, 255}); }, {});
    DocumentQueue::shared().waitUntilAllOperationsAreFinished();
    fs::rename(documents / "Source.vli", source);
    for (int i = 0; i < kDocuments; ++i) fs::copy_file(source, documents / ("Doc " + std::to_string(i) + ".vli"));
  }

  double start = 0, bottom = 0, back = 0, cache = 0;
  int screens = 0;
  for (auto _ : state) {
    auto browser = DocumentsViewController::create();
    auto navigation = std::make_shared<ui::NavigationController>(browser);
    auto window = std::make_unique<ui::Window>();
    window->resize(kWindowSize);
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    // A screen is shown once its pictures are: the thumbnail queue has run dry and its results
    // reached the cells.
    const auto settle = [&] {
      for (int round = 0; round < 3; ++round) {
        DocumentQueue::shared().waitUntilAllOperationsAreFinished();
        if (auto queue = browser->thumbnailManager().queue()) queue->waitUntilAllOperationsAreFinished();
        ui::testing::drain();
      }
    };
    while (browser->localDocuments().size() < std::size_t(kDocuments)) settle();
    settle();
    ui::CollectionView* view = browser->collectionView();
    start = residentMegabytes();
    const int page = view->viewport()->height();
    screens = 0;
    for (int y = 0; y < view->contentSize().height(); y += page, ++screens) {
      view->setContentOffset({0, y});
      settle();
    }
    bottom = residentMegabytes();
    for (int y = view->contentOffset().y(); y > 0; y -= page) {
      view->setContentOffset({0, y - page});
      settle();
    }
    back = residentMegabytes();
    cache = double(browser->thumbnailManager().cache().totalCost()) / (1024.0 * 1024.0);
    window->setRootViewController(nullptr);
    ui::testing::drain();
  }
  state.counters["documents"] = kDocuments;
  state.counters["screens"] = screens;
  state.counters["rss_start_mb"] = start;
  state.counters["rss_bottom_mb"] = bottom;
  state.counters["rss_back_mb"] = back;
  state.counters["cache_mb"] = cache;
  state.counters["cache_limit_mb"] = double(ThumbnailManager::kCacheByteLimit) / (1024.0 * 1024.0);
  platform::log::setSink(platform::log::Stream::out, {});
}
BENCHMARK(BM_Browser_Scroll1000DocumentsResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace velto
