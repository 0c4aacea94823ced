// device() is called for every enqueued log, so on a current snapshot it must stay a lock and a
// pointer copy; setSessionId archives the whole history and rewrites the defaults file.
#include <stdlib.h>

#include <filesystem>

#include <benchmark/benchmark.h>

#include "platform/user_defaults.h"
#include "pulse/context/device_tracker.h"
#include "pulse/context/session_context.h"
#include "pulse/testing/fake_device_info_provider.h"

namespace {

// A defaults file in a fresh temporary folder, installed as the standard store for the scope.
class TemporaryDefaults {
 public:
  TemporaryDefaults() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velto-bench-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    platform::UserDefaults::setForTesting(platform::UserDefaults::createFileBacked(folder_ / "defaults.json"));
  }
  ~TemporaryDefaults() {
    platform::UserDefaults::resetForTesting();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::filesystem::path folder_;
};

void BM_DeviceOnCurrentSnapshot(benchmark::State& state) {
  TemporaryDefaults defaults;
  auto tracker = std::make_shared<tlm::DeviceTracker>(std::make_shared<tlm::testing::FakeDeviceInfoProvider>());
  for (auto _ : state) benchmark::DoNotOptimize(tracker->device());
  tlm::DeviceTracker::resetSharedInstance();
}
BENCHMARK(BM_DeviceOnCurrentSnapshot);

void BM_SetSessionIdWith100Entries(benchmark::State& state) {
  TemporaryDefaults defaults;
  {
    std::vector<std::shared_ptr<tlm::SessionHistoryInfo>> entries;
    for (int i = 0; i < 100; ++i) {
      entries.push_back(std::make_shared<tlm::SessionHistoryInfo>(
          platform::WallTime(std::chrono::seconds(1'700'000'000 + i)), "0f8fad5b-d9cb-469f-a165-70867728950e"));
    }
    tlm::history::store(entries, tlm::SessionContext::kSessionIdHistoryKey);
  }
  tlm::SessionContext context;
  for (auto _ : state) context.setSessionId("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  state.counters["entries"] = static_cast<double>(context.sessionHistory().size());
}
BENCHMARK(BM_SetSessionIdWith100Entries);

}  // namespace
