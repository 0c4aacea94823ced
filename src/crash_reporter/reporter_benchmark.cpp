// The crash path end to end: a child of 20 threads enables the reporter (no symbols) and faults;
// each iteration's time is the span from the fault to the report's close, as the child measures
// it (the crash callback runs right after the close). For scale, the same shape of process dumped
// whole by gcore.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "crash_reporter/testing/child_runner.h"

// environ is handed to posix_spawnp, so gcore and the idle child both inherit this process's
// environment.
extern char** environ;

namespace {

// The child's thread count as a command-line argument, shared by both benchmarks so that the
// reporter run and the gcore run see processes of the same shape.
constexpr const char* kThreads = "20";

// Finds the first "name 0x" and parses the hex digits that follow, skipping name.size() plus the
// three characters " 0x". For "fault 0x1f" and the name "fault", parsing starts at "1f" and gives
// 31. If the name is absent, the result is 0.
std::uint64_t valueAfter(const std::string& text, const std::string& name) {
  const auto at = text.find(name + " 0x");
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + name.size() + 3), nullptr, 16);
}

// Each iteration spawns and crashes a fresh child. The recorded time is not this loop's wall time
// but the child's own fault-to-close span, read as nanoseconds and divided by 1e9 into seconds.
// For example, fault 1000000000 and closed 1004000000 give 0.004 s, shown as 4 ms.
void BM_CrashToReportClosed(benchmark::State& state) {
  for (auto _ : state) {
    const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter-timing", kThreads});
    const auto timing = child.files.find("timing");
    // If the child was not ended by a signal, or left no "timing" file, the whole benchmark stops
    // with an error instead of recording a time.
    if (!child.signaled || timing == child.files.end()) {
      state.SkipWithError(("no timing from the child: " + child.describe()).c_str());
      return;
    }
    const std::uint64_t fault = valueAfter(timing->second, "fault");
    const std::uint64_t closed = valueAfter(timing->second, "closed");
    state.SetIterationTime(static_cast<double>(closed - fault) / 1e9);
  }
}
// UseManualTime makes the SetIterationTime values the reported times. A fixed count of twenty
// iterations means twenty crashed children.
BENCHMARK(BM_CrashToReportClosed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Monotonic clock in seconds as a double, so changes to the wall clock cannot skew the gcore
// timings.
double now() {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Starts args[0], searched on PATH, with stdout sent to out and stderr to /dev/null. Returns -1 if
// the spawn fails. argv points into the strings of args, so args must stay alive for the call.
pid_t spawn(const std::vector<std::string>& args, int out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Retries waitpid when a signal interrupts it and returns the raw status, so 0 means the process
// exited with code 0.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// One idle child is kept for every iteration, and each iteration times a whole gcore run against
// it. The child's first write on the pipe marks it ready, so no dump races its start-up.
void BM_GcoreOfTheSameShape(benchmark::State& state) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  // The parent closes its copy of the write end right after the spawn, so the read below sees
  // end-of-file if the child dies without writing.
  const pid_t child = spawn({CRASH_CHILD_PATH, "idle-threads", kThreads}, pipeFds[1]);
  ::close(pipeFds[1]);
  char ready[16] = {};
  if (child < 0 || ::read(pipeFds[0], ready, sizeof(ready) - 1) <= 0) {
    state.SkipWithError("the child did not start");
    return;
  }
  // gcore appends ".<pid>" of the dumped process to this path, which is why the removal below adds
  // that suffix. This benchmark's own process id keeps concurrent runs apart.
  const std::filesystem::path core =
      std::filesystem::temp_directory_path() / ("velto_gcore_" + std::to_string(::getpid()));
  const int devNull = ::open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    const double start = now();
    const pid_t gcore = spawn({"gcore", "-o", core.string(), std::to_string(child)}, devNull);
    const int status = gcore < 0 ? -1 : waitFor(gcore);
    // The span covers spawning gcore and waiting for it; removing the core file is left out of the
    // timing.
    state.SetIterationTime(now() - start);
    std::filesystem::remove(core.string() + "." + std::to_string(child));
    if (status != 0) {
      // A nonzero status, or -1 from a failed spawn, stops the loop. The message points at tracing
      // because gcore must attach to the child.
      state.SkipWithError("gcore failed (is tracing allowed here?)");
      break;
    }
  }
  ::close(devNull);
  ::close(pipeFds[0]);
  ::kill(child, SIGKILL);
  // The idle child never exits on its own, so it is killed and then reaped.
  waitFor(child);
}
BENCHMARK(BM_GcoreOfTheSameShape)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
