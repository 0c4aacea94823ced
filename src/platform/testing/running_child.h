#pragma once
// A child process of the test that runs until the test ends it, for checks of what the program
// does with the files of a process that still runs: one that runs the test's own program (a fork
// that only waits) or another program. Test helper.
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::testing {

class RunningChild {
 public:
  // A fork of this process that waits until it is ended: it runs the same program as the test.
  RunningChild();
  // `argv` (argv[0] looked up in PATH) with its standard input from a pipe the test holds: a
  // program that reads its input to the end ("cat") runs until it is ended. Made once the child
  // runs that program.
  explicit RunningChild(const std::vector<std::string>& argv);
  ~RunningChild();  // ends it
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  // Its process id, also once it ended.
  pid_t pid() const { return pid_; }
  // Ends the child and reaps it (waitForChild): its id is no process's any more, until the kernel
  // hands it out again. Whether it exited by itself; false once ended.
  bool end();

 private:
  pid_t pid_ = -1;
  int input_ = -1;  // the write end of the child's pipe; closing it ends the child; -1: ended
};

}  // namespace platform::testing
