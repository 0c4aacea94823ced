// A live report of a 20-thread process written into a tmpfs file, without and with symbols. The
// counters give the report's size and its bytes per frame. The last form also has the Mach-O
// fixtures loaded and an exception whose frames lie in their methods, named from the Objective-C
// metadata; it counts the memory objects (regions from vm_allocate) each report makes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crash_reporter/async/symbolication.h"
#include "crash_reporter/format/report.h"
#include "crash_reporter/log_writer.h"
#include "crash_reporter/os/dyld.h"
#include "crash_reporter/testing/macho_fixture_loader.h"
#include "crash_reporter/testing/tool_output.h"
#include "platform/language_exception.h"

namespace {

// With the benchmark's own thread these make the 20 threads of each report; each one blocks on
// `released` from its creation until the end of liveReport.
constexpr int kOtherThreads = 19;
// A tmpfs path keeps disk I/O out of the timings; the file is truncated before each iteration and
// unlinked once the counters are taken.
constexpr const char* kReportPath = "/dev/shm/velto_log_writer_benchmark.crash";

// Shared by every run: liveReport creates it on its first call only and addImage fills it, while
// fixture images are appended and removed again within a single run.
crash_async_image_list_t* gImages = nullptr;

// Appends each image the loader reports that dladdr can name, keyed by its header address; the
// slide argument is not used.
void addImage(const void* header, std::intptr_t) {
  Dl_info info = {};
  if (crash::os::dladdr(header, &info) != 0 && info.dli_fname != nullptr) {
    crash_nasync_image_list_append(gImages, reinterpret_cast<std::uint64_t>(header), info.dli_fname);
  }
}

// Carried as the void* context through crash_async_thread_state_current into writeCaptured.
struct Request {
  crash_log_writer_t* writer;
  int fd;
};

// Writes one report of the captured state as a SIGSEGV with code 1 at address 0, through a file
// with a 256 KiB limit; the flush pushes the buffered tail into the fd before the iteration ends.
crash_error_t writeCaptured(crash_async_thread_state_t* state, void* context) {
  auto* request = static_cast<Request*>(context);
  static const crash_async_signal_record_t bsd = {CRASH_SIGSEGV, 1, 0};
  const crash_signal_record_t record = {&bsd, nullptr};
  crash_async_file_t file;
  crash_async_file_init(&file, request->fd, 256 * 1024);
  crash_log_writer_write(request->writer, crash_mach_thread_self(), gImages, &file, &record, state);
  crash_async_file_flush(&file);
  return CRASH_E_NONE;
}

// Return addresses inside the fixtures' methods (every 4 bytes of their text).
constexpr int kExceptionFrames = 64;

// Threads, writer and fixtures are set up before the timed loop and torn down after it, so only
// capture plus write is measured; the counters come from the file the last iteration leaves.
void liveReport(benchmark::State& state, std::uint32_t strategy, bool withFixtures) {
  if (gImages == nullptr) {
    gImages = crash_nasync_image_list_init(crash::os::mach_task_self());
    crash::os::_dyld_register_func_for_add_image(addImage);
  }
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < kOtherThreads; ++i) {
    threads.emplace_back([&] {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return done; });
    });
  }
  crash_log_writer_t writer;
  crash_log_writer_init(&writer, "org.velto.benchmark", "1", "1.0", strategy, false);
  std::vector<std::unique_ptr<crash::testing::MachoFixture>> fixtures;
  if (withFixtures) {
    std::vector<std::uint64_t> returns;
    for (const char* arch : {"x86_64", "arm64"}) {
      const std::string path = std::string(CRASH_MACHO_FIXTURE_DIR) + "/fixture-" + arch + ".dylib";
      fixtures.push_back(crash::testing::MachoFixture::load(path));
      if (fixtures.back() == nullptr) {
        state.SkipWithError("fixture missing");
        return;
      }
      crash_nasync_image_list_append(gImages, fixtures.back()->header(), path.c_str());
      // From the first method the llvm-nm oracle lists on.
      std::uint64_t first = static_cast<std::uint64_t>(fixtures.back()->slide());
      // The first nm line for a local text symbol with '[' in its name, an Objective-C method,
      // gives the offset added to the slide; stoull reads its leading hex digits and stops at the
      // space.
      for (const std::string& line : crash::testing::fileLines(path + ".nm.txt")) {
        if (line.find(" t ") != std::string::npos && line.find('[') != std::string::npos) {
          first += std::stoull(line, nullptr, 16);
          break;
        }
      }
      // Example: a method at 0x1000 with slide 0 gives 0x1001, 0x1005, up to 0x107D, 32 frames per
      // fixture and 64 in all; the +1 keeps each address past the method's first byte.
      for (int i = 0; i < kExceptionFrames / 2; ++i) returns.push_back(first + 4 * static_cast<std::uint64_t>(i) + 1);
    }
    crash_log_writer_set_exception(&writer, platform::LanguageException("Thrown", "in methods", {}, returns));
  }
  // Read after the fixtures are loaded, so the counter divides only the loop's vm_allocate regions
  // by the iteration count.
  const std::uint64_t allocationsBefore = crash::os::vm_allocate_count_for_testing();
  const int fd = ::open(kReportPath, O_RDWR | O_CREAT | O_TRUNC, 0600);
  Request request = {&writer, fd};
  // Each iteration truncates and rewinds first, so every report starts at offset 0 and the file
  // ends up holding only the last one.
  for (auto _ : state) {
    ::ftruncate(fd, 0);
    ::lseek(fd, 0, SEEK_SET);
    crash_async_thread_state_current(writeCaptured, &request);
  }
  // Size of the last report; its frames are summed over all threads and stay 0 if the bytes fail
  // to decode.
  const off_t size = ::lseek(fd, 0, SEEK_END);
  platform::Data bytes(static_cast<std::size_t>(size));
  ::pread(fd, bytes.data(), bytes.size(), 0);
  std::size_t frames = 0;
  if (auto report = crash::Report::createWithData(bytes); report.ok()) {
    for (const auto& thread : report.value()->threads()) frames += thread->stackFrames().size();
  }
  state.counters["report_bytes"] = static_cast<double>(size);
  state.counters["memory_objects_per_report"] =
      static_cast<double>(crash::os::vm_allocate_count_for_testing() - allocationsBefore) /
      static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(frames);
  ::close(fd);
  ::unlink(kReportPath);
  // The fixtures leave the shared image list so later runs, the fixtureless benchmark among them,
  // see only the loader's images; the waiting threads are released and joined last.
  crash_log_writer_free(&writer);
  for (const auto& fixture : fixtures) crash_nasync_image_list_remove(gImages, fixture->header());
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  released.notify_all();
  for (auto& t : threads) t.join();
}
void BM_LiveReport(benchmark::State& state) { liveReport(state, static_cast<std::uint32_t>(state.range(0)), false); }
// Each Arg is a symbol strategy that reaches liveReport through state.range(0).
BENCHMARK(BM_LiveReport)
    ->Arg(CRASH_ASYNC_SYMBOL_STRATEGY_NONE)
    ->Arg(CRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE)
    ->Unit(benchmark::kMillisecond);

void BM_LiveReportWithObjcFixtures(benchmark::State& state) {
  liveReport(state, static_cast<std::uint32_t>(state.range(0)), true);
}
// The third Arg combines both strategy flags bitwise, so the fixture frames can be named by either
// source.
BENCHMARK(BM_LiveReportWithObjcFixtures)
    ->Arg(CRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE)
    ->Arg(CRASH_ASYNC_SYMBOL_STRATEGY_OBJC)
    ->Arg(CRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE | CRASH_ASYNC_SYMBOL_STRATEGY_OBJC)
    ->Unit(benchmark::kMillisecond);

}  // namespace
