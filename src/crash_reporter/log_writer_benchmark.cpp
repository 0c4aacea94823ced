// A live report of a 20-thread process written into a tmpfs file, without and with symbols. The
// counters give the report's size and its bytes per frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "crash_reporter/async/symbolication.h"
#include "crash_reporter/format/report.h"
#include "crash_reporter/log_writer.h"
#include "crash_reporter/os/dyld.h"

namespace {

constexpr int kOtherThreads = 19;
constexpr const char* kReportPath = "/dev/shm/velto_log_writer_benchmark.crash";

crash_async_image_list_t* gImages = nullptr;

void addImage(const void* header, std::intptr_t) {
  Dl_info info = {};
  if (crash::os::dladdr(header, &info) != 0 && info.dli_fname != nullptr) {
    crash_nasync_image_list_append(gImages, reinterpret_cast<std::uint64_t>(header), info.dli_fname);
  }
}

struct Request {
  crash_log_writer_t* writer;
  int fd;
};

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

void BM_LiveReport(benchmark::State& state) {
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
  crash_log_writer_init(&writer, "org.velto.benchmark", "1", "1.0", static_cast<std::uint32_t>(state.range(0)), false);
  const int fd = ::open(kReportPath, O_RDWR | O_CREAT | O_TRUNC, 0600);
  Request request = {&writer, fd};
  for (auto _ : state) {
    ::ftruncate(fd, 0);
    ::lseek(fd, 0, SEEK_SET);
    crash_async_thread_state_current(writeCaptured, &request);
  }
  const off_t size = ::lseek(fd, 0, SEEK_END);
  platform::Data bytes(static_cast<std::size_t>(size));
  ::pread(fd, bytes.data(), bytes.size(), 0);
  std::size_t frames = 0;
  if (auto report = crash::Report::createWithData(bytes); report.ok()) {
    for (const auto& thread : report.value()->threads()) frames += thread->stackFrames().size();
  }
  state.counters["report_bytes"] = static_cast<double>(size);
  state.counters["frames"] = static_cast<double>(frames);
  ::close(fd);
  ::unlink(kReportPath);
  crash_log_writer_free(&writer);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  released.notify_all();
  for (auto& t : threads) t.join();
}
BENCHMARK(BM_LiveReport)
    ->Arg(CRASH_ASYNC_SYMBOL_STRATEGY_NONE)
    ->Arg(CRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE)
    ->Unit(benchmark::kMillisecond);

}  // namespace
