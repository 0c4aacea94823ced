// Copying a log into the crash-time buffer (without and with a target token), and the crash-time
// writer with 60 slots of about 1 KB each, on the disk and on tmpfs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "pulse/model/abstract_log.h"
#include "pulse/model/object.h"
#include "pulse/storage/encrypter.h"
#include "pulse/util/utility.h"
#include "pulse_crashes/buffer/crashes_log_buffer.h"

namespace tlm {
namespace {

namespace fs = std::filesystem;

// A data root of its own under `parent`, in effect while the object lives.
struct BenchHome {
  // Makes a unique folder under `parent` (mkdtemp fills in the XXXXXX in place and the run aborts
  // if it fails) and points VELTO_HOME at it. The pulse directory is reset before setupLogBuffer,
  // so the 60 buffer and token paths resolve inside this folder.
  explicit BenchHome(const fs::path& parent) {
    std::string made = (parent / "velto-buffer-bench-XXXXXX").string();
    if (!::mkdtemp(made.data())) std::abort();
    folder = made;
    ::setenv("VELTO_HOME", folder.c_str(), 1);
    Utility::resetPulseDirectoryForTesting();
    registerModelClasses();
    crashes_buffer::resetForTesting();
    crashes_buffer::setupLogBuffer();
  }
  ~BenchHome() {
    // The slots are emptied before the folder is removed, so no slot keeps a path into the removed
    // folder.
    crashes_buffer::resetForTesting();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    Utility::resetPulseDirectoryForTesting();
  }
  fs::path folder;
};

// The number of `services` sets the archive size: each entry adds one copy of the same name.
std::shared_ptr<StartServiceLog> eventLog(std::size_t services) {
  auto log = std::make_shared<StartServiceLog>();
  log->sid = "8d1f8e1c-0a65-4bd5-9b0e-6c8a4b1d2e3f";
  log->services = std::vector<std::string>(services, "ServiceName");
  return log;
}

// Arg 0 stores a log with no token, and Arg 1 adds one, so encryption is timed too. The release
// after each store frees the slot again, so every pass takes the same first free slot instead of
// overwriting the oldest.
void BM_StoreLog(benchmark::State& state) {
  BenchHome home(fs::temp_directory_path());
  Encrypter encrypter;
  auto log = eventLog(4);
  if (state.range(0) != 0) log->addTransmissionTargetToken("0123456789abcdef0123456789abcdef-token");
  (void)encrypter.encryptString("warm");
  for (auto _ : state) {
    benchmark::DoNotOptimize(crashes_buffer::storeLog(log, "internal-id", encrypter));
    crashes_buffer::releaseLog("internal-id");
  }
}
BENCHMARK(BM_StoreLog)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Arg 0 uses the temporary directory on disk and Arg 1 uses /dev/shm; the run is skipped when that
// folder is missing.
void BM_SaveLogBuffer(benchmark::State& state) {
  const fs::path parent = state.range(0) == 0 ? fs::temp_directory_path() : fs::path("/dev/shm");
  if (!fs::is_directory(parent)) {
    state.SkipWithError("no such folder");
    return;
  }
  BenchHome home(parent);
  Encrypter encrypter;
  auto log = eventLog(80);  // about 1 KB archived
  log->addTransmissionTargetToken("token");
  // Distinct ids fill all 60 slots, so the writer has a full table to write.
  for (std::size_t i = 0; i < kCrashesLogBufferSize; ++i) {
    crashes_buffer::storeLog(log, "id" + std::to_string(i), encrypter);
  }
  state.counters["slot_bytes"] = static_cast<double>(tlmCrashesLogBuffer[0].buffer.length);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tlm_save_log_buffer());
    // The started flag stays set after a write, and storeLog and releaseLog then act as if a crash
    // were under way. Clearing it keeps every pass the same.
    crashes_buffer::clearSaveStartedForTesting();
  }
}
BENCHMARK(BM_SaveLogBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tlm
