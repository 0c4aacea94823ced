// A throw caught at depths 5, 20 and 60, with capture installed and without: recording runs on
// every throw of the process once the crash service is enabled.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "pulse_crashes/cxx/cxx_exception_handler.h"

namespace tlm {
namespace {

__attribute__((noinline)) int dive(int depth) {
  if (depth == 0) throw std::runtime_error("bench");
  const int result = dive(depth - 1);
  benchmark::DoNotOptimize(result);
  return result + 1;
}

void noHandler(const CrashesCXXExceptionInfo*) {}

void throwAtDepth(benchmark::State& state, bool capture) {
  if (capture) CrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(noHandler);
  const int depth = static_cast<int>(state.range(0));
  for (auto _ : state) {
    try {
      dive(depth);
    } catch (const std::runtime_error& e) {
      benchmark::DoNotOptimize(&e);
    }
  }
  if (capture) CrashesUncaughtCXXExceptionHandlerManager::removeCXXExceptionHandler(noHandler);
}

void BM_ThrowPlain(benchmark::State& state) { throwAtDepth(state, false); }
void BM_ThrowCaptured(benchmark::State& state) { throwAtDepth(state, true); }
BENCHMARK(BM_ThrowPlain)->Arg(5)->Arg(20)->Arg(60);
BENCHMARK(BM_ThrowCaptured)->Arg(5)->Arg(20)->Arg(60);

}  // namespace
}  // namespace tlm
