#pragma once
// Real-time waits for work that real threads or other processes do (file queues, inotify,
// loopback servers, child processes). Never for timers: those run on the virtual clock. Test
// helpers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::testing {

class ManualRunLoop;

// How long a test waits for an event that real threads or processes bring before it calls the
// wait hung. Only a guard against a hang, never a measure: a busy machine (CI on two cores with
// other builds running) can take seconds for what takes milliseconds here, so a wait that
// passes only when the machine is quick is a flaky test. With 16 copies of the quit chain on two
// cores (load average 50-86) one step, Xvfb's start up to its display number, took over two
// minutes; the guard lies far above that and far below the suites' own limit (an hour,
// cmake/VeltoTestSuites.cmake), so that a hang still fails with the wait that names it.
inline constexpr auto kRealTimeLimit = std::chrono::minutes{10};
// The same guard in milliseconds, for waits that take a count of them (QProcess, QLocalSocket).
inline constexpr int kRealTimeLimitMs = int(std::chrono::milliseconds(kRealTimeLimit).count());

// Checks `condition` about every millisecond, running the main queue's posted work first when
// `loop` is given, until it holds (true) or kRealTimeLimit has passed (false). Main thread when
// `loop` is given.
bool waitUntil(const std::function<bool()>& condition, ManualRunLoop* loop = nullptr);

// For work of many steps, which a busy machine can stretch far past kRealTimeLimit as a whole:
// like waitUntil, but the guard runs from the last change of `progress` (a count of steps done,
// such as requests answered), so it only ends a wait in which nothing moved for kRealTimeLimit.
bool waitUntilProgressing(const std::function<bool()>& condition, const std::function<std::uint64_t()>& progress,
                          ManualRunLoop* loop = nullptr);

// Waits for the child process `pid` (forked by this thread) to end and stores its wait status;
// a child still running at the hang guard (kRealTimeLimit) is killed and reaped, and the answer
// is false.
bool waitForChild(int pid, int* status);

// Runs `argv` (argv[0] looked up in PATH) in a child process and waits for it; its exit status,
// or -1 when it could not be started or did not exit normally.
int runChildProcess(const std::vector<std::string>& argv);

}  // namespace platform::testing
