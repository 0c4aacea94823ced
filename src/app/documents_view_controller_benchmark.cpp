// The main thread's CPU use while 40 visible cells wiggle in edit mode, painted offscreen by the
// real event loop for one second of wall time.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <ctime>

#include "app/documents_view_controller.h"
#include "platform/log.h"
#include "platform/testing/temp_folder.h"
#include "ui/animator.h"
#include "ui/navigation_controller.h"
#include "ui/qt_run_loop_driver.h"
#include "ui/testing/ui_fixture.h"
#include "ui/window.h"

namespace velto {
namespace {

constexpr int kDocuments = 40;
constexpr QSize kWindowSize{1980, 1500};  // 8 columns of 5 rows of cells
constexpr int kMeasuredMs = 1000;

double cpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void runEventLoop(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

void BM_Browser_40WigglingCellsMainThreadCpu(benchmark::State& state) {
  static platform::testing::TempFolder home;
  ::setenv("VELTO_HOME", home.path().c_str(), 1);
  ui::testing::ensureApplication();
  ui::QtRunLoopDriver::install();
  ui::Animator::setEnabledForTesting(true);
  // The documents do not exist: every cell keeps the placeholder, and the failed loads stay quiet.
  platform::log::setSink(platform::log::Stream::out, [](const platform::log::Line&) {});

  auto browser = DocumentsViewController::create();
  auto navigation = std::make_shared<ui::NavigationController>(browser);
  ui::Window window;
  window.resize(kWindowSize);
  window.setRootViewController(navigation);
  window.makeKeyAndVisible();
  ui::testing::drain();
  std::vector<std::shared_ptr<LocalDocument>> documents;
  for (int i = 0; i < kDocuments; ++i) {
    documents.push_back(std::make_shared<LocalDocument>(home.path() / ("Doc " + std::to_string(i) + ".vli")));
  }
  browser->localDocumentsDidLoad(documents);
  ui::testing::drain();
  browser->setEditing(true, false);

  runEventLoop(kMeasuredMs);  // every cell's poses are drawn once
  double cpu = 0;
  double processCpu = 0;
  double wall = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    runEventLoop(kMeasuredMs);
    cpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
    processCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
    wall += double(timer.nsecsElapsed()) / 1e9;
  }
  state.counters["visible_cells"] = double(browser->collectionView()->indexPathsForVisibleItems().size());
  state.counters["main_thread_cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
  // The painter hands large blends to its worker threads: the whole process's share too.
  state.counters["process_cpu_percent"] = wall > 0 ? 100.0 * processCpu / wall : 0;

  browser->setEditing(false, false);
  window.setRootViewController(nullptr);
  ui::testing::drain();
  platform::log::setSink(platform::log::Stream::out, {});
}
BENCHMARK(BM_Browser_40WigglingCellsMainThreadCpu)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace velto
