// Walking a live stack of 32 frames through the program and libc (a qsort comparator), with the
// frame cursor and, for comparison, glibc's backtrace() on the same stack.
#include <benchmark/benchmark.h>

#include <execinfo.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "crash_reporter/async/frame_cursor.h"
#include "crash_reporter/testing/loaded_object.h"

namespace os = crash::os;

namespace {

// These globals carry the image list, benchmark state and mode down through descend and the qsort
// comparator, which take no context argument.
crash_async_image_list_t* gList = nullptr;
benchmark::State* gState = nullptr;
bool gUseCursor = true;
// Ensures that only the first comparator call starts the inner descent.
bool gDescended = false;
std::uint32_t gStackCopies = 0;

// Runs on the captured state and counts at most 32 steps; the first step counts the captured frame
// itself. The count is returned through the error code.
crash_error_t walk(crash_async_thread_state_t* state, void*) {
  std::size_t frames = 0;
  crash_frame_cursor_t cursor;
  crash_frame_cursor_init(&cursor, os::mach_task_self(), state, gList);
  while (frames < 32 && crash_frame_cursor_next(&cursor) == CRASH_FRAME_E_NONE) ++frames;
  // The cache's copy count is read before free, for the stack_copies counter.
  gStackCopies = cursor.stack.copies;
  crash_frame_cursor_free(&cursor);
  return static_cast<crash_error_t>(frames);
}

__attribute__((noinline)) void measure() {
  std::size_t frames = 0;
  for (auto _ : *gState) {
    if (gUseCursor) {
      frames = static_cast<std::size_t>(crash_async_thread_state_current(walk, nullptr));
    } else {
      void* pcs[32];
      frames = static_cast<std::size_t>(backtrace(pcs, 32));
    }
    benchmark::DoNotOptimize(frames);
  }
  gState->counters["frames"] = static_cast<double>(frames);
  // Checked reads of the stack per walk.
  if (gUseCursor) gState->counters["stack_copies"] = static_cast<double>(gStackCopies);
  // An inverted rate over frames × iterations reports time per frame step.
  gState->counters["step"] = benchmark::Counter(static_cast<double>(frames) * static_cast<double>(gState->iterations()),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

__attribute__((noinline)) int descend(int depth);

int compare(const void* a, const void* b) {
  if (!gDescended) {
    gDescended = true;
    // Continuing at depth 16 puts qsort and the comparator between descend frames 0–15 and 16–40.
    descend(16);
  }
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

__attribute__((noinline)) int descend(int depth) {
  // measure runs 40 frames deep, so the 32-frame limit ends each walk before the stack runs out.
  if (depth == 40) {
    measure();
    return 0;
  }
  if (depth == 15) {
    int values[2] = {2, 1};
    qsort(values, 2, sizeof(int), compare);
    return values[0];
  }
  const int r = descend(depth + 1);
  benchmark::ClobberMemory();
  return r + 1;
}

void run(benchmark::State& state, bool useCursor) {
  gList = crash_nasync_image_list_init(os::mach_task_self());
  crash::testing::appendLoadedObjects(gList);
  gState = &state;
  gUseCursor = useCursor;
  gDescended = false;
  // The whole timing loop runs inside the deep stack; the image list is freed once it returns.
  descend(0);
  crash_nasync_image_list_free(gList);
}

void BM_FrameCursorWalk32(benchmark::State& state) { run(state, true); }
void BM_LibcBacktrace32(benchmark::State& state) { run(state, false); }

}  // namespace

BENCHMARK(BM_FrameCursorWalk32);
BENCHMARK(BM_LibcBacktrace32);
