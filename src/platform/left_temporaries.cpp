#include "platform/left_temporaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/file_manager.h"
#include "platform/file_names.h"
#include "platform/log.h"
#include "platform/running_process.h"
#include "platform/test_hook.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// What mkstemp replaces with letters and digits.
constexpr std::string_view kRandomPart = "XXXXXX";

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

// The test hook of setBeforeRemovingLeftTemporaryForTesting.
TestHook<const fs::path&> beforeRemoving;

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

bool isRunningWriter(pid_t process) { return process > 0 && isRunningThisProgram(process); }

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
  beforeRemoving.run(left.path);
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
  beforeRemoving.set(std::move(hook));
}

}  // namespace platform
