/*
 * Forks a child with its stdout and stderr sent to files in a fresh temporary directory, and waits
 * for it up to a limit through a pidfd. It then collects the exit status, both outputs and every
 * file the child left under its home. The gdb helpers build a batch command line, run gdb itself
 * through runChild, and parse gdb's stdout with regexes into registers and frame pcs.
 */
#include "crash_reporter/testing/child_runner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string_view>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace crash::testing {

namespace {

// A file that cannot be opened yields an empty string.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Only the states that hold are listed; a child killed after a timeout shows both "timed out" and
// "killed by signal 9".
std::string ChildResult::describe() const {
  std::ostringstream s;
  if (timedOut) s << "timed out; ";
  if (exited) s << "exited " << exitCode << "; ";
  if (signaled) s << "killed by signal " << signal << "; ";
  s << "stdout: [" << out << "] stderr: [" << err << "]";
  return s.str();
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit, const std::optional<std::filesystem::path>& dataRoot) {
  ChildResult result;
  // mkdtemp rewrites the X's in place, so the pattern must be a writable array. On failure the
  // result keeps its defaults: not exited, not signaled, not timed out.
  char pattern[] = "/tmp/velto-crash-child-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (dir == nullptr) return result;
  const std::filesystem::path root(dir);
  // Only `root` is removed at the end, so a `dataRoot` outside it survives the run.
  const std::filesystem::path home = dataRoot ? *dataRoot : root / "home";
  std::filesystem::create_directories(home);
  const std::string outPath = (root / "stdout").string();
  const std::string errPath = (root / "stderr").string();

  std::vector<std::string> argvStrings = {program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into argvStrings, which must not change size until exec.
  for (std::string& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment with the temporary home, made before the fork: between fork and exec the
  // child may only make calls that take no lock, since another thread of this process may have
  // held one (the environment's, the allocator's) at the fork.
  std::vector<std::string> environment = {"VELTO_HOME=" + home.string()};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // "VELTO_HOME=" is 11 characters long; dropping the inherited entry leaves the child exactly
    // one VELTO_HOME.
    if (std::string_view(*entry).substr(0, 11) != "VELTO_HOME=") environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: no core files, its own output files, the temporary home.
    struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // execvpe searches PATH, which is how the plain name "gdb" is found; if exec fails the child
    // calls _exit(127), which skips the exit handlers and stdio buffers copied from the parent.
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) return result;

  // Wait for the child's end or the time limit, whichever comes first.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  // The pidfd becomes readable when the child ends. EINTR restarts the poll with the full limit.
  // If pidfd_open fails, nothing bounds the wait.
  if (pidfd >= 0) {
    struct pollfd p = {pidfd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    // After SIGKILL, the waitpid below reaps the child, so a timed-out result also reads
    // "signaled" with signal 9.
    if (ready == 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
    }
  }
  // waitpid always runs, so the child is reaped and does not stay a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.signal = WTERMSIG(status);
  }
  result.out = readAll(outPath);
  result.err = readAll(errPath);
  std::error_code ec;
  // The error_code form does not throw; paths are stored relative to home, for example
  // "base/…/live_report.crash".
  for (const auto& item : std::filesystem::recursive_directory_iterator(home, ec)) {
    if (item.is_regular_file()) {
      result.files[std::filesystem::relative(item.path(), home).string()] = readAll(item.path());
    }
  }
  std::filesystem::remove_all(root, ec);
  return result;
}

// Either message means gdb could not attach to or start the program.
bool debuggerRefusedTrace(const ChildResult& gdb) {
  const std::string all = gdb.out + gdb.err;
  return all.find("ptrace: Operation not permitted") != std::string::npos ||
         all.find("Could not trace the inferior process") != std::string::npos;
}

std::map<std::string, std::uint64_t> debuggerRegisters(const std::string& text, const std::string& notRegister) {
  std::map<std::string, std::uint64_t> registers;
  // A line such as "rip 0x401136 0x401136 <main+4>" gives rip → 0x401136. The first match for a
  // name wins; `notRegister` is skipped.
  static const std::regex registerLine(R"(^([a-z0-9_]+)\s+0x([0-9a-f]+)\s)", std::regex::multiline);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), registerLine); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    if (name != notRegister && registers.count(name) == 0) registers[name] = std::stoull((*it)[2], nullptr, 16);
  }
  return registers;
}

DebuggerRun runUnderDebugger(const std::string& program, const std::vector<std::string>& args, bool passSigtrap) {
  // No init files and batch mode; the program runs to its first stop, then the registers and each
  // frame's pc are printed, the pcs twice. SIGTRAP, which gdb keeps for itself by default, reaches
  // the program only with an explicit "signal SIGTRAP".
  std::vector<std::string> gdbArgs = {"-q",
                                      "-batch",
                                      "-nx",
                                      "-ex", "set pagination off",
                                      "-ex", "set startup-with-shell off",
                                      // The thread suspension handshake's signal (the first
                                      // real-time signals it may take) is no stop for the oracle.
                                      "-ex", "handle SIG40 SIG41 SIG42 SIG43 nostop noprint pass",
                                      "-ex", "run",
                                      "-ex", "info registers",
                                      "-ex", "frame apply all -q p/x $pc",
                                      "-ex", "frame apply all -q printf \"frame 0x%lx 0x%lx\\n\", $pc, $sp",
                                      "-ex", passSigtrap ? "signal SIGTRAP" : "continue",
                                      "--args", program};
  gdbArgs.insert(gdbArgs.end(), args.begin(), args.end());
  DebuggerRun run;
  // gdb runs as the child, so `out` is gdb's transcript, with the program's own output mixed in.
  run.child = runChild("gdb", gdbArgs, kDebuggerTimeLimit);
  const std::string& text = run.child.out;
  run.ptraceRefused = debuggerRefusedTrace(run.child);
  run.registers = debuggerRegisters(text);
  // These are the value-history lines ("$3 = 0x…") printed by "p/x $pc".
  static const std::regex pcLine(R"(^\$[0-9]+ = 0x([0-9a-f]+))", std::regex::multiline);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pcLine); it != std::sregex_iterator(); ++it) {
    run.framePcs.push_back(std::stoull((*it)[1], nullptr, 16));
  }
  // An inlined call shows as a frame of its own with the pc and sp of the frame that holds it;
  // a recursive call has a new sp.
  static const std::regex machineLine(R"(^frame 0x([0-9a-f]+) 0x([0-9a-f]+)$)", std::regex::multiline);
  std::pair<std::uint64_t, std::uint64_t> last{0, 0};
  for (auto it = std::sregex_iterator(text.begin(), text.end(), machineLine); it != std::sregex_iterator(); ++it) {
    const std::pair<std::uint64_t, std::uint64_t> frame{std::stoull((*it)[1], nullptr, 16),
                                                        std::stoull((*it)[2], nullptr, 16)};
    // Consecutive frames with the same pc and sp collapse: (0x10, 0x7f0), (0x10, 0x7f0), (0x20,
    // 0x800) gives 0x10, 0x20.
    if (frame != last) run.machineFramePcs.push_back(frame.first);
    last = frame;
  }
  return run;
}

}  // namespace crash::testing
