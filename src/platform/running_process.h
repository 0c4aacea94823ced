#pragma once
// One look at another process through /proc, for the guards that must tell whether a run of the
// program that wrote a file or holds the data root still runs: the launch's cleanup of what ended
// runs left, the single-instance hand-over. A process id alone does not tell runs apart: the
// kernel gives ids again, and in a sandbox with its own pid namespace every run is process 1 or 2.
// The time a process started (in clock ticks after the system's boot, the same in every pid
// namespace of one boot) beside its id does. Any thread; each call reads /proc anew.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A run of a process: its id and when it started. Two runs are one when both are equal.
struct RunId {
  pid_t process = 0;
  std::uint64_t started = 0;  // clock ticks after the boot (/proc/<pid>/stat, field 22)
  bool operator==(const RunId&) const = default;
};

// When the process with id `process` started; none when no process has that id (or /proc does
// not say).
std::optional<std::uint64_t> processStartTime(pid_t process);

// This process's run, looked up once (and once more in a child forked after that).
const RunId& thisRun();

// Whether the run `process` (started at `started` when given) has ended: no process has the id,
// the process with it started at another time (a later run that took the id), or every thread of
// it is a zombie or being killed (a SIGKILL pending: it runs no code of its own again, whatever
// system call holds it).
bool processHasEnded(pid_t process, std::optional<std::uint64_t> started = std::nullopt);

// Whether the run `process` (started at `started` when given) is a live run of this program by
// this user: it has not ended (processHasEnded), it is this user's, and it runs the program file
// this process runs (by the file's name, as /proc gives it; the kernel's short name of it where
// the link cannot be read). This process is one, whatever its id.
bool isRunningThisProgram(pid_t process, std::optional<std::uint64_t> started = std::nullopt);

// The file name of the program `process` runs: none when it runs none (a zombie, a kernel thread)
// or is gone. Where its link cannot be read, the kernel's short name of it ("comm", at most 15
// bytes).
std::optional<std::string> processProgramName(pid_t process);

}  // namespace platform
