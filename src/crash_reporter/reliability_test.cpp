// Reliability of the crash path: crashes under conditions that break careless crash-time code,
// each run in a child process with a time limit (a child that outlives it is a deadlock), many
// times over to catch races. CRASH_RELIABILITY_REPEAT sets the number of runs per case (20 by
// default; 100 or more finds rarer races).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crash_reporter/async/dwarf_cfa_state.h"
#include "crash_reporter/format/report.h"
#include "crash_reporter/format/text_formatter.h"
#include "crash_reporter/testing/child_runner.h"
#include "crash_reporter/testing/report_fixtures.h"
#include "crash_reporter/testing/sanitized.h"
#include "platform/log.h"
#include "platform/testing/build_path.h"

namespace {

constexpr std::size_t kReportLimit = 256 * 1024;
constexpr std::size_t kWriteBuffer = 256;
constexpr std::size_t kFrameLimit = 512;
constexpr std::uint64_t kAlternateStackBudget = 32 * 1024;

#define SKIP_UNDER_SANITIZERS()                                                                          \
  do {                                                                                                   \
    if (kSanitized)                                                                                      \
      GTEST_SKIP() << "crash scenarios run in the plain build only: the sanitizer runtimes install "   \
                      "their own signal handlers and allocate on the crash path";                        \
  } while (0)

#if defined(CRASH_TESTING_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

int repeatCount() {
  const char* text = std::getenv("CRASH_RELIABILITY_REPEAT");
  const int count = text != nullptr ? std::atoi(text) : 0;
  return count > 0 ? count : 20;
}

struct FaultKind {
  const char* kind;
  int signal;
  const char* name;
};

constexpr FaultKind kBsdFaults[] = {
    {"segv", SIGSEGV, "SIGSEGV"}, {"bus", SIGBUS, "SIGBUS"},   {"fpe", SIGFPE, "SIGFPE"},
    {"ill", SIGILL, "SIGILL"},    {"trap", SIGTRAP, "SIGTRAP"}, {"abort", SIGABRT, "SIGABRT"},
};
// Mach mode catches the hardware faults; abort stays with the signal path.
constexpr FaultKind kMachFaults[] = {
    {"segv", SIGSEGV, "SIGSEGV"}, {"bus", SIGBUS, "SIGBUS"},   {"fpe", SIGFPE, "SIGFPE"},
    {"ill", SIGILL, "SIGILL"},    {"trap", SIGTRAP, "SIGTRAP"},
};
constexpr const char* kModes[] = {"bsd", "mach"};

std::uint64_t numberIn(const crash::testing::ChildResult& child, const std::string& file) {
  // "<name> <decimal>" side files of the child.
  std::istringstream in(child.files.at(file));
  std::string name;
  std::uint64_t value = 0;
  in >> name >> value;
  return value;
}

// The three checks of every run that expects a report: the child died by `signal`, the report
// decodes, and its signal section names `name`. Also the output bound and, once the callback
// ran, the writes bound. Returns the report, null after a failure.
std::shared_ptr<const crash::Report> expectReport(const crash::testing::ChildResult& child, int signal,
                                                  const char* name) {
  EXPECT_FALSE(child.timedOut) << "a crash path that hangs";
  EXPECT_TRUE(child.signaled);
  EXPECT_EQ(child.signal, signal);
  if (child.files.count("tripwire") != 0) ADD_FAILURE() << "the crash path called " << child.files.at("tripwire");
  if (child.files.count(crash::testing::kChildReportKey) != 1) {
    ADD_FAILURE() << "no report";
    return nullptr;
  }
  const std::string& bytes = child.files.at(crash::testing::kChildReportKey);
  EXPECT_LE(bytes.size(), kReportLimit);
  auto report = crash::Report::createWithData(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (!report.ok()) {
    ADD_FAILURE() << "the report does not decode: " << report.error().description;
    return nullptr;
  }
  EXPECT_EQ((*report)->signalInfo()->name(), name);
  if (child.files.count("writes") == 1) {
    // Buffered output: every flush of the 256-byte buffer and the data that did not fit after it
    // together exceed the buffer, so the writes stay under two per 256 bytes.
    const std::uint64_t writes = numberIn(child, "writes");
    EXPECT_LE(writes, 2 * (bytes.size() / kWriteBuffer + 1)) << bytes.size() << " bytes";
  }
  return *report;
}

using crash::testing::crashedThread;

// Runs `scenario argument` repeatCount() times and hands each run to `check`; stops at the first
// run that failed.
template <typename Check>
void repeat(const std::string& scenario, const std::string& argument, Check check) {
  const int count = repeatCount();
  for (int run = 0; run < count; ++run) {
    const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {scenario, argument});
    SCOPED_TRACE(scenario + " " + argument + " run " + std::to_string(run) + ": " + child.describe());
    check(child);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace

TEST(Reliability, TripwireSeesNoAllocatorCallNorLockOnTheCrashPath) {
  SKIP_UNDER_SANITIZERS();
  for (const char* mode : kModes) {
    for (const FaultKind& f : (std::string(mode) == "bsd" ? std::vector<FaultKind>(std::begin(kBsdFaults), std::end(kBsdFaults))
                                                         : std::vector<FaultKind>(std::begin(kMachFaults), std::end(kMachFaults)))) {
      repeat("tripwire-crash", std::string(mode) + ":" + f.kind, [&](const crash::testing::ChildResult& child) {
        expectReport(child, f.signal, f.name);
        EXPECT_EQ(child.files.count("marker"), 1u);
        EXPECT_EQ(child.files.count("writes"), 1u);
      });
      if (HasFailure()) return;
    }
  }
}

TEST(Reliability, TripwireTripsOnACallbackThatAllocates) {
  SKIP_UNDER_SANITIZERS();
  for (const char* mode : kModes) {
    const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"tripwire-crash", std::string(mode) + ":segv:control"});
    SCOPED_TRACE(std::string(mode) + ": " + child.describe());
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 99);
    ASSERT_EQ(child.files.count("tripwire"), 1u);
    EXPECT_EQ(child.files.at("tripwire"), "malloc");
    EXPECT_EQ(child.files.count("marker"), 0u);
  }
}

TEST(Reliability, CrashInsideMallocHoldingItsLockWritesAReport) {
  SKIP_UNDER_SANITIZERS();
  for (const char* mode : kModes) {
    repeat("malloc-crash", mode, [&](const crash::testing::ChildResult& child) {
      expectReport(child, SIGSEGV, "SIGSEGV");
      EXPECT_EQ(child.files.count("marker"), 1u);
    });
  }
}

TEST(Reliability, ThreadsHoldingLoaderStdioAndAllocatorLocksDoNotHangTheReport) {
  SKIP_UNDER_SANITIZERS();
  for (const char* mode : kModes) {
    repeat("lock-holders", std::string(mode) + ":" + CRASH_DLOPEN_LIBRARY,
           [&](const crash::testing::ChildResult& child) {
             const auto report = expectReport(child, SIGSEGV, "SIGSEGV");
             if (report) { EXPECT_GE(report->threads().size(), 7u); }
           });
  }
}

TEST(Reliability, StackOverflowOnTheEnablingThreadReports512FramesOfTheRecursion) {
  SKIP_UNDER_SANITIZERS();
  for (const char* mode : kModes) {
    repeat("overflow-main", mode, [&](const crash::testing::ChildResult& child) {
      const auto report = expectReport(child, SIGSEGV, "SIGSEGV");
      if (!report) return;
      const auto crashed = crashedThread(*report);
      ASSERT_TRUE(crashed);
      ASSERT_EQ(crashed->stackFrames().size(), kFrameLimit);
      for (const auto& frame : crashed->stackFrames()) {
        ASSERT_TRUE(frame->symbolInfo()) << std::hex << frame->instructionPointer();
        // Symbol names carry the leading underscore of the report format.
        ASSERT_EQ(frame->symbolInfo()->symbolName(), "_crash_child_overflow_recurse");
      }
    });
  }
}

TEST(Reliability, OverflowOnAThreadWithoutAnAlternateStackDiesWithoutAReport) {
  // The limitation the README states: the handler needs a stack to run on.
  SKIP_UNDER_SANITIZERS();
  repeat("overflow-thread", "bsd", [&](const crash::testing::ChildResult& child) {
    EXPECT_FALSE(child.timedOut);
    EXPECT_TRUE(child.signaled);
    EXPECT_EQ(child.signal, SIGSEGV);
    EXPECT_EQ(child.files.count(crash::testing::kChildReportKey), 0u);
  });
}

// The 64 threads answer the suspension signal only when the machine gives them a moment: one that
// is not scheduled within the 200 ms deadline is written by its number only, like the thread that
// blocks every signal. So their count is no check; what holds however slow the machine is: the
// parked threads, which need no scheduling to be read, and the crashed thread have frames, and the
// report waited out the deadline for the blocked thread and went on.
TEST(Reliability, CrashUnderLoadOf64ThreadsGivesFramesForEveryThreadKnownToBeStopped) {
  SKIP_UNDER_SANITIZERS();
  constexpr std::size_t kParked = 8;
  for (const char* mode : kModes) {
    repeat("load", mode, [&](const crash::testing::ChildResult& child) {
      const auto report = expectReport(child, SIGSEGV, "SIGSEGV");
      if (!report) return;
      // 64 threads, 8 parked ones, the crashing main thread, and in Mach mode the exception server.
      EXPECT_GE(report->threads().size(), 65u + kParked);
      ASSERT_EQ(child.files.count("parked-pc"), 1u);
      const std::uint64_t parkedPc = numberIn(child, "parked-pc");
      std::size_t parked = 0;
      std::size_t withoutFrames = 0;
      for (const auto& thread : report->threads()) {
        if (thread->stackFrames().empty()) {
          ++withoutFrames;
          EXPECT_FALSE(thread->crashed());
          continue;
        }
        parked += thread->stackFrames().front()->instructionPointer() == parkedPc ? 1 : 0;
      }
      const auto elapsedMs = child.files.count("elapsed") ? numberIn(child, "elapsed") / 1000000 : 0;
      EXPECT_EQ(parked, kParked) << "a parked thread read without frames; fault to callback " << elapsedMs << " ms";
      EXPECT_GE(withoutFrames, 1u) << "the thread that blocks every signal was read";
      const auto crashed = crashedThread(*report);
      ASSERT_TRUE(crashed);
      EXPECT_FALSE(crashed->stackFrames().empty());
    });
  }
}

TEST(Reliability, ConcurrentCrashesGiveExactlyOneReport) {
  SKIP_UNDER_SANITIZERS();
  for (const char* mode : kModes) {
    repeat("reporter", std::string(mode) + ":concurrent", [&](const crash::testing::ChildResult& child) {
      const auto report = expectReport(child, SIGSEGV, "SIGSEGV");
      if (!report) return;
      int crashed = 0;
      for (const auto& thread : report->threads()) crashed += thread->crashed() ? 1 : 0;
      EXPECT_EQ(crashed, 1);
    });
  }
}

TEST(Reliability, OutOfDescriptorsTheReservedDescriptorStillGivesAReport) {
  SKIP_UNDER_SANITIZERS();
  for (const char* mode : kModes) {
    repeat("reporter", std::string(mode) + ":no-descriptors", [&](const crash::testing::ChildResult& child) {
      expectReport(child, SIGSEGV, "SIGSEGV");
    });
  }
}

TEST(Reliability, CrashPathUsesLessThan32KiBOfTheAlternateStack) {
  SKIP_UNDER_SANITIZERS();
  std::uint64_t deepest = 0;
  for (const char* strategy : {"0", "1"}) {
    for (const FaultKind& f : kBsdFaults) {
      repeat("altstack-use", std::string(strategy) + ":" + f.kind, [&](const crash::testing::ChildResult& child) {
        expectReport(child, f.signal, f.name);
        ASSERT_EQ(child.files.count("altstack"), 1u);
        const std::uint64_t used = numberIn(child, "altstack");
        EXPECT_GT(used, 0u);
        EXPECT_LT(used, kAlternateStackBudget);
        deepest = std::max(deepest, used);
      });
      if (HasFailure()) return;
    }
  }
  RecordProperty("deepest_alternate_stack_use", static_cast<int>(deepest));
  std::printf("deepest alternate stack use: %llu bytes\n", static_cast<unsigned long long>(deepest));
}

TEST(Reliability, MoreThreadsThanTheThreadListHoldsGiveAReportOfAtMost1024Threads) {
  SKIP_UNDER_SANITIZERS();
  constexpr std::size_t kThreadSlots = 1024;
  // A thousand threads per run are slow to start: a few runs check the bound.
  for (const char* mode : kModes) {
    for (int run = 0; run < 3; ++run) {
      const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"many-threads", std::string(mode) + ":1100"});
      SCOPED_TRACE(std::string(mode) + " run " + std::to_string(run) + ": " + child.describe());
      const auto report = expectReport(child, SIGSEGV, "SIGSEGV");
      ASSERT_TRUE(report);
      EXPECT_LE(report->threads().size(), kThreadSlots);
      EXPECT_GE(report->threads().size(), kThreadSlots - 8) << "threads beyond the list, not instead of it";
      const auto crashed = crashedThread(*report);
      ASSERT_TRUE(crashed) << "the crashed thread always stays in the list";
      EXPECT_FALSE(crashed->stackFrames().empty());
    }
  }
}

TEST(Reliability, RememberedCfaStatesStopAtSixLevels) {
  crash::async::dwarf_cfa_state<std::uint64_t, std::int64_t> state;
  ASSERT_TRUE(state.set_register(3, CRASH_DWARF_CFA_REG_RULE_OFFSET, 8));
  for (int level = 1; level < 6; ++level) EXPECT_TRUE(state.push_state()) << level;
  EXPECT_FALSE(state.push_state()) << "a seventh level";
  for (int level = 1; level < 6; ++level) EXPECT_TRUE(state.pop_state()) << level;
  EXPECT_FALSE(state.pop_state());
}

// Not a crash scenario: runs in every build, the address-sanitizer one included.
TEST(Reliability, EveryPrefixAndBitFlipOfARealReportDecodesOrFailsCleanly) {
  const std::string path = std::string(VELTO_SOURCE_DIR) + "/testdata/fuzz/report/child_crash_report.crash";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::vector<std::uint8_t> real((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(real.size(), 1000u);
  ASSERT_TRUE(crash::Report::createWithData(real.data(), real.size()).ok());
  const crash::ReportTextFormatter formatter(crash::ReportTextFormatiOS, crash::StringEncodingASCII);
  platform::log::Capture quiet;  // the formatter's notes on addresses outside every image
  std::size_t decoded = 0;
  auto attempt = [&](const std::uint8_t* data, std::size_t size) {
    auto report = crash::Report::createWithData(data, size);
    if (!report.ok()) return;
    ++decoded;
    (void)formatter.formatReport(**report);
  };
  for (std::size_t size = 0; size < real.size(); ++size) attempt(real.data(), size);
  std::vector<std::uint8_t> flipped = real;
  for (std::size_t bit = 0; bit < real.size() * 8; ++bit) {
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    attempt(flipped.data(), flipped.size());
    flipped[bit / 8] = real[bit / 8];
  }
  // Most single-bit flips land in register values and addresses and still decode.
  EXPECT_GT(decoded, 0u);
}
