// The main thread's time for the browser's list updates: one cloud delivery of 5,000 entries with
// 100 animations (the frame budget is 16 ms), and a burst of 500 "NewDoc" announcements.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/documents_view_controller.h"
#include "documents/document_manager.h"
#include "platform/cloud_account.h"
#include "platform/log.h"
#include "platform/metadata_query.h"
#include "platform/notification_center.h"
#include "platform/testing/temp_folder.h"
#include "ui/animator.h"
#include "ui/navigation_controller.h"
#include "ui/qt_run_loop_driver.h"
#include "ui/testing/ui_fixture.h"
#include "ui/window.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

constexpr int kCloudEntries = 5000;
constexpr int kAnimationsPerDelivery = 100;  // half deletes, half adds
constexpr int kNewDocBurst = 500;

struct Screen {
  std::shared_ptr<DocumentsViewController> browser;
  std::shared_ptr<ui::NavigationController> navigation;
  std::unique_ptr<ui::Window> window;
};

platform::testing::TempFolder& home() {
  static platform::testing::TempFolder folder;
  return folder;
}

Screen makeScreen() {
  ::setenv("VELTO_HOME", home().path().c_str(), 1);
  ui::testing::ensureApplication();
  ui::QtRunLoopDriver::install();
  ui::Animator::setEnabledForTesting(false);
  // The documents do not exist: the failed thumbnail loads stay quiet.
  platform::log::setSink(platform::log::Stream::out, [](const platform::log::Line&) {});
  Screen screen;
  screen.browser = DocumentsViewController::create();
  screen.navigation = std::make_shared<ui::NavigationController>(screen.browser);
  screen.window = std::make_unique<ui::Window>();
  screen.window->resize(1024, 768);
  screen.window->setRootViewController(screen.navigation);
  screen.window->makeKeyAndVisible();
  ui::testing::drain();
  return screen;
}

void closeScreen(Screen& screen) {
  screen.window->setRootViewController(nullptr);
  ui::testing::drain();
  platform::log::setSink(platform::log::Stream::out, {});
}

DocumentEntryPtr makeEntry(int serial) {
  auto item = std::make_shared<platform::cloud::MetadataItem>();
  item->displayName = "Doc " + std::to_string(serial);
  item->fsName = item->displayName + ".vli";
  item->url = home().path() / "Cloud" / "Documents" / item->fsName;
  return DocumentEntry::create(item);
}

void BM_Browser_CloudDelivery5000Entries100Animations(benchmark::State& state) {
  Screen screen = makeScreen();
  int serial = 0;
  std::vector<DocumentEntryPtr> entries;
  for (; serial < kCloudEntries; ++serial) entries.push_back(makeEntry(serial));
  screen.browser->documentBrowserQueryResultsDidChange(entries, {DocumentBrowserAnimation::reload()});
  ui::testing::drain();

  const int pairs = kAnimationsPerDelivery / 2;
  const int stride = kCloudEntries / pairs;
  for (auto _ : state) {
    state.PauseTiming();
    // Every stride-th entry goes, and a new one takes the place after its neighbour.
    std::vector<DocumentBrowserAnimation> animations;
    std::vector<DocumentEntryPtr> next;
    next.reserve(entries.size());
    for (int i = 0; i < int(entries.size()); ++i) {
      if (i % stride == 0) {
        animations.push_back(DocumentBrowserAnimation::del(i));
        continue;
      }
      next.push_back(entries[std::size_t(i)]);
      if (i % stride == 1) {
        animations.push_back(DocumentBrowserAnimation::add(std::int64_t(next.size())));
        next.push_back(makeEntry(serial++));
      }
    }
    state.ResumeTiming();
    screen.browser->documentBrowserQueryResultsDidChange(next, animations);
    state.PauseTiming();
    ui::testing::drain();
    entries = std::move(next);
    state.ResumeTiming();
  }
  state.counters["entries"] = double(screen.browser->cloudDocuments().size());
  state.counters["animations"] = kAnimationsPerDelivery;
  closeScreen(screen);
}
BENCHMARK(BM_Browser_CloudDelivery5000Entries100Animations)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Browser_NewDocBurst500(benchmark::State& state) {
  Screen screen = makeScreen();
  auto& center = platform::NotificationCenter::defaultCenter();
  for (auto _ : state) {
    state.PauseTiming();
    screen.browser->localDocumentsDidLoad({});
    ui::testing::drain();
    state.ResumeTiming();
    for (int i = 0; i < kNewDocBurst; ++i) {
      center.post(kNewDocNotification, nullptr,
                  {{kUrlKey, home().path() / "Documents" / ("New " + std::to_string(i) + ".vli")}});
    }
    ui::testing::drain();
  }
  state.counters["documents"] = double(screen.browser->localDocuments().size());
  closeScreen(screen);
}
BENCHMARK(BM_Browser_NewDocBurst500)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace velto
