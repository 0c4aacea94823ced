// Logs delivered per second through the real entry point (real clock, real store, real HTTP
// client against the loopback server), the caller's enqueue latency while that load runs, and
// the cold start of Pulse::start with an empty store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "platform/user_defaults.h"
#include "pulse/channel/channel_group_default.h"
#include "pulse/context/device_tracker.h"
#include "pulse/pulse.h"
#include "pulse/storage/db_storage.h"
#include "pulse/storage/storage_benchmark_support.h"
#include "pulse/testing/fake_device_info_provider.h"
#include "pulse/testing/fake_reachability.h"
#include "pulse/testing/ingestion_server.h"
#include "pulse/testing/pulse_fixture.h"
#include "pulse/testing/test_services.h"

namespace tlm {
namespace {

using Clock = std::chrono::steady_clock;

// A fresh data root, fresh user defaults and the fake reachability around one started entry point.
struct Launch {
  explicit Launch(bool tmpfs, testing::IngestionServer* server) : root(tmpfs) {
    platform::UserDefaults::setForTesting(platform::UserDefaults::createInMemory());
    testing::resetTelemetrySingletons();
    DBStorage::resetForTesting();
    DeviceTracker::setSharedProviderForTesting(std::make_shared<testing::FakeDeviceInfoProvider>());
    testing::FakeReachability::install(std::make_shared<testing::FakeReachability>());
    if (server) Pulse::setLogUrl(server->url(""));
  }
  ~Launch() {
    testing::resetTelemetrySingletons();
    platform::UserDefaults::resetForTesting();
  }
  static std::shared_ptr<ChannelGroupDefault> group() {
    return std::dynamic_pointer_cast<ChannelGroupDefault>(Pulse::sharedInstance()->channelGroup());
  }
  bench::ScratchRoot root;
};

std::shared_ptr<AbstractLog> benchLog(int i) {
  auto log = std::make_shared<LogWithProperties>();
  log->type = "bench";
  log->properties = Properties{{"seq", std::to_string(i)}};
  return log;
}

// Enqueue on the caller's thread to receipt by the server; 500 logs (ten full batches) a round.
void BM_PulseLogsDelivered(benchmark::State& state) {
  const bool tmpfs = state.range(0) != 0;
  testing::IngestionServer server;
  Launch launch(tmpfs, &server);
  Pulse::start("0123abcd-4567-89ef-0123-456789abcdef", {testing::TestAnalytics::serviceClass()});
  const auto unit = testing::TestAnalytics::sharedInstance()->channelUnit();
  const auto group = Launch::group();
  constexpr int kRound = 500;
  std::vector<double> enqueueMicros;
  int seq = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRound; ++i) {
      const auto begin = Clock::now();
      unit->enqueueItem(benchLog(seq++), 1);
      enqueueMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    // Delivered once the store holds nothing but the start-service log waiting for its timer.
    for (;;) {
      std::uint64_t left = 0;
      group->logsDispatchQueue()->sync([&] { left = group->storage()->countLogs(); });
      if (left <= 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRound);
  std::sort(enqueueMicros.begin(), enqueueMicros.end());
  if (!enqueueMicros.empty()) {
    state.counters["enqueue_p99_us"] = enqueueMicros[enqueueMicros.size() * 99 / 100];
  }
  state.counters["requests"] = static_cast<double>(server.requestCount());
}
BENCHMARK(BM_PulseLogsDelivered)->Arg(0)->Arg(1)->ArgNames({"tmpfs"})->Unit(benchmark::kMillisecond)->UseRealTime();

// Pulse::start from a fresh process state with an empty store.
void BM_PulseColdStart(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto launch = std::make_unique<Launch>(true, nullptr);
    state.ResumeTiming();
    Pulse::start("0123abcd-4567-89ef-0123-456789abcdef",
                 {testing::TestCrashes::serviceClass(), testing::TestAnalytics::serviceClass()});
    Launch::group()->logsDispatchQueue()->sync([] {});
    state.PauseTiming();
    launch.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PulseColdStart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tlm
