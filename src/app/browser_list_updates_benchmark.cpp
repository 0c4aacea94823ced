// The main thread's time for the browser's list updates: one cloud delivery of 5,000 entries with
// 100 animations (the frame budget is 16 ms), a burst of 500 "NewDoc" announcements, and a local
// folder of 1,000 real documents listed and then changed by another program ("created_ms": the
// creation of the browser and its window and the window's show, one call before the main loop runs;
// "listed_main_held_ms": the longest turn of the main loop from then until the list and its
// pictures are shown; "followed_main_held_ms" from each outside change until the list shows it;
// "…_main_turn_cpu_ms" the most processor time of one such turn; "listed_ms", "followed_ms" the
// times until then, the latter the mean of the changes, the
// watcher's coalescing included).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>

#include "app/documents_view_controller.h"
#include "app/testing/main_turn_probe.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "tessellum/core/canvas.h"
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

// The browser in a shown window, its main loop not yet run.
Screen createScreen(const fs::path& root) {
  ::setenv("VELTO_HOME", root.c_str(), 1);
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
  return screen;
}

Screen makeScreen(const fs::path& root = home().path()) {
  Screen screen = createScreen(root);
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
  // The announced files are on the disk, as the program's own are: the folder's watching holds
  // them from the listing and has nothing to add.
  const fs::path root = home().path() / "Burst";
  std::vector<fs::path> urls;
  fs::create_directories(root / "Documents");
  for (int i = 0; i < kNewDocBurst; ++i) {
    urls.push_back(root / "Documents" / ("New " + std::to_string(i) + ".vli"));
    std::ofstream(urls.back()) << "doc";
  }
  Screen screen = makeScreen(root);
  auto& center = platform::NotificationCenter::defaultCenter();
  for (auto _ : state) {
    state.PauseTiming();
    DocumentQueue::shared().waitUntilAllOperationsAreFinished();
    ui::testing::drain();
    screen.browser->localDocumentsDidLoad({});
    ui::testing::drain();
    state.ResumeTiming();
    for (const auto& url : urls) center.post(kNewDocNotification, nullptr, {{kUrlKey, url}});
    ui::testing::drain();
  }
  state.counters["documents"] = double(screen.browser->localDocuments().size());
  closeScreen(screen);
}
BENCHMARK(BM_Browser_NewDocBurst500)->Unit(benchmark::kMillisecond)->Iterations(5);

using testing::MainTurnProbe;

// Runs the main loop until `done` holds.
void spinUntil(const std::function<bool()>& done) {
  while (!done()) ui::testing::drain();
}

void BM_Browser_LocalFolder1000ListedAndFollowed(benchmark::State& state) {
  constexpr int kDocuments = 1000;
  constexpr int kBulk = 100;
  const fs::path folder = home().path() / "Local1000";
  ::setenv("VELTO_HOME", folder.c_str(), 1);
  ui::testing::ensureApplication();
  const fs::path documents = folder / "Documents";
  fs::create_directories(documents);
  const fs::path outside = folder / "outside.vli";
  // One small document, copied under 1,000 names made in a shuffled order.
  DocumentManager::shared().createImageDocument(
      "Source", [] { return vl::Canvas::initWithSize({16, 16}, {200, 40, 40, 255}); }, {});
  DocumentQueue::shared().waitUntilAllOperationsAreFinished();
  fs::rename(documents / "Source.vli", outside);
  std::vector<int> serials(kDocuments);
  for (int i = 0; i < kDocuments; ++i) serials[std::size_t(i)] = i;
  std::shuffle(serials.begin(), serials.end(), std::mt19937(7));
  for (int serial : serials) {
    fs::copy_file(outside, documents / ("Doc " + std::to_string(10000 + serial) + ".vli"));
  }
  double createdMs = 0;
  double listedMs = 0;
  double followedMs = 0;
  double listedHeld = 0;
  double held = 0;
  double listedCpu = 0;
  double cpu = 0;
  for (auto _ : state) {
    Screen screen;
    {
      // The window's and the browser's creation is one call, timed apart; the listing's turns
      // follow it.
      QElapsedTimer creation;
      creation.start();
      screen = createScreen(folder);
      createdMs = std::max(createdMs, double(creation.nsecsElapsed()) / 1e6);
      MainTurnProbe probe;
      auto& thumbnails = screen.browser->thumbnailManager();
      spinUntil([&] {
        return screen.browser->localDocuments().size() == std::size_t(kDocuments) &&
               thumbnails.queue()->operationCount() == 0;
      });
      listedMs = probe.elapsedMs();
      listedHeld = std::max(listedHeld, probe.longestMs());
      listedCpu = std::max(listedCpu, probe.longestCpuMs());
    }
    const auto count = [&] { return screen.browser->localDocuments().size(); };
    const std::function<void()> changes[] = {
        [&] { fs::copy_file(outside, documents / "Added.vli"); },
        [&] { fs::rename(documents / "Added.vli", documents / "A renamed.vli"); },
        [&] { fs::remove(documents / "A renamed.vli"); },
        [&] {
          for (int i = 0; i < kBulk; ++i) fs::copy_file(outside, documents / ("Bulk " + std::to_string(i) + ".vli"));
        },
        [&] {
          for (int i = 0; i < kBulk; ++i) fs::remove(documents / ("Bulk " + std::to_string(i) + ".vli"));
        },
    };
    const std::size_t expected[] = {kDocuments + 1, kDocuments + 1, kDocuments, kDocuments + kBulk, kDocuments};
    const fs::path expectedFirst[] = {documents / "Added.vli", documents / "A renamed.vli", {}, {}, {}};
    double total = 0;
    for (std::size_t i = 0; i < std::size(changes); ++i) {
      MainTurnProbe probe;
      changes[i]();
      spinUntil([&] {
        return count() == expected[i] &&
               (expectedFirst[i].empty() || screen.browser->localDocuments().front()->url() == expectedFirst[i]) &&
               screen.browser->thumbnailManager().queue()->operationCount() == 0;
      });
      total += probe.elapsedMs();
      held = std::max(held, probe.longestMs());
      cpu = std::max(cpu, probe.longestCpuMs());
    }
    followedMs = total / double(std::size(changes));
    closeScreen(screen);
    screen.browser.reset();
    screen.navigation.reset();
    screen.window.reset();
    ui::testing::drain();
  }
  state.counters["documents"] = kDocuments;
  state.counters["created_ms"] = createdMs;
  state.counters["listed_ms"] = listedMs;
  state.counters["followed_ms"] = followedMs;
  state.counters["listed_main_held_ms"] = listedHeld;
  state.counters["followed_main_held_ms"] = held;
  state.counters["listed_main_turn_cpu_ms"] = listedCpu;
  state.counters["followed_main_turn_cpu_ms"] = cpu;
  ::setenv("VELTO_HOME", home().path().c_str(), 1);
}
BENCHMARK(BM_Browser_LocalFolder1000ListedAndFollowed)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace velto
