#include "platform/running_process.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace platform {

namespace fs = std::filesystem;

namespace {

// What the kernel adds to the link of a process whose program file was removed or replaced (an
// update installed while it runs).
constexpr std::string_view kDeletedSuffix = " (deleted)";
// The longest name the kernel keeps of a process's program ("comm").
constexpr std::size_t kCommandLength = 15;
// The bit of SIGKILL in a signal mask of /proc/<pid>/task/<tid>/status.
constexpr unsigned long long kKillBit = 1ULL << (SIGKILL - 1);
// The field of /proc/<pid>/stat that holds the start time, counted from 1.
constexpr int kStartTimeField = 22;

fs::path procPath(pid_t process) { return fs::path("/proc") / std::to_string(process); }

std::string wholeFile(const fs::path& path, bool* read = nullptr) {
  std::ifstream file(path);
  if (read != nullptr) *read = bool(file);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A field of a status file: its text after "Name:".
std::string statusField(const std::string& status, std::string_view name) {
  const auto at = status.find("\n" + std::string(name) + ":");
  if (at == std::string::npos) return {};
  const auto start = status.find_first_not_of(" \t", at + name.size() + 2);
  if (start == std::string::npos) return {};
  const auto end = status.find('\n', start);
  return status.substr(start, end - start);
}

// Whether every thread of `process` is a zombie or being killed; true when none is left.
bool everyThreadHasEnded(pid_t process) {
  const fs::path tasks = procPath(process) / "task";
  std::error_code error;
  fs::directory_iterator threads(tasks, error);
  if (error) return error == std::errc::no_such_file_or_directory;
  for (const fs::directory_entry& thread : threads) {
    bool read = false;
    const std::string status = "\n" + wholeFile(thread.path() / "status", &read);
    // A thread gone meanwhile has ended too.
    if (!read || status.size() == 1) continue;
    if (statusField(status, "State").starts_with('Z')) continue;
    const auto pending = [&](std::string_view field) {
      return (std::strtoull(statusField(status, field).c_str(), nullptr, 16) & kKillBit) != 0;
    };
    if (pending("SigPnd") || pending("ShdPnd")) continue;
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> processStartTime(pid_t process) {
  if (process <= 0) return std::nullopt;
  const std::string stat = wholeFile(procPath(process) / "stat");
  // "pid (comm) state ...": the program's name may hold spaces and parentheses, so the fields are
  // counted from the last ")", which ends it and is field 2.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(stat).substr(close + 1);
  for (int field = 3; field <= kStartTimeField; ++field) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const auto end = rest.find(' ');
    if (field == kStartTimeField) {
      const std::string digits(rest.substr(0, end));
      char* last = nullptr;
      errno = 0;
      const unsigned long long value = std::strtoull(digits.c_str(), &last, 10);
      if (digits.empty() || errno != 0 || *last != '\0') return std::nullopt;
      return value;
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

const RunId& thisRun() {
  static RunId run{::getpid(), processStartTime(::getpid()).value_or(0)};
  // A child forked after the first look is a run of its own; it has one thread until it starts
  // others, so only it writes here.
  if (run.process != ::getpid()) run = RunId{::getpid(), processStartTime(::getpid()).value_or(0)};
  return run;
}

bool processHasEnded(pid_t process, std::optional<std::uint64_t> started) {
  if (process <= 0) return true;
  if (::kill(process, 0) != 0 && errno == ESRCH) return true;
  if (started) {
    const std::optional<std::uint64_t> now = processStartTime(process);
    // A process with the id that started at another time is a later run.
    if (now && *now != *started) return true;
  }
  return everyThreadHasEnded(process);
}

std::optional<std::string> processProgramName(pid_t process) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink((procPath(process) / "exe").c_str(), target, sizeof target);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof target) {
    std::string path(target, static_cast<std::size_t>(length));
    if (path.ends_with(kDeletedSuffix)) path.resize(path.size() - kDeletedSuffix.size());
    return fs::path(path).filename().string();
  }
  if (length < 0 && errno == ENOENT) return std::nullopt;
  std::ifstream in(procPath(process) / "comm");
  std::string command;
  if (!std::getline(in, command)) return std::nullopt;
  return command;
}

bool isRunningThisProgram(pid_t process, std::optional<std::uint64_t> started) {
  const RunId& own = thisRun();
  if (process == own.process && (!started || *started == own.started)) return true;
  if (processHasEnded(process, started)) return false;
  // Another user's process runs no program of this user's.
  struct stat info {};
  if (::stat(procPath(process).c_str(), &info) != 0) return errno != ENOENT;
  if (info.st_uid != ::getuid()) return false;
  const std::optional<std::string> name = processProgramName(process);
  if (!name) return false;
  static const std::string ownName = processProgramName(::getpid()).value_or(std::string());
  if (*name == ownName) return true;
  // The kernel's short name is the program's name cut short.
  return name->size() == kCommandLength && ownName.size() > kCommandLength &&
         ownName.compare(0, kCommandLength, *name) == 0;
}

}  // namespace platform
