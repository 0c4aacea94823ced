#pragma once
// Runs a test program in a child process with a fresh VELTO_HOME, so crashes never touch the
// test process. A child that outlives its time limit (a deadlock or a handler loop) is killed.
// The limits only guard against such a hang: a child on a busy machine may take seconds just to
// start, so no test waits on a bound it could miss.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/wait.h"

namespace crash::testing {

constexpr auto kChildTimeLimit = platform::testing::kRealTimeLimit;
constexpr auto kDebuggerTimeLimit = platform::testing::kRealTimeLimit;

// Where a crash child's enabled reporter leaves its report, in `ChildResult::files`.
constexpr const char* kChildReportKey = "base/com.velto.crashreporter/com.example_app/live_report.crash";

struct ChildResult {
  bool exited = false;
  int exitCode = -1;
  bool signaled = false;
  int signal = 0;
  bool timedOut = false;
  std::string out;
  std::string err;
  // Files the child left in its VELTO_HOME (relative path -> content).
  std::map<std::string, std::string> files;

  std::string describe() const;
};

// Runs `program args...`, waiting at most `limit`. With a `dataRoot` the child's VELTO_HOME is
// that folder (made when missing) and it is kept after the run, so two runs can share one; `files`
// then lists everything in it.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit = kChildTimeLimit,
                     const std::optional<std::filesystem::path>& dataRoot = std::nullopt);

// The same program under gdb: it stops at the first fault, prints the registers and each
// frame's pc, then passes the signal on so the program's own handler runs.
struct DebuggerRun {
  ChildResult child;                           // gdb's own ending and output
  bool ptraceRefused = false;                  // the system forbids tracing here
  std::map<std::string, std::uint64_t> registers;  // "info registers" at the stop
  std::vector<std::uint64_t> framePcs;             // "frame apply all p/x $pc"
  // The same walk with inlined calls folded into the frame that holds them: one pc per frame
  // of the machine stack, as an unwinder sees it.
  std::vector<std::uint64_t> machineFramePcs;
};

// What both gdb runners read from gdb's output: whether the system forbids tracing here, and the
// "info registers" lines (the first value of each name; lines that start with `notRegister` are
// the runner's own).
bool debuggerRefusedTrace(const ChildResult& gdb);
std::map<std::string, std::uint64_t> debuggerRegisters(const std::string& text, const std::string& notRegister = {});

DebuggerRun runUnderDebugger(const std::string& program, const std::vector<std::string>& args,
                             bool passSigtrap = false);

}  // namespace crash::testing
