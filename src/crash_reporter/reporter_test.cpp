/*
 * Tests the crash reporter mostly by running a separate child program in named scenarios
 * ("reporter bsd:…", "reporter mach:…", "enable …"). Each test checks how the child ended, what it
 * printed and the files it left, chiefly its report decoded back into the report model. Some runs
 * stop the child under a debugger at its first fault and compare the debugger's registers and
 * frames with the report's. Other tests drive a Reporter inside this process: path derivation, the
 * pending-report file, and live reports of this thread or another. Small helpers parse "name
 * 0x<hex>" output, collect a thread's registers by name and make per-process scratch folders.
 */
#include "crash_reporter/reporter.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "crash_reporter/format/CrashReport.pb-c.h"
#include "crash_reporter/format/report.h"
#include "crash_reporter/testing/child_runner.h"
#include "crash_reporter/testing/report_fixtures.h"
#include "crash_reporter/testing/debugger_frames.h"
#include "platform/container.h"
#include "platform/log.h"
#include "platform/testing/build_path.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_folder.h"

namespace {

// The key under which the child runner lists the child's report among the files it returns.
constexpr const char* kReportKey = crash::testing::kChildReportKey;

// On failure, marks the test failed with the decoder's description and returns null, so every
// caller asserts on the result before using it.
std::shared_ptr<const crash::Report> decode(const std::string& bytes) {
  auto report = crash::Report::createWithData(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.error().description);
  return report.ok() ? *report : nullptr;
}

using crash::testing::crashedThread;

// Keyed by register name; if a name repeats, the last value wins.
std::map<std::string, std::uint64_t> registersOf(const crash::ReportThreadInfo& thread) {
  std::map<std::string, std::uint64_t> values;
  for (const auto& r : thread.registers()) values[r->registerName()] = r->registerValue();
  return values;
}

// The value after `name ` in the child's output ("name 0x<hex>" lines).
std::uint64_t printedValue(const std::string& out, const std::string& name) {
  // Parsing starts name.size() + 3 characters past the match, past the space and "0x". For "second
  // 0x4011a0" with the name "second", the text "4011a0" is parsed. An absent name gives 0, which
  // tests treat as "not printed".
  const auto at = out.find(name + " 0x");
  if (at == std::string::npos) return 0;
  return std::stoull(out.substr(at + name.size() + 3), nullptr, 16);
}

std::string customDataOf(const crash::Report& report) {
  return report.customData() ? std::string(report.customData()->begin(), report.customData()->end()) : "<none>";
}

std::filesystem::path scratch(const std::string& name) {
  // Removes and then recreates a folder named by the prefix and this process id, so reruns start
  // empty and test processes running at once get separate folders.
  auto path = std::filesystem::temp_directory_path() / ("velto_reporter_" + name + std::to_string(::getpid()));
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace

// For each kind, the child in signal mode must die by that very signal and leave a report whose
// name and code match, with no kernel exception info. The crashed thread must have 21 registers
// and at least one frame.
TEST(Reporter, EachSignalInBsdModeWritesADecodableReportAndDiesByIt) {
  const struct {
    const char* kind;
    int signal;
    const char* name;
    const char* code;
  } cases[] = {
      {"abort", SIGABRT, "SIGABRT", "#0"},       {"bus", SIGBUS, "SIGBUS", "BUS_ADRERR"},
      {"divide", SIGFPE, "SIGFPE", "FPE_INTDIV"}, {"trap", SIGILL, "SIGILL", "ILL_ILLOPN"},
      {"null", SIGSEGV, "SIGSEGV", "SEGV_MAPERR"}, {"int3", SIGTRAP, "SIGTRAP", "TRAP_BRKPT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", std::string("bsd:") + c.kind});
    SCOPED_TRACE(child.describe());
    ASSERT_FALSE(child.timedOut);
    EXPECT_TRUE(child.signaled);
    EXPECT_EQ(child.signal, c.signal);
    ASSERT_EQ(child.files.count(kReportKey), 1u);
    const auto report = decode(child.files.at(kReportKey));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->signalInfo()->name(), c.name);
    EXPECT_EQ(report->signalInfo()->code(), c.code);
    EXPECT_FALSE(report->machExceptionInfo());
    const auto crashed = crashedThread(*report);
    ASSERT_TRUE(crashed);
    EXPECT_EQ(crashed->registers().size(), 21u);
    EXPECT_FALSE(crashed->stackFrames().empty());
    // The fault address as the signal tables translate it.
    const std::string kind = c.kind;
    // Expected fault address: 0x10 for the null case, the page the child printed for the bus case,
    // and the faulting instruction (the crashed thread's rip) for divide and trap. Abort and int3
    // keep 0.
    std::uint64_t address = 0;
    if (kind == "null") address = 0x10;
    if (kind == "bus") address = printedValue(child.out, "page");
    if (kind == "divide" || kind == "trap") address = registersOf(*crashed).at("rip");
    EXPECT_EQ(report->signalInfo()->address(), address);
    EXPECT_EQ(customDataOf(*report), "after") << "custom data set after enable reaches the report";
    EXPECT_EQ(child.files.count("marker"), 1u) << "the callback runs after a successful write";
  }
  // Custom data set before enable alone reaches the report too.
  const auto before = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "bsd:custom-before"});
  ASSERT_EQ(before.files.count(kReportKey), 1u) << before.describe();
  const auto report = decode(before.files.at(kReportKey));
  ASSERT_TRUE(report);
  EXPECT_EQ(customDataOf(*report), "before");
}

// The same six crashes under gdb: the crashed thread's registers and its frames are what the
// debugger saw of the same process at the fault (frames gdb makes up for tail calls aside).
// A shared data root outlives the run and is the child's home: what a first run left there is
// there for the second.
TEST(Reporter, ChildRunsShareAKeptDataRoot) {
  // mkdtemp overwrites the XXXXXX in pattern, so pattern then names the real folder, which is
  // removed whole at the end. The data root given to both runs is its "home" subfolder.
  char pattern[] = "/tmp/velto-shared-root-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root = std::filesystem::path(pattern) / "home";
  const auto first = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "bsd:null"},
                                              crash::testing::kChildTimeLimit, root);
  ASSERT_TRUE(first.signaled) << first.describe();
  ASSERT_EQ(first.files.count(kReportKey), 1u);
  // The report stays on disk at the root after the run, not only in the files the runner read
  // back.
  EXPECT_TRUE(std::filesystem::exists(root / kReportKey));
  { std::ofstream(root / "left-by-the-test") << "kept"; }
  const auto second = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "bsd:abort"},
                                               crash::testing::kChildTimeLimit, root);
  ASSERT_TRUE(second.signaled) << second.describe();
  ASSERT_EQ(second.files.count("left-by-the-test"), 1u);
  EXPECT_EQ(second.files.at("left-by-the-test"), "kept");
  // Both runs write under the same key, so different bytes show the second crash replaced the
  // first report rather than leaving it.
  EXPECT_NE(second.files.at(kReportKey), first.files.at(kReportKey));
  std::filesystem::remove_all(pattern);
}

TEST(Reporter, BsdReportMatchesTheDebugger) {
  // Twenty-one pairs of names, the report's then gdb's, one per register the report holds. Only
  // the flags register is named differently ("eflags" in gdb).
  const std::pair<const char*, const char*> registerNames[] = {
      {"rip", "rip"}, {"rbp", "rbp"}, {"rsp", "rsp"}, {"rax", "rax"}, {"rbx", "rbx"}, {"rcx", "rcx"},
      {"rdx", "rdx"}, {"rdi", "rdi"}, {"rsi", "rsi"}, {"r8", "r8"},   {"r9", "r9"},   {"r10", "r10"},
      {"r11", "r11"}, {"r12", "r12"}, {"r13", "r13"}, {"r14", "r14"}, {"r15", "r15"}, {"rflags", "eflags"},
      {"cs", "cs"},   {"fs", "fs"},   {"gs", "gs"}};
  for (const char* kind : {"abort", "bus", "divide", "trap", "null", "int3"}) {
    SCOPED_TRACE(kind);
    const bool trap = std::string(kind) == "int3";
    const auto run = crash::testing::runToFirstFault(CRASH_CHILD_PATH, {"reporter", std::string("bsd:") + kind}, trap);
    // GTEST_SKIP returns from the whole test, so a refused ptrace skips every remaining kind, not
    // only this one.
    if (run.ptraceRefused) GTEST_SKIP() << "ptrace is refused on this machine: " << run.child.err;
    SCOPED_TRACE(run.child.describe());
    ASSERT_FALSE(run.child.timedOut);
    ASSERT_EQ(run.child.files.count(kReportKey), 1u);
    const auto report = decode(run.child.files.at(kReportKey));
    ASSERT_TRUE(report);
    const auto crashed = crashedThread(*report);
    ASSERT_TRUE(crashed);
    const auto ours = registersOf(*crashed);
    ASSERT_EQ(ours.size(), 21u);
    for (const auto& [mine, gdbName] : registerNames) {
      ASSERT_EQ(run.registers.count(gdbName), 1u) << gdbName;
      EXPECT_EQ(ours.at(mine), run.registers.at(gdbName)) << mine;
    }
    // gdb's walk ends at main; the report goes on into the C library's start-up.
    const auto& frames = crashed->stackFrames();
    ASSERT_FALSE(run.frames.empty());
    // Only the debugger's frames are compared index by index; any further report frames go
    // unchecked.
    ASSERT_GE(frames.size(), run.frames.size());
    for (std::size_t i = 0; i < run.frames.size(); ++i)
      EXPECT_EQ(frames[i]->instructionPointer(), run.frames[i].pc) << "frame " << i << " " << run.frames[i].function;
    EXPECT_EQ(run.child.files.count("marker"), 1u);
  }
}

TEST(Reporter, ReportAndFolderModes) {
  // The child runner's home goes with the run, so this child gets a home of its own.
  const auto home = scratch("modes");
  const std::string program = std::string(CRASH_CHILD_PATH);
  // The child runs through the shell with its own home variable, so the files it creates are left
  // in place for stat after it dies.
  const std::string command = "VELTO_HOME=" + home.string() + " " + program + " reporter bsd:null >/dev/null 2>&1";
  // The shell passes on the child's death by signal as a nonzero status, so 0 would mean the child
  // did not crash.
  EXPECT_NE(std::system(command.c_str()), 0);
  const auto folder = home / "base" / "com.velto.crashreporter" / "com.example_app";
  struct stat info {};
  ASSERT_EQ(::stat((folder / "live_report.crash").c_str(), &info), 0);
  // Masking with 0777 keeps only the permission bits: 0644 for the report file, and 0755 for its
  // folder and the queued-reports folder.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((folder / "queued_reports").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  std::filesystem::remove_all(home);
}

TEST(Reporter, UnopenableReportPathWritesNothingAndStillDies) {
  const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "bsd:blocked"});
  SCOPED_TRACE(child.describe());
  EXPECT_TRUE(child.signaled);
  EXPECT_EQ(child.signal, SIGSEGV);
  // With the report path blocked, neither a report nor the callback's marker appears, yet the
  // child still dies by SIGSEGV.
  EXPECT_EQ(child.files.count("marker"), 0u);
  EXPECT_EQ(child.files.count(kReportKey), 0u);
}

TEST(Reporter, ProcessOutOfDescriptorsStillWritesItsReport) {
  // The descriptor kept in reserve at enable is given up for the report.
  const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "bsd:no-descriptors"});
  SCOPED_TRACE(child.describe());
  // "taken 0x" in the output shows the child really ran out of descriptors before faulting.
  ASSERT_NE(child.out.find("taken 0x"), std::string::npos);
  EXPECT_TRUE(child.signaled);
  EXPECT_EQ(child.signal, SIGSEGV);
  ASSERT_EQ(child.files.count(kReportKey), 1u);
  const auto report = decode(child.files.at(kReportKey));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->signalInfo()->address(), 0x10u);
}

TEST(Reporter, MachModeReportsEachFaultFromTheServerThread) {
  // type is the expected kernel exception type, and 0 marks abort, which stays on the signal path.
  // The report's signal name can differ from the signal that ends the child: readonly is reported
  // as SIGBUS while the child dies by SIGSEGV. A null code leaves the code unchecked.
  const struct {
    const char* kind;
    int signal;
    std::uint64_t type;
    const char* name;
    const char* code;
  } cases[] = {
      {"null", SIGSEGV, 1, "SIGSEGV", "SEGV_MAPERR"}, {"readonly", SIGSEGV, 1, "SIGBUS", "BUS_ADRERR"},
      {"bus", SIGBUS, 1, "SIGBUS", "BUS_ADRERR"},     {"trap", SIGILL, 2, "SIGILL", nullptr},
      {"divide", SIGFPE, 3, "SIGFPE", nullptr},      {"int3", SIGTRAP, 6, "SIGTRAP", nullptr},
      {"abort", SIGABRT, 0, "SIGABRT", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", std::string("mach:") + c.kind});
    SCOPED_TRACE(child.describe());
    ASSERT_FALSE(child.timedOut);
    EXPECT_TRUE(child.signaled);
    EXPECT_EQ(child.signal, c.signal);
    ASSERT_EQ(child.files.count(kReportKey), 1u);
    const auto report = decode(child.files.at(kReportKey));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->signalInfo()->name(), c.name);
    if (c.code != nullptr) {
      EXPECT_EQ(report->signalInfo()->code(), c.code);
    }
    const auto crashed = crashedThread(*report);
    ASSERT_TRUE(crashed);
    if (c.type == 0) {
      EXPECT_FALSE(report->machExceptionInfo()) << "abort stays with the signal path";
    } else {
      ASSERT_TRUE(report->machExceptionInfo());
      EXPECT_EQ(report->machExceptionInfo()->type(), c.type);
      // Every kernel exception report carries exactly two codes.
      EXPECT_EQ(report->machExceptionInfo()->codes().size(), 2u);
      // The server thread wrote the report: it is listed, not crashed, and stands in its own
      // exception-handling code rather than at the fault.
      EXPECT_GE(report->threads().size(), 2u) << "the faulting thread and the server thread";
      const std::uint64_t faultPc = registersOf(*crashed).at("rip");
      ASSERT_FALSE(crashed->stackFrames().empty());
      // The crashed thread's first frame is its fault pc, so the report places it at the fault
      // rather than inside the handler.
      EXPECT_EQ(crashed->stackFrames()[0]->instructionPointer(), faultPc);
      int others = 0;
      // Each non-crashed thread, the server thread among them, must have frames, and at least one
      // such thread must exist.
      for (const auto& thread : report->threads()) {
        if (thread->crashed()) continue;
        ++others;
        EXPECT_FALSE(thread->stackFrames().empty());
      }
      EXPECT_GE(others, 1);
    }
    EXPECT_EQ(child.files.count("marker"), 1u);
  }
}

// The faulting thread's pc in a Mach-mode report is the one gdb stops at.
TEST(Reporter, MachModeFaultPcMatchesTheDebugger) {
  for (const char* kind : {"null", "divide", "trap"}) {
    SCOPED_TRACE(kind);
    const auto run = crash::testing::runToFirstFault(CRASH_CHILD_PATH, {"reporter", std::string("mach:") + kind});
    if (run.ptraceRefused) GTEST_SKIP() << "ptrace is refused on this machine: " << run.child.err;
    SCOPED_TRACE(run.child.describe());
    ASSERT_EQ(run.child.files.count(kReportKey), 1u);
    const auto report = decode(run.child.files.at(kReportKey));
    ASSERT_TRUE(report);
    ASSERT_TRUE(report->machExceptionInfo());
    const auto crashed = crashedThread(*report);
    ASSERT_TRUE(crashed);
    ASSERT_EQ(run.registers.count("rip"), 1u);
    EXPECT_EQ(registersOf(*crashed).at("rip"), run.registers.at("rip"));
    ASSERT_FALSE(run.frames.empty());
    ASSERT_GE(crashed->stackFrames().size(), run.frames.size());
    for (std::size_t i = 0; i < run.frames.size(); ++i)
      EXPECT_EQ(crashed->stackFrames()[i]->instructionPointer(), run.frames[i].pc) << "frame " << i;
  }
}

TEST(Reporter, MachModeGuardExceptionIsAnsweredWithoutAReport) {
  // This host's kernel major stands for the Darwin major: below 13, no guard exceptions.
  const auto plain = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "mach:mask"});
  ASSERT_TRUE(plain.exited) << plain.describe();
  struct utsname host {};
  ASSERT_EQ(::uname(&host), 0);
  // The expected mask depends on the host kernel's major version, which atoi reads from uname's
  // release. For example, "5.15.0" gives 5, and 5 ≥ 13 selects the first value.
  EXPECT_EQ(printedValue(plain.out, "mask"), std::atoi(host.release) >= 13 ? 0x106Eu : 0x6Eu);
  // With a host of Darwin 13 the mask takes guard exceptions; they have no signal, so the
  // callback answers KERN_FAILURE after trying the earlier ports and writes nothing.
  const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "mach:guard"});
  SCOPED_TRACE(child.describe());
  // The guard exception is answered and the child goes on to exit with code 0, so nothing is
  // written.
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(printedValue(child.out, "mask"), 0x106Eu);
  EXPECT_NE(child.out.find("answer 0x"), std::string::npos);
  EXPECT_EQ(printedValue(child.out, "answer"), 5u) << "KERN_FAILURE";
  EXPECT_EQ(child.files.count(kReportKey), 0u);
  EXPECT_EQ(child.files.count("marker"), 0u);
}

TEST(Reporter, MachModeEarlierHandlerGetsTheExceptionFirst) {
  // A handler registered before enable makes the page writable and accepts: the child goes on.
  const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "mach:earlier-handler"});
  SCOPED_TRACE(child.describe());
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.exitCode, 0);
  // Offset 0 requires "earlier handler" to be the very first output, before anything the reporter
  // could print.
  EXPECT_EQ(child.out.find("earlier handler\n"), 0u);
  EXPECT_NE(child.out.find("went on\n"), std::string::npos);
  EXPECT_EQ(child.files.count(kReportKey), 0u);
  EXPECT_EQ(child.files.count("marker"), 0u);
}

TEST(Reporter, UncaughtExceptionIsRecordedAndAborts) {
  const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "bsd:uncaught"});
  SCOPED_TRACE(child.describe());
  EXPECT_TRUE(child.signaled);
  EXPECT_EQ(child.signal, SIGABRT);
  ASSERT_EQ(child.files.count(kReportKey), 1u);
  const auto report = decode(child.files.at(kReportKey));
  ASSERT_TRUE(report);
  // The uncaught exception is stored with its name, its reason and exactly three frames, next to
  // the SIGABRT it ends with.
  ASSERT_TRUE(report->hasExceptionInfo());
  EXPECT_EQ(report->exceptionInfo()->exceptionName(), "TestException");
  EXPECT_EQ(report->exceptionInfo()->exceptionReason(), "a reason");
  ASSERT_TRUE(report->exceptionInfo()->stackFrames());
  EXPECT_EQ(report->exceptionInfo()->stackFrames()->size(), 3u);
  EXPECT_EQ(report->signalInfo()->name(), "SIGABRT");

  // Once an exception was seen, a later one returns at once and is not recorded.
  const auto twice = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "bsd:uncaught-twice"});
  SCOPED_TRACE(twice.describe());
  // "returned" shows the second call came back. The child then faults, and that report holds only
  // the SIGSEGV.
  EXPECT_NE(twice.out.find("returned\n"), std::string::npos);
  EXPECT_TRUE(twice.signaled);
  EXPECT_EQ(twice.signal, SIGSEGV);
  ASSERT_EQ(twice.files.count(kReportKey), 1u);
  const auto later = decode(twice.files.at(kReportKey));
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->hasExceptionInfo());
  EXPECT_EQ(later->signalInfo()->name(), "SIGSEGV");
}

TEST(Reporter, EnableRules) {
  const struct {
    const char* argument;
    std::vector<std::string> lines;
    int signal;
  } cases[] = {
      {"twice",
       {"first -1 ok", "same 3 A CrashReporter instance has already been enabled",
        "other 3 A CrashReporter instance has already been enabled"},
       0},
      {"retry", {"retry 3 A CrashReporter instance has already been enabled"}, 0},
      {"callbacks-after", {"enable -1 ok"}, SIGABRT},
      {"callbacks-version", {}, SIGABRT},
      {"no-uncaught", {"enable -1 ok", "slot kept"}, 0},
  };
  // Each expected line must appear whole, newline included, anywhere in stdout. A nonzero signal
  // also requires the child to die by that signal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"enable", c.argument});
    SCOPED_TRACE(child.describe());
    for (const auto& line : c.lines) EXPECT_NE(child.out.find(line + "\n"), std::string::npos) << line;
    if (c.signal != 0) {
      EXPECT_TRUE(child.signaled);
      EXPECT_EQ(child.signal, c.signal);
    }
  }
  const auto after = crash::testing::runChild(CRASH_CHILD_PATH, {"enable", "callbacks-after"});
  EXPECT_NE(after.err.find("CrashReporterException: The crash reporter has already been enabled"), std::string::npos);
  const auto anonymous = crash::testing::runChild(CRASH_CHILD_PATH, {"enable", "no-name"});
  // EXPECT_EQ compares the whole of stdout, so nothing else may be printed besides the one line.
  EXPECT_EQ(anonymous.out, "reporter null\n") << anonymous.describe();
  EXPECT_NE(anonymous.err.find("[CrashReporter] Can not determine process identifier or process name"),
            std::string::npos);
  const auto other = crash::testing::runChild(CRASH_CHILD_PATH, {"enable", "callbacks-other"});
  EXPECT_EQ(other.files.count("marker"), 1u) << "the last callbacks set win, whichever instance set them";
}

// Two threads fault at once ("concurrent": at a barrier; "concurrent-write": the second runs on
// outside the suspension handshake and faults while the report is being written). Each run gives
// one whole report and ends by a fault signal within the runner's time limit.
TEST(Reporter, ConcurrentFaultsGiveOneReportWithoutHanging) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "crash scenarios run in the plain build only: the thread sanitizer takes the two "
                  "deliberate faulting writes for a data race and ends the child first";
#endif
  for (const char* kind : {"concurrent", "concurrent-write"}) {
    // Fifty runs per kind, because which thread faults first changes from run to run.
    for (int run = 0; run < 50; ++run) {
      SCOPED_TRACE(std::string(kind) + " run " + std::to_string(run));
      const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", std::string("bsd:") + kind});
      SCOPED_TRACE(child.describe());
      ASSERT_FALSE(child.timedOut);
      ASSERT_TRUE(child.signaled);
      EXPECT_EQ(child.signal, SIGSEGV);
      ASSERT_EQ(child.files.count(kReportKey), 1u);
      const auto report = decode(child.files.at(kReportKey));
      ASSERT_TRUE(report);
      int crashed = 0;
      for (const auto& thread : report->threads()) crashed += thread->crashed() ? 1 : 0;
      // Exactly one thread is marked crashed, however the two faults interleave.
      EXPECT_EQ(crashed, 1);
      // "concurrent": the write waits until the thread that faulted second has parked, so the
      // second thread shows at its own fault, whether it wrote the report or parked.
      const std::uint64_t second = printedValue(child.out, "second");
      // The child must print the second thread's fault pc; a 0 would mean it printed nothing.
      ASSERT_NE(second, 0u);
      int secondSeen = 0;
      for (const auto& thread : report->threads()) {
        // A thread whose top frame is that pc is the second faulter. In the "concurrent" case, if
        // that thread is the crashed one, the reported address must be its own fault address,
        // 0x20.
        if (!thread->stackFrames().empty() && thread->stackFrames()[0]->instructionPointer() == second) {
          ++secondSeen;
          if (std::string(kind) == "concurrent" && thread->crashed()) {
            EXPECT_EQ(report->signalInfo()->address(), 0x20u);
          }
        }
      }
      if (std::string(kind) == "concurrent") EXPECT_EQ(secondSeen, 1) << "the second thread at its own fault";
    }
  }
}

TEST(Reporter, FaultInTheCallbackEndsTheProcessAfterAWholeReport) {
  const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "bsd:callback-fault"});
  SCOPED_TRACE(child.describe());
  ASSERT_FALSE(child.timedOut);
  EXPECT_TRUE(child.signaled);
  EXPECT_EQ(child.signal, SIGSEGV);
  // The marker is written before the callback faults. The child still dies by SIGSEGV, and its
  // report is whole.
  EXPECT_EQ(child.files.count("marker"), 1u);
  ASSERT_EQ(child.files.count(kReportKey), 1u);
  const auto report = decode(child.files.at(kReportKey));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->signalInfo()->address(), 0x10u) << "the first fault is the one reported";
}

TEST(Reporter, PathsAndValuesTouchNoDisk) {
  const auto base = scratch("paths") / "not-yet";
  auto config = std::make_shared<crash::ReporterConfig>(base);
  // The slash in "com.example/app" becomes "_" in the folder name. None of these path queries
  // creates the base folder.
  auto reporter = crash::Reporter::createWithApplicationIdentifier("com.example/app", "3", std::nullopt, config);
  EXPECT_EQ(reporter->crashReportDirectory(), base / "com.velto.crashreporter" / "com.example_app");
  EXPECT_EQ(reporter->crashReportPath(), reporter->crashReportDirectory() / "live_report.crash");
  EXPECT_EQ(reporter->queuedCrashReportDirectory(), reporter->crashReportDirectory() / "queued_reports");
  EXPECT_FALSE(std::filesystem::exists(base));
  // A value outside the mapping's range, 0xFF, is expected to map to 3.
  EXPECT_EQ(crash::Reporter::mapToAsyncSymbolicationStrategy(0xFF), 3u);

  // Captures log lines so the two fallback warnings can be checked.
  platform::log::Capture capture;
  platform::Bundle::Config bare;
  // A bare bundle config has no identifier and no version, so the reporter falls back to the
  // process short name and an empty version, warning about each.
  auto anonymous = crash::Reporter::createWithBundle(platform::Bundle(bare), config);
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->applicationIdentifier(), program_invocation_short_name);
  EXPECT_EQ(anonymous->applicationVersion(), "");
  EXPECT_TRUE(capture.contains(std::string("[CrashReporter] Warning -- bundle identifier, using process name ") +
                               program_invocation_short_name));
  EXPECT_TRUE(capture.contains("[CrashReporter] Warning -- bundle version unavailable"));
  EXPECT_FALSE(std::filesystem::exists(base));
  std::filesystem::remove_all(base.parent_path());
}

TEST(Reporter, PendingReportHasLoadAndPurge) {
  const auto base = scratch("pending");
  auto reporter = crash::Reporter::createWithApplicationIdentifier(
      "app", "1", std::nullopt, std::make_shared<crash::ReporterConfig>(base));
  EXPECT_FALSE(reporter->hasPendingCrashReport());
  // Without the file, loading fails with the file layer's ENOENT, and purge fails as well.
  const auto missing = reporter->loadPendingCrashReportData();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT) << "the file layer's own error";
  EXPECT_FALSE(reporter->purgePendingCrashReport().ok());
  std::filesystem::create_directories(reporter->crashReportDirectory());
  std::ofstream(reporter->crashReportPath()) << "bytes";
  EXPECT_TRUE(reporter->hasPendingCrashReport());
  auto data = reporter->loadPendingCrashReportData();
  ASSERT_TRUE(data.ok());
  // Load returns exactly the bytes on disk, without decoding them; purge then removes the file.
  EXPECT_EQ(std::string(data->begin(), data->end()), "bytes");
  EXPECT_TRUE(reporter->purgePendingCrashReport().ok());
  EXPECT_FALSE(reporter->hasPendingCrashReport());
  std::filesystem::remove_all(base);
}

// The report's own "user requested" flag, which the model does not carry.
bool userRequested(const std::vector<std::uint8_t>& bytes) {
  // The first 8 bytes are skipped before unpacking, and the unpacked message is always freed
  // before returning.
  constexpr std::size_t kHeader = 8;  // magic and version
  Crash__CrashReport* message = crash__crash_report__unpack(nullptr, bytes.size() - kHeader, bytes.data() + kHeader);
  EXPECT_NE(message, nullptr);
  if (message == nullptr) return false;
  const bool requested = message->report_info != nullptr && message->report_info->user_requested;
  crash__crash_report__free_unpacked(message, nullptr);
  return requested;
}

std::size_t threadsOfThisProcess() {
  std::size_t count = 0;
  // /proc/self/task holds one directory per thread of this process.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) count += entry.is_directory() ? 1 : 0;
  return count;
}

// The report's signal address is the return address of this function's call.
[[gnu::noinline]] platform::Result<std::vector<std::uint8_t>> liveReportFrom(crash::Reporter& reporter) {
  auto bytes = reporter.generateLiveReport();
  asm volatile("" ::: "memory");  // no tail call: the return address stays in this function
  return bytes;
}

TEST(Reporter, LiveReportOfTheCallingAndAnotherThread) {
  // A data root of its own: the temporary files are looked for in its "tmp", which copies of this
  // test running at once would otherwise share.
  const platform::testing::TempFolder home;
  // Points the home variable at a private folder for this test's lifetime; the scoped object
  // restores it when the test ends.
  const platform::testing::ScopedEnv ownHome("VELTO_HOME", home.path().c_str());
  const platform::testing::TempFolder reports;
  auto reporter = crash::Reporter::createWithApplicationIdentifier(
      "app", "1", std::nullopt, std::make_shared<crash::ReporterConfig>(reports.path()));
  reporter->setCustomData(platform::Data{1, 2, 3});
  // Called through the non-inlined wrapper so the report's address can be matched to a known
  // function.
  auto own = liveReportFrom(*reporter);
  ASSERT_TRUE(own.ok());
  EXPECT_TRUE(userRequested(*own));
  auto report = crash::Report::createWithData(*own);
  ASSERT_TRUE(report.ok());
  // A live report is labelled SIGTRAP with code TRAP_TRACE even though nothing trapped.
  EXPECT_EQ((*report)->signalInfo()->name(), "SIGTRAP");
  EXPECT_EQ((*report)->signalInfo()->code(), "TRAP_TRACE");
  // The caller's return address lies in the calling function.
  Dl_info info{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>((*report)->signalInfo()->address()), &info), 0);
  // dladdr gives the start of the nearest symbol, so equality with liveReportFrom means the
  // address lies inside it.
  EXPECT_EQ(info.dli_saddr, reinterpret_cast<void*>(&liveReportFrom));
  EXPECT_EQ(customDataOf(**report), std::string("\x01\x02\x03"));
  const auto self = crashedThread(**report);
  ASSERT_TRUE(self);
  EXPECT_FALSE(self->stackFrames().empty());

  std::atomic<bool> stop{false};
  std::atomic<crash::os::thread_t> tid{0};
  // The other thread publishes its kernel thread id from gettid, then spins until stop is set, so
  // it is alive while the report is taken.
  std::thread other([&] {
    tid.store(static_cast<crash::os::thread_t>(::syscall(SYS_gettid)));
    while (!stop.load()) std::this_thread::yield();
  });
  while (tid.load() == 0) std::this_thread::yield();
  // The thread count is taken both before and after the report; the size check further down runs
  // only when the two agree.
  const std::size_t threads = threadsOfThisProcess();
  auto theirs = reporter->generateLiveReport(tid.load());
  const std::size_t threadsAfter = threadsOfThisProcess();
  stop.store(true);
  other.join();
  ASSERT_TRUE(theirs.ok());
  EXPECT_TRUE(userRequested(*theirs));
  auto otherReport = crash::Report::createWithData(*theirs);
  ASSERT_TRUE(otherReport.ok());
  ASSERT_TRUE(crashedThread(**otherReport));
  // Every thread but the calling one.
  if (threads == threadsAfter) {
    EXPECT_EQ((*otherReport)->threads().size(), threads - 1);
  }
  // The temporary files are gone.
  for (const auto& entry : std::filesystem::directory_iterator(platform::Container::tmp()))
    EXPECT_EQ(entry.path().filename().string().rfind("live_crash_report.", 0), std::string::npos);
}
