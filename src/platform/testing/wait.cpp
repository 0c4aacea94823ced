/*
 * Gives tests polling waits bounded by real time (kRealTimeLimit), which can run a manual run loop
 * between checks, plus helpers that reap or run child processes without blocking forever.
 */
#include "platform/testing/wait.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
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
    // Posted main-queue work runs before each check, so a condition that depends on that work can
    // become true.
    if (loop) loop->runUntilIdle();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() - start > kRealTimeLimit) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool waitUntilProgressing(const std::function<bool()>& condition, const std::function<std::uint64_t()>& progress,
                          ManualRunLoop* loop) {
  auto lastMove = std::chrono::steady_clock::now();
  std::uint64_t last = progress();
  for (;;) {
    if (loop) loop->runUntilIdle();
    if (condition()) return true;
    const auto now = std::chrono::steady_clock::now();
    // The limit counts from the last change in progress, not from the start, so slow work that
    // keeps moving is not cut off.
    if (const std::uint64_t done = progress(); done != last) {
      last = done;
      lastMove = now;
    } else if (now - lastMove > kRealTimeLimit) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool waitForChild(int pid, int* status) {
  int ended = 0;
  // WNOHANG keeps each poll from blocking; a return equal to `pid` means the child was reaped and
  // `ended` holds its status.
  if (waitUntil([&] { return ::waitpid(pid, &ended, WNOHANG) == pid; })) {
    if (status != nullptr) *status = ended;
    return true;
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return false;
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
  // An exit code comes back as it is; a child ended by a signal gives -1, the same as a failed
  // spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform::testing
