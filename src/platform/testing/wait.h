#pragma once
// Bounded real-time waits for work that real threads or other processes do (file queues,
// inotify). Never for timers: those run on the virtual clock. Test helpers.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace platform::testing {

class ManualRunLoop;

inline constexpr auto kRealTimeLimit = std::chrono::seconds{10};

// Checks `condition` about every millisecond, running the main queue's posted work first when
// `loop` is given, until it holds (true) or kRealTimeLimit has passed (false). Main thread when
// `loop` is given.
bool waitUntil(const std::function<bool()>& condition, ManualRunLoop* loop = nullptr);

// Runs `argv` (argv[0] looked up in PATH) in a child process and waits for it; its exit status,
// or -1 when it could not be started or did not exit normally.
int runChildProcess(const std::vector<std::string>& argv);

}  // namespace platform::testing
