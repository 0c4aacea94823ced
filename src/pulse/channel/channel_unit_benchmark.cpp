// The caller's cost of enqueueing a log, against a bare hop onto a serial queue, and the drain
// time of a 10,000-log burst through the real store (on disk and on tmpfs).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/dispatch_queue.h"
#include "pulse/channel/channel_group_default.h"
#include "pulse/channel/channel_unit_default.h"
#include "pulse/context/device_tracker.h"
#include "pulse/storage/db_storage.h"
#include "pulse/storage/storage_benchmark_support.h"
#include "pulse/testing/accepting_ingestion.h"
#include "pulse/testing/fake_device_info_provider.h"

namespace tlm {
namespace {

using Clock = std::chrono::steady_clock;

// A store that keeps nothing: the enqueue benchmark measures the caller's thread only.
class NullStorage final : public Storage {
 public:
  bool saveLog(const std::shared_ptr<AbstractLog>&, const std::string&, Flags) override { return true; }
  std::uint64_t countLogs() override { return 0; }
  Logs deleteLogsWithGroupId(const std::string&) override { return {}; }
  void deleteLogsWithBatchId(const std::string&, const std::string&) override {}
  bool loadLogsWithGroupId(const std::string&, std::uint64_t, const std::vector<std::string>&,
                           const LoadCompletion&) override {
    return false;
  }
  void setMaxStorageSize(std::int64_t, const std::function<void(bool)>& completion) override {
    if (completion) completion(true);
  }
};

using testing::AcceptingIngestion;

// A session stamp, as the session tracker would do on the enqueuing thread.
class StampingDelegate final : public ChannelDelegate {
 public:
  void prepareLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>& log) override {
    log->sid = "6F2D3A63-3F2B-4B63-9C5E-0C4A6A1C7E11";
  }
  void didSucceedSendingLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>&) override {
    ++sent;
  }
  std::atomic<long> sent{0};
};

// A typical usage event: a type, a few properties; time and device come from the unit.
std::shared_ptr<LogWithProperties> eventLog() {
  auto log = std::make_shared<LogWithProperties>();
  log->type = "event";
  log->properties = Properties{{"tool", "pencil"}, {"document", "Untitled 3"}, {"size", "64x64"}};
  return log;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["mean_us"] = std::accumulate(micros.begin(), micros.end(), 0.0) / static_cast<double>(micros.size());
}

void BM_EnqueueItem(benchmark::State& state) {
  bench::ScratchRoot root(true);
  DeviceTracker::setSharedProviderForTesting(std::make_shared<testing::FakeDeviceInfoProvider>());
  registerModelClasses();
  auto queue = platform::DispatchQueue::createSerial("bench-logs");
  auto unit = std::make_shared<ChannelUnitDefault>(std::make_shared<AcceptingIngestion>(),
                                                   std::make_shared<NullStorage>(),
                                                   std::make_shared<ChannelUnitConfiguration>("Analytics"), queue);
  auto delegate = std::make_shared<StampingDelegate>();
  unit->addDelegate(delegate);
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    auto log = eventLog();
    const auto start = Clock::now();
    unit->enqueueItem(std::move(log), 1);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  queue->sync([] {});
  reportPercentiles(state, micros);
  DeviceTracker::resetSharedInstance();
  DeviceTracker::setSharedProviderForTesting(nullptr);
}
BENCHMARK(BM_EnqueueItem);

void BM_BareAsyncOfALog(benchmark::State& state) {
  auto queue = platform::DispatchQueue::createSerial("bench-bare");
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    auto log = eventLog();
    const auto start = Clock::now();
    queue->async([log = std::move(log)] { benchmark::DoNotOptimize(log.get()); });
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  queue->sync([] {});
  reportPercentiles(state, micros);
}
BENCHMARK(BM_BareAsyncOfALog);

long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Enqueue 10,000 logs and wait until every one was sent and deleted from the store.
void BM_Burst10000(benchmark::State& state) {
  constexpr int kLogs = 10'000;
  bench::ScratchRoot root(state.range(0) != 0);
  DeviceTracker::setSharedProviderForTesting(std::make_shared<testing::FakeDeviceInfoProvider>());
  registerModelClasses();
  for (auto _ : state) {
    DBStorage::resetForTesting();
    auto group = ChannelGroupDefault::create(std::make_shared<AcceptingIngestion>());
    auto delegate = std::make_shared<StampingDelegate>();
    group->addDelegate(delegate);
    auto unit = group->addChannelUnitWithConfiguration(std::make_shared<ChannelUnitConfiguration>("Burst"));
    for (int i = 0; i < kLogs; ++i) unit->enqueueItem(eventLog(), 1);
    while (delegate->sent.load() < kLogs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    group->logsDispatchQueue()->sync([] {});
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peakRssKiB()) / 1024.0;
  DeviceTracker::resetSharedInstance();
  DeviceTracker::setSharedProviderForTesting(nullptr);
}
BENCHMARK(BM_Burst10000)->Arg(1)->Arg(0)->ArgName("tmpfs")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tlm
