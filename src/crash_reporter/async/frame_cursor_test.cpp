#include "crash_reporter/async/frame_cursor.h"
#include "crash_reporter/testing/child_runner.h"
#include "crash_reporter/testing/loaded_object.h"
#include "platform/testing/build_path.h"

#include <execinfo.h>
#include <gtest/gtest.h>
#include <link.h>

#include <csignal>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace os = crash::os;

namespace {

crash_async_thread_state_t x86State(std::uint64_t pc, std::uint64_t fp) {
  crash_async_thread_state_t state;
  crash_async_thread_state_init(&state, CRASH_CPU_TYPE_X86_64);
  crash_async_thread_state_set_reg(&state, CRASH_REG_IP, pc);
  crash_async_thread_state_set_reg(&state, CRASH_REG_FP, fp);
  crash_async_thread_state_set_reg(&state, CRASH_X86_64_RAX, 7);
  return state;
}

crash_frame_error_t failWith3(os::task_t, crash_async_image_list_t*, const crash_async_thread_state_t*,
                              const crash_async_thread_state_t*, crash_async_thread_state_t*,
                              crash_async_stack_cache_t*) {
  return CRASH_FRAME_E_BADFRAME;
}
crash_frame_error_t failWith6(os::task_t, crash_async_image_list_t*, const crash_async_thread_state_t*,
                              const crash_async_thread_state_t*, crash_async_thread_state_t*,
                              crash_async_stack_cache_t*) {
  return CRASH_FRAME_E_INTERNAL;
}

class FrameCursor : public ::testing::Test {
 protected:
  void SetUp() override { list_ = crash_nasync_image_list_init(os::mach_task_self()); }
  void TearDown() override { crash_nasync_image_list_free(list_); }
  crash_async_image_list_t* list_ = nullptr;
};

// A synthetic downward stack of frame records, walked by the frame-pointer reader alone (no image
// covers these pcs, so the compact and DWARF readers give way).
TEST_F(FrameCursor, FramePointerChainEdgeTable) {
  const std::uint64_t page = os::vm_page_size();
  struct Case {
    const char* what;
    std::uint64_t returnAddress;  // saved in the innermost record
    bool savedFpBelow;            // the innermost record's saved fp lies below it
    crash_frame_error_t second;   // result of the step past the first caller
  };
  const Case cases[] = {
      {"page size ends the walk", page, false, CRASH_FRAME_E_NOFRAME},
      {"one above the page is accepted", page + 1, false, CRASH_FRAME_E_NONE},
      {"saved fp below the previous on a downward stack", 0x500000, true, CRASH_FRAME_E_BADFRAME},
  };
  for (const Case& c : cases) {
    std::uint64_t stack[8] = {};
    // stack[0..1]: record of the first frame; stack[4..5]: record of its caller (fp 0 ends it).
    stack[0] = c.savedFpBelow ? reinterpret_cast<std::uint64_t>(&stack[0]) - 64 : reinterpret_cast<std::uint64_t>(&stack[4]);
    stack[1] = c.returnAddress;
    stack[4] = 0;
    stack[5] = 0x600000;
    const crash_async_thread_state_t initial = x86State(0x400000, reinterpret_cast<std::uint64_t>(&stack[0]));
    crash_frame_cursor_t cursor;
    ASSERT_EQ(crash_frame_cursor_init(&cursor, os::mach_task_self(), &initial, list_), CRASH_FRAME_E_NONE);
    ASSERT_EQ(crash_frame_cursor_next(&cursor), CRASH_FRAME_E_NONE) << c.what;
    std::uint64_t value = 0;
    ASSERT_EQ(crash_frame_cursor_get_reg(&cursor, CRASH_X86_64_RAX, &value), CRASH_FRAME_E_NONE)
        << "first frame keeps all";
    EXPECT_EQ(value, 7U);
    EXPECT_FALSE(crash_frame_cursor_pc_is_return_address(&cursor));

    const crash_frame_error_t first = crash_frame_cursor_next(&cursor);
    if (c.returnAddress <= page) {
      EXPECT_EQ(first, CRASH_FRAME_E_NOFRAME) << c.what;
      EXPECT_EQ(cursor.depth, 1U) << "a failed step leaves the cursor";
      crash_frame_cursor_free(&cursor);
      continue;
    }
    ASSERT_EQ(first, CRASH_FRAME_E_NONE) << c.what;
    ASSERT_EQ(crash_frame_cursor_get_reg(&cursor, CRASH_REG_IP, &value), CRASH_FRAME_E_NONE);
    EXPECT_EQ(value, c.returnAddress) << c.what;
    EXPECT_TRUE(crash_frame_cursor_pc_is_return_address(&cursor));
    EXPECT_EQ(crash_frame_cursor_get_reg(&cursor, CRASH_REG_SP, &value), CRASH_FRAME_E_NOTSUP)
        << "sp is not restored";
    EXPECT_EQ(crash_frame_cursor_get_reg(&cursor, CRASH_X86_64_RAX, &value), CRASH_FRAME_E_NOTSUP);
    EXPECT_EQ(crash_frame_cursor_next(&cursor), c.second) << c.what;
    if (c.second == CRASH_FRAME_E_NONE) {
      EXPECT_EQ(crash_frame_cursor_next(&cursor), CRASH_FRAME_E_NOFRAME) << "fp 0 ends the chain";
      EXPECT_EQ(cursor.depth, 3U);
    }
    crash_frame_cursor_free(&cursor);
  }
}

TEST_F(FrameCursor, ReaderListsAndMessages) {
  const crash_async_thread_state_t initial = x86State(0x400000, 0);
  crash_frame_cursor_t cursor;
  crash_frame_cursor_init(&cursor, os::mach_task_self(), &initial, list_);
  EXPECT_EQ(crash_frame_cursor_next_with_readers(&cursor, nullptr, 0), CRASH_FRAME_E_NONE)
      << "the first step runs no reader";
  EXPECT_EQ(crash_frame_cursor_next_with_readers(&cursor, nullptr, 0), CRASH_FRAME_E_INVAL);
  const crash_frame_cursor_frame_reader_t failing[] = {failWith3, failWith6};
  EXPECT_EQ(crash_frame_cursor_next_with_readers(&cursor, failing, 2), CRASH_FRAME_E_INTERNAL)
      << "the last reader's code";
  EXPECT_EQ(crash_frame_cursor_next(&cursor), CRASH_FRAME_E_NOFRAME) << "fp 0 without unwind data";
  crash_frame_cursor_free(&cursor);

  EXPECT_STREQ(crash_frame_strerror(CRASH_FRAME_E_NOFRAME), "No frames are available");
  EXPECT_STREQ(crash_frame_strerror(CRASH_FRAME_E_BADREG), "Invalid register");
  EXPECT_STREQ(crash_frame_strerror(8), "Unhandled error code");
}

// A live chain: 20 calls deep, passing through libc's qsort halfway, captured at the bottom.
struct Walk {
  crash_async_image_list_t* list = nullptr;
  std::vector<std::uint64_t> cursorPcs;
  std::vector<std::uint64_t> dwarfPcs;  // DWARF reader alone: no frame-pointer fallback
  // Every register of every frame of the DWARF reader alone, with the search table and with the
  // forced scan of .eh_frame.
  std::vector<std::vector<std::uint64_t>> dwarfRegs, linearRegs;
  std::vector<std::uint64_t> libcPcs;
};
Walk* gWalk = nullptr;

crash_error_t walkFromCapture(crash_async_thread_state_t* state, void* context) {
  auto* walk = static_cast<Walk*>(context);
  crash_frame_cursor_t cursor;
  crash_frame_cursor_init(&cursor, os::mach_task_self(), state, walk->list);
  while (walk->cursorPcs.size() < 128 && crash_frame_cursor_next(&cursor) == CRASH_FRAME_E_NONE) {
    std::uint64_t pc = 0;
    crash_frame_cursor_get_reg(&cursor, CRASH_REG_IP, &pc);
    walk->cursorPcs.push_back(pc);
  }
  crash_frame_cursor_free(&cursor);
  const auto registers = [](const crash_frame_cursor_t* c) {
    std::vector<std::uint64_t> regs;
    for (std::size_t r = 0; r < crash_frame_cursor_get_regcount(c); ++r) {
      std::uint64_t value = 0;
      const bool has = crash_frame_cursor_get_reg(c, static_cast<crash_regnum_t>(r), &value) == CRASH_FRAME_E_NONE;
      regs.push_back(has ? value : 0xDEAD0000DEAD0000ULL);
    }
    return regs;
  };
  const crash_frame_cursor_frame_reader_t dwarfOnly[] = {crash_frame_cursor_read_dwarf_unwind};
  crash_frame_cursor_init(&cursor, os::mach_task_self(), state, walk->list);
  while (walk->dwarfPcs.size() < 128 &&
         crash_frame_cursor_next_with_readers(&cursor, dwarfOnly, 1) == CRASH_FRAME_E_NONE) {
    std::uint64_t pc = 0;
    crash_frame_cursor_get_reg(&cursor, CRASH_REG_IP, &pc);
    walk->dwarfPcs.push_back(pc);
    walk->dwarfRegs.push_back(registers(&cursor));
  }
  crash_frame_cursor_free(&cursor);
  const crash_frame_cursor_frame_reader_t linearOnly[] = {crash_frame_cursor_read_dwarf_unwind_linear};
  crash_frame_cursor_init(&cursor, os::mach_task_self(), state, walk->list);
  while (walk->linearRegs.size() < 128 &&
         crash_frame_cursor_next_with_readers(&cursor, linearOnly, 1) == CRASH_FRAME_E_NONE) {
    walk->linearRegs.push_back(registers(&cursor));
  }
  crash_frame_cursor_free(&cursor);
  return CRASH_E_NONE;
}

__attribute__((noinline)) void marker() {
  void* frames[128];
  const int n = backtrace(frames, 128);
  for (int i = 0; i < n; ++i) gWalk->libcPcs.push_back(reinterpret_cast<std::uint64_t>(frames[i]));
  crash_async_thread_state_current(walkFromCapture, gWalk);
  asm volatile("" ::: "memory");
}

std::jmp_buf gOut;
bool gNoreturnTail = false;
bool gViaSignal = false;

void markFromHandler(int) { marker(); }

// The bottom of the chain reached through a signal frame: the handler's caller is the kernel's
// return trampoline, whose CIE marks it a signal frame.
__attribute__((noinline)) void markThroughSignal() {
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = markFromHandler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &previous);
  raise(SIGUSR1);
  sigaction(SIGUSR1, &previous, nullptr);
  asm volatile("" ::: "memory");
}

// Ends the chain without returning: the call to it is its caller's last instruction, so the
// caller's return address lies one past that caller's code.
[[noreturn]] __attribute__((noinline)) void markAndLeave() {
  marker();
  std::longjmp(gOut, 1);
}

__attribute__((noinline, optimize("O2"))) void endsInNoreturnCall(int depth) {
  if (depth > 100) std::abort();
  markAndLeave();
}

__attribute__((noinline)) int descend(int depth);

bool gDescended = false;

int compareAndDescend(const void* a, const void* b) {
  if (!gDescended) {
    gDescended = true;
    descend(10);
  }
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

__attribute__((noinline)) int descend(int depth) {
  if (depth == 20) {
    if (gNoreturnTail) endsInNoreturnCall(depth);
    if (gViaSignal) {
      markThroughSignal();
      return 0;
    }
    marker();
    return 0;
  }
  if (depth == 9) {
    int values[2] = {2, 1};
    qsort(values, 2, sizeof(int), compareAndDescend);
    return values[0];
  }
  const int r = descend(depth + 1);
  asm volatile("" ::: "memory");
  return r + 1;
}

TEST_F(FrameCursor, SearchTableAndScanAgreeThroughASignalFrame) {
  crash::testing::appendLoadedObjects(list_);
  Walk walk;
  walk.list = list_;
  gWalk = &walk;
  gDescended = false;
  gViaSignal = true;
  descend(0);
  gViaSignal = false;
  gWalk = nullptr;
  ASSERT_GT(walk.dwarfRegs.size(), 24U) << "the DWARF reader carries the walk through the signal frame";
  EXPECT_EQ(walk.dwarfRegs, walk.linearRegs);
}

TEST_F(FrameCursor, LiveWalkThroughLibcMatchesItsBacktrace) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer replaces qsort with its interceptor, so libc's frames are not on the stack";
#endif
  crash::testing::appendLoadedObjects(list_);
  for (const bool noreturnTail : {false, true}) {
    Walk walk;
    walk.list = list_;
    gWalk = &walk;
    gDescended = false;
    gNoreturnTail = noreturnTail;
    if (setjmp(gOut) == 0) descend(0);
    gWalk = nullptr;
    // Both start in marker; from its caller on, every frame is a return address in both walks.
    ASSERT_GT(walk.libcPcs.size(), 24U) << noreturnTail;
    ASSERT_GT(walk.cursorPcs.size(), 24U) << noreturnTail;
    ASSERT_GT(walk.dwarfPcs.size(), 24U) << noreturnTail << ": DWARF alone carries the walk";
    EXPECT_EQ(walk.dwarfRegs, walk.linearRegs)
        << noreturnTail << ": the search table and the scan of .eh_frame give the same frames and registers";
    for (const auto* pcs : {&walk.cursorPcs, &walk.dwarfPcs}) {
      const std::size_t n = std::min(walk.libcPcs.size(), pcs->size());
      for (std::size_t i = 1; i < n; ++i) {
        EXPECT_EQ((*pcs)[i], walk.libcPcs[i]) << "frame " << i << (noreturnTail ? " with a noreturn tail" : "")
                                              << (pcs == &walk.dwarfPcs ? " (DWARF alone)" : "");
      }
    }
  }
}

// What the walk program wrote: whether it saw itself traced, and its two walks.
struct ChildWalk {
  int traced = -1;
  std::vector<std::uint64_t> cursorPcs;
  std::vector<std::uint64_t> dwarfPcs;
  std::vector<std::uint64_t> tableRegs;   // every register of every DWARF frame, search table
  std::vector<std::uint64_t> linearRegs;  // the same with the forced scan of .eh_frame
};

ChildWalk parseChildWalk(const std::string& text) {
  ChildWalk walk;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "traced") words >> walk.traced;
    auto* pcs = key == "cursor"       ? &walk.cursorPcs
                : key == "dwarf"      ? &walk.dwarfPcs
                : key == "tableregs"  ? &walk.tableRegs
                : key == "linearregs" ? &walk.linearRegs
                                      : nullptr;
    std::string pc;
    while (pcs != nullptr && words >> pc) pcs->push_back(std::stoull(pc, nullptr, 16));
  }
  return walk;
}

// An optimised program, built with and without frame pointers, walks its own stack at the bottom
// of a chain through qsort and then traps; gdb stopped at that trap walks the same stack. Every
// caller frame gdb shows must match, for the full cursor and for the DWARF reader alone.
TEST(FrameCursorAgainstDebugger, CallerFramesMatchGdbWithAndWithoutFramePointers) {
  const std::pair<const char*, const char*> programs[] = {{"frame pointers", CRASH_WALK_CHILD_FP_PATH},
                                                          {"no frame pointers", CRASH_WALK_CHILD_NOFP_PATH}};
  for (const auto& [build, path] : programs) {
    for (const char* tail : {"plain", "noreturn"}) {
      SCOPED_TRACE(std::string(build) + ", " + tail);
      const auto run = crash::testing::runUnderDebugger(path, {tail});
      if (run.ptraceRefused) GTEST_SKIP() << "this system forbids tracing";
      ASSERT_EQ(run.child.files.count("walk.txt"), 1u) << run.child.describe();
      const ChildWalk walk = parseChildWalk(run.child.files.at("walk.txt"));
      EXPECT_EQ(walk.traced, 1) << "the process sees it is traced";
      // marker, 11 calls of descend from the bottom, the comparator, qsort's frames, 10 more
      // calls of descend and main: gdb's walk ends at main.
      ASSERT_GE(run.machineFramePcs.size(), 24u) << run.child.out;
      for (const auto* pcs : {&walk.cursorPcs, &walk.dwarfPcs}) {
        const char* reader = pcs == &walk.cursorPcs ? "cursor" : "DWARF alone";
        ASSERT_GE(pcs->size(), run.machineFramePcs.size()) << reader;
        for (std::size_t i = 1; i < run.machineFramePcs.size(); ++i)
          EXPECT_EQ((*pcs)[i], run.machineFramePcs[i]) << reader << ", frame " << i;
      }
    }
  }
  // Without a debugger the same program knows it is not traced, and dies of its trap.
  const auto plain = crash::testing::runChild(CRASH_WALK_CHILD_FP_PATH, {"plain"});
  EXPECT_TRUE(plain.signaled) << plain.describe();
  ASSERT_EQ(plain.files.count("walk.txt"), 1u);
  const ChildWalk alone = parseChildWalk(plain.files.at("walk.txt"));
  EXPECT_EQ(alone.traced, 0);
  // The program's entry marks its return address undefined: both walks end there instead of
  // repeating the outermost frame until their limit.
  EXPECT_GT(alone.cursorPcs.size(), 24u);
  EXPECT_LT(alone.cursorPcs.size(), 40u);
  EXPECT_LT(alone.dwarfPcs.size(), 40u);
}

// The walk program with and without frame pointers, with and without its noreturn tail: the DWARF
// reader gives the same frames and registers through the .eh_frame_hdr search table as through
// the forced scan of .eh_frame.
TEST(FrameCursorSearchTable, SameFramesAsTheScanWithAndWithoutFramePointers) {
  for (const char* program : {CRASH_WALK_CHILD_FP_PATH, CRASH_WALK_CHILD_NOFP_PATH}) {
    for (const char* mode : {"plain", "noreturn"}) {
      const auto run = crash::testing::runChild(program, {mode});
      ASSERT_EQ(run.files.count("walk.txt"), 1u) << run.describe();
      const ChildWalk walk = parseChildWalk(run.files.at("walk.txt"));
      EXPECT_GT(walk.tableRegs.size(), 24u * 3) << program << " " << mode;
      EXPECT_EQ(walk.tableRegs, walk.linearRegs) << program << " " << mode;
    }
  }
}

}  // namespace
