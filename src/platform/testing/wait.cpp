#include "platform/testing/wait.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/testing/manual_run_loop.h"

extern char** environ;

namespace platform::testing {

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds{1};
}  // namespace

bool waitUntil(const std::function<bool()>& condition, ManualRunLoop* loop) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (loop) loop->runUntilIdle();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() - start > kRealTimeLimit) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

int runChildProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform::testing
