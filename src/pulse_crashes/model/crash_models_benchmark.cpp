// An Apple error log of 20 threads of 30 frames and 100 binaries: its JSON text (the send path)
// and its keyed archive written and read back (the store path).
#include <benchmark/benchmark.h>

#include "pulse/model/abstract_log.h"
#include "pulse/util/utility.h"
#include "pulse_crashes/model/crash_test_support.h"

namespace tlm {
namespace {

void BM_AppleErrorLogJson(benchmark::State& state) {
  registerCrashModelClasses();
  auto log = testing::fullAppleErrorLog(20, 30, 100);
  LogContainer container("batch", {log});
  for (auto _ : state) {
    auto text = container.serializeLog();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_AppleErrorLogJson)->Unit(benchmark::kMillisecond);

void BM_AppleErrorLogArchiveRoundTrip(benchmark::State& state) {
  registerCrashModelClasses();
  std::shared_ptr<const platform::archive::Archivable> log = testing::fullAppleErrorLog(20, 30, 100);
  for (auto _ : state) {
    auto bytes = Utility::archiveKeyedData(log);
    auto restored = Utility::unarchiveKeyedData(bytes);
    benchmark::DoNotOptimize(restored);
  }
}
BENCHMARK(BM_AppleErrorLogArchiveRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tlm
