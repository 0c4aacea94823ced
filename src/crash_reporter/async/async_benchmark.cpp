// Cost of the crash path's checked copy (kernel and pipe fallback) against a plain memcpy, and
// of the buffered report file writing small fields.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "crash_reporter/async/async.h"

namespace {

// Each case copies range(0) bytes from this process's own memory, through the pipe fallback when
// range(1) is nonzero and through the kernel otherwise. The fallback switch is process-wide, so it
// is reset after the loop to keep later benchmarks on the kernel path.
void BM_TaskMemcpy(benchmark::State& state) {
  const bool pipe = state.range(1) != 0;
  crash::os::set_force_pipe_fallback_for_testing(pipe);
  std::vector<std::uint8_t> source(static_cast<std::size_t>(state.range(0)), 0x5A);
  std::vector<std::uint8_t> dest(source.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(crash_async_task_memcpy(crash::os::mach_task_self(),
                                                     reinterpret_cast<std::uint64_t>(source.data()), 0, dest.data(),
                                                     dest.size()));
  }
  crash::os::set_force_pipe_fallback_for_testing(false);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// ArgsProduct runs each of the sizes 8, 4096 and 65536 with both paths, six cases in all.
BENCHMARK(BM_TaskMemcpy)->ArgsProduct({{8, 4096, 65536}, {0, 1}});

void BM_PlainMemcpy(benchmark::State& state) {
  std::vector<std::uint8_t> source(static_cast<std::size_t>(state.range(0)), 0x5A);
  std::vector<std::uint8_t> dest(source.size());
  for (auto _ : state) {
    std::memcpy(dest.data(), source.data(), dest.size());
    // Nothing reads dest, so ClobberMemory keeps the compiler from dropping the copy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PlainMemcpy)->Arg(8)->Arg(4096)->Arg(65536);

// Each iteration builds a fresh file on /dev/null and pushes 1000 twelve-byte fields through its
// buffer, then flushes. Twelve bytes is the string plus its terminator. Timing therefore counts
// buffering and the few writes, not a disk.
void BM_FileWriteSmallFields(benchmark::State& state) {
  const int fd = ::open("/dev/null", O_WRONLY);
  const char field[12] = "field-bytes";
  for (auto _ : state) {
    crash_async_file_t file;
    crash_async_file_init(&file, fd, 0);
    for (int i = 0; i < 1000; ++i) crash_async_file_write(&file, field, sizeof(field));
    crash_async_file_flush(&file);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1000 * sizeof(field));
}
BENCHMARK(BM_FileWriteSmallFields);

}  // namespace
