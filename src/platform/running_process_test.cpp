#include "platform/running_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/running_child.h"

namespace platform {
namespace {

// A run is its id and its start time: this process and a fork of it run this program; another
// program, an ended child, a zombie, and a run whose id now has another start time (what a pid
// namespace or a reused id gives) do not.
TEST(RunningProcess, ARunIsItsIdAndItsStartTime) {
  testing::RunningChild same;
  testing::RunningChild other({"cat"});
  testing::RunningChild ended;
  ASSERT_TRUE(ended.end());
  const std::optional<std::uint64_t> sameStarted = processStartTime(same.pid());
  ASSERT_TRUE(sameStarted);
  ASSERT_EQ(thisRun().process, ::getpid());
  ASSERT_EQ(processStartTime(::getpid()), thisRun().started);
  struct Case {
    const char* what;
    pid_t process;
    std::optional<std::uint64_t> started;
    bool ended;
    bool thisProgram;
  };
  for (const Case& c : {
           Case{"this process", ::getpid(), std::nullopt, false, true},
           Case{"this run", ::getpid(), thisRun().started, false, true},
           Case{"an earlier run with this process's id", ::getpid(), thisRun().started + 1, true, false},
           Case{"a fork", same.pid(), std::nullopt, false, true},
           Case{"a fork by its run", same.pid(), *sameStarted, false, true},
           Case{"an earlier run with the fork's id", same.pid(), *sameStarted + 1, true, false},
           Case{"another program", other.pid(), std::nullopt, false, false},
           Case{"an ended child", ended.pid(), std::nullopt, true, false},
           Case{"no process", 0, std::nullopt, true, false},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(processHasEnded(c.process, c.started), c.ended);
    EXPECT_EQ(isRunningThisProgram(c.process, c.started), c.thisProgram);
  }
}

// Once killed and before it is reaped, a process runs no code of its own again.
TEST(RunningProcess, AZombieHasEnded) {
  testing::RunningChild child;
  ASSERT_FALSE(processHasEnded(child.pid()));
  ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
  siginfo_t info = {};
  // Waited for without reaping it: a zombie now.
  ASSERT_EQ(::waitid(P_PID, id_t(child.pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(processHasEnded(child.pid()));
  EXPECT_FALSE(isRunningThisProgram(child.pid()));
}

}  // namespace
}  // namespace platform
