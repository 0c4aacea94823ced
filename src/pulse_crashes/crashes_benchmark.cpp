// The crash service at launch: the pickup of the last run's report on the main thread (the
// pending-report check alone, then the check and handleLatestCrashReport with a pending report of
// 64 KiB), and the processing of 10 stored reports on the processing thread (decode, format,
// enqueue), with the time until every log is stored and its report file gone.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "crash_reporter/reporter.h"
#include "crash_reporter/testing/report_fixtures.h"
#include "platform/application.h"
#include "platform/dispatch_queue.h"
#include "pulse/channel/channel_group_default.h"
#include "pulse/context/device_tracker.h"
#include "pulse/model/object.h"
#include "pulse/storage/db_storage.h"
#include "pulse/storage/storage_benchmark_support.h"
#include "pulse/testing/accepting_ingestion.h"
#include "pulse/testing/fake_device_info_provider.h"
#include "pulse/util/utility.h"
#include "pulse_crashes/buffer/crashes_log_buffer.h"
#include "pulse_crashes/crashes.h"
#include "pulse_crashes/crashes_util.h"

namespace tlm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testing::AcceptingIngestion;

// A report file of at least `size` bytes: threads of 30 symbolicated frames and 60 images.
platform::Data reportOfAtLeast(std::size_t size) {
  for (int threads = 64;; threads += 16) {
    std::string text = R"(report_info { user_requested: false uuid: "\x01\x23\x45\x67\x89\xab\xcd\xef\xfe\xdc\xba\x98\x76\x54\x32\x10" }
system_info { operating_system: IPHONE_OS os_version: "6.1" architecture: ARCHITECTURE_UNKNOWN timestamp: 1765500000 }
machine_info { model: "x86_64" processor { encoding: TYPE_ENCODING_MACH type: 16777223 subtype: 3 } processor_count: 4 logical_processor_count: 8 }
application_info { identifier: "com.velto.editor" version: "1" }
process_info { process_name: "velto" process_id: 4242 process_path: "/opt/velto/bin/velto" parent_process_id: 1 native: true }
signal { name: "SIGSEGV" code: "SEGV_MAPERR" address: 16 }
)";
    for (int t = 0; t < threads; ++t) {
      text += fmt::format("threads {{ thread_number: {} crashed: {}\n", t, t == 0 ? "true" : "false");
      for (int f = 0; f < 30; ++f) {
        const std::uint64_t pc = 0x10000000ULL + (static_cast<std::uint64_t>((t * 30 + f) % 60) << 20) + 0x100 + f;
        text += fmt::format("  frames {{ pc: {} symbol {{ name: \"_f{}\" start_address: {} }} }}\n", pc, f, pc - f);
      }
      text += "  registers { name: \"rip\" value: 268435712 }\n}\n";
    }
    for (int i = 0; i < 60; ++i) {
      text += fmt::format(
          "binary_images {{ size: 1048576 base_address: {} name: \"{}\" code_type {{ encoding: TYPE_ENCODING_MACH "
          "type: 16777223 subtype: 3 }} }}\n",
          0x10000000ULL + (static_cast<std::uint64_t>(i) << 20),
          i == 0 ? std::string("/opt/velto/bin/velto") : fmt::format("/usr/lib/lib{}.so", i));
    }
    auto bytes = crash::testing::encodeReportText(text);
    if (bytes.empty() || bytes.size() >= size) return bytes;
  }
}

const platform::Data& report64KiB() {
  static const platform::Data bytes = reportOfAtLeast(64 * 1024);
  return bytes;
}

void writeFile(const fs::path& path, const platform::Data& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

// A data root of its own and a crash service started on a channel group of the real store whose
// sends all succeed. The debugger check answers YES, so nothing is installed in this process
// (the reporter is still made and its pending report read); the application is in the
// background, so the delayed processing block stands aside and the benchmark runs processing.
class StartedService {
 public:
  explicit StartedService(bool tmpfs = false) : root_(tmpfs) {
    registerModelClasses();
    DeviceTracker::setSharedProviderForTesting(std::make_shared<testing::FakeDeviceInfoProvider>());
    platform::Application::setDebuggerAttachedForTesting(true);
    platform::Application::shared().setState(platform::ApplicationState::Background);
  }
  ~StartedService() {
    if (group_) group_->logsDispatchQueue()->sync([] {});
    Crashes::resetSharedInstance();
    crashes_buffer::resetForTesting();
    group_.reset();
    DBStorage::resetForTesting();
    DeviceTracker::resetSharedInstance();
    DeviceTracker::setSharedProviderForTesting(nullptr);
    platform::Application::shared().resetForTesting();
  }
  // The next launch: a new service on a new group; the files and the store stay.
  std::shared_ptr<Crashes> launch() {
    if (group_) group_->logsDispatchQueue()->sync([] {});
    Crashes::resetSharedInstance();
    crashes_buffer::resetForTesting();
    group_ = ChannelGroupDefault::create(std::make_shared<AcceptingIngestion>());
    auto crashes = Crashes::sharedInstance();
    crashes->startWithChannelGroup(group_, std::string("bench-secret"), std::nullopt, true);
    return crashes;
  }
  bool ok() const { return root_.ok(); }
  const std::shared_ptr<ChannelGroupDefault>& group() const { return group_; }
  static fs::path crashesFolder() { return Utility::pulseDirectoryURL() / CrashesUtil::kCrashesDir; }
  static std::size_t storedReports() {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(crashesFolder(), error)) count += entry.is_regular_file() ? 1 : 0;
    return count;
  }

 private:
  bench::ScratchRoot root_;
  std::shared_ptr<ChannelGroupDefault> group_;
};

// pending 0: no pending report (the check alone); 1: a pending report of 64 KiB is decoded, copied
// into "crashes/" (an atomic, synced write) and purged. tmpfs 1: the data root on /dev/shm.
void BM_PickupAtLaunch(benchmark::State& state) {
  StartedService service(state.range(1) != 0);
  const auto& bytes = report64KiB();
  if (!service.ok() || bytes.empty()) {
    state.SkipWithError("no data root or no report");
    return;
  }
  const auto crashes = service.launch();
  const auto reporter = crashes->crashReporter();
  if (!reporter) {
    state.SkipWithError("no reporter");
    return;
  }
  const bool pending = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove_all(StartedService::crashesFolder(), ignored);
    if (pending) writeFile(reporter->crashReportPath(), bytes);
    state.ResumeTiming();
    if (reporter->hasPendingCrashReport()) crashes->handleLatestCrashReport();
  }
  if (pending && StartedService::storedReports() != 1) state.SkipWithError("the report was not stored");
  state.counters["report_bytes"] = pending ? static_cast<double>(bytes.size()) : 0.0;
}
BENCHMARK(BM_PickupAtLaunch)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"pending", "tmpfs"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Ten stored reports of 64 KiB, processed as one launch does; the time runs until every log is
// stored and every file gone. "processing_ms": the processing thread's own share.
void BM_ProcessTenStoredReports(benchmark::State& state) {
  StartedService service;
  const auto& bytes = report64KiB();
  if (!service.ok() || bytes.empty()) {
    state.SkipWithError("no data root or no report");
    return;
  }
  double processingSeconds = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) writeFile(StartedService::crashesFolder() / std::to_string(725000000 + i), bytes);
    const auto crashes = service.launch();
    const auto start = Clock::now();
    crashes->startCrashProcessing();
    const auto processed = Clock::now();
    service.group()->logsDispatchQueue()->sync([] {});
    const auto stored = Clock::now();
    processingSeconds += std::chrono::duration<double>(processed - start).count();
    state.SetIterationTime(std::chrono::duration<double>(stored - start).count());
    if (StartedService::storedReports() != 0) {
      state.SkipWithError("a report file was left");
      return;
    }
  }
  state.counters["processing_ms"] =
      benchmark::Counter(processingSeconds * 1000.0 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ProcessTenStoredReports)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tlm
