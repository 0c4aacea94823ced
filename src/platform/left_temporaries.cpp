#include "platform/left_temporaries.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <mutex>

#include "platform/file_manager.h"
#include "platform/file_names.h"
#include "platform/log.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// What mkstemp replaces with letters and digits.
constexpr std::string_view kRandomPart = "XXXXXX";
// What the kernel adds to the link of a process whose program file was removed or replaced (an
// update installed while it runs).
constexpr std::string_view kDeletedSuffix = " (deleted)";
// The longest name the kernel keeps of a process's program ("comm").
constexpr std::size_t kCommandLength = 15;

bool isRandomPart(std::string_view text) {
  if (text.size() != kRandomPart.size()) return false;
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool isDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

fs::path procPath(pid_t process) { return fs::path("/proc") / std::to_string(process); }

// The file name of the program `process` runs; none when it runs none (a process that ended and
// waits to be reaped, a kernel thread) or is gone. Where its link cannot be read, the kernel's
// short name of it.
std::optional<std::string> programName(pid_t process) {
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

// The program this process runs, looked up once.
const std::string& ownProgramName() {
  static const std::string name = programName(::getpid()).value_or(std::string());
  return name;
}

// The test hook of setBeforeRemovingLeftTemporaryForTesting.
std::mutex beforeRemovingMutex;
std::function<void(const fs::path&)> beforeRemoving;

void runBeforeRemoving(const fs::path& path) {
  std::function<void(const fs::path&)> hook;
  {
    std::lock_guard lock(beforeRemovingMutex);
    hook = beforeRemoving;
  }
  if (hook) hook(path);
}

}  // namespace

std::string temporaryTemplateBeside(const fs::path& path, TemporaryKind kind) {
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const std::string suffix = std::string(kTemporaryMark) +
                             (kind == TemporaryKind::previous ? std::string(kPreviousMark) : std::string()) +
                             std::to_string(::getpid()) + "-" + std::string(kRandomPart);
  // "." + name + suffix within the file system's limit on one name.
  return fittingPath(folder, "." + path.filename().string(), suffix).string();
}

std::optional<TemporaryName> readTemporaryName(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  name.remove_prefix(1);
  // "<file>.velto-[previous-]<pid>-XXXXXX".
  const auto mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  std::string_view rest = name.substr(mark + kTemporaryMark.size());
  TemporaryKind kind = TemporaryKind::written;
  if (rest.starts_with(kPreviousMark)) {
    kind = TemporaryKind::previous;
    rest.remove_prefix(kPreviousMark.size());
  }
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || !isDecimal(rest.substr(0, dash)) || !isRandomPart(rest.substr(dash + 1))) {
    return std::nullopt;
  }
  const std::string digits(rest.substr(0, dash));
  if (digits.size() > 9) return std::nullopt;  // no pid_t
  return TemporaryName{std::string(name.substr(0, mark)), kind, static_cast<pid_t>(std::stol(digits))};
}

bool isRunningWriter(pid_t process) {
  if (process <= 0) return false;
  if (process == ::getpid()) return true;
  if (::kill(process, 0) != 0 && errno == ESRCH) return false;
  // Another user's process runs no program of this user's.
  struct stat info {};
  if (::stat(procPath(process).c_str(), &info) != 0) return errno != ENOENT;
  if (info.st_uid != ::getuid()) return false;
  const std::optional<std::string> name = programName(process);
  if (!name) return false;
  const std::string& own = ownProgramName();
  // The kernel's short name is the program's name cut short.
  if (*name == own) return true;
  return name->size() == kCommandLength && own.size() > kCommandLength && own.compare(0, kCommandLength, *name) == 0;
}

Result<std::vector<LeftTemporary>> leftTemporaries(const fs::path& folder, std::optional<Duration> quietTime) {
  auto listed = FileManager::defaultManager().contentsOfDirectory(folder, false);
  if (!listed) return listed.error();
  std::vector<LeftTemporary> left;
  for (const fs::path& path : *listed) {
    auto name = readTemporaryName(path.filename().string());
    if (!name) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const FileStamp stamp = stampFrom(info);
    if (quietTime) {
      const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           Clock::shared()->wallNow().time_since_epoch())
                           .count();
      if (stamp.modifiedNs > now - std::chrono::duration_cast<std::chrono::nanoseconds>(*quietTime).count()) continue;
    }
    if (isRunningWriter(name->process)) continue;
    left.push_back({path, folder / name->file, name->kind, stamp});
  }
  return left;
}

std::vector<fs::path> removeLeftTemporaries(const fs::path& folder) {
  std::vector<fs::path> removed;
  auto left = leftTemporaries(folder);
  if (!left) return removed;
  for (const LeftTemporary& temporary : *left) {
    if (temporary.kind == TemporaryKind::written && removeLeftTemporary(temporary)) removed.push_back(temporary.path);
  }
  return removed;
}

bool removeLeftTemporary(const LeftTemporary& left) {
  runBeforeRemoving(left.path);
  // Whatever is at the name now, when it is not the file found (another program put its own
  // there meanwhile), stays.
  if (FileManager::stampOf(left.path) != left.stamp) {
    log::out("Left in place what changed since it was found: " + left.path.string());
    return false;
  }
  if (::unlink(left.path.c_str()) != 0) {
    log::out("Could not remove what an earlier run left of a write: " +
             fileError(errno, "Cannot remove", left.path).description);
    return false;
  }
  log::out("Removed what an earlier run left of a write: " + left.path.string());
  return true;
}

void setBeforeRemovingLeftTemporaryForTesting(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(beforeRemovingMutex);
  beforeRemoving = std::move(hook);
}

}  // namespace platform
