#include "platform/testing/running_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/testing/wait.h"

extern char** environ;

namespace platform::testing {

RunningChild::RunningChild() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // Only async-signal-safe calls: other threads of the test may hold locks. No other
    // descriptor stays open in it (another child's pipe would never end).
    ::dup2(ends[0], STDIN_FILENO);
    ::close_range(3, ~0U, 0);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ends[0]);
  input_ = ends[1];
}

RunningChild::RunningChild(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The spawn returns once the child runs the program (or could not).
  const int failed = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(ends[0]);
  if (failed != 0) {
    ::close(ends[1]);
    throw std::runtime_error("could not run " + argv[0]);
  }
  input_ = ends[1];
}

RunningChild::~RunningChild() { end(); }

bool RunningChild::end() {
  if (input_ < 0) return false;
  ::close(input_);
  input_ = -1;
  int status = 0;
  return waitForChild(pid_, &status) && WIFEXITED(status);
}

}  // namespace platform::testing
