#include "platform/left_temporaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "platform/file_manager.h"
#include "platform/file_names.h"
#include "platform/log.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// What mkstemp replaces with letters and digits.
constexpr std::string_view kRandomPart = "XXXXXX";
// The cloud placeholder's suffix fits the unmarked pattern, but no write left it.
constexpr std::string_view kPlaceholderSuffix = "icloud";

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

}  // namespace

std::string temporaryTemplateBeside(const fs::path& path) {
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const std::string suffix =
      std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" + std::string(kRandomPart);
  // "." + name + suffix within the file system's limit on one name.
  return fittingPath(folder, "." + path.filename().string(), suffix).string();
}

std::optional<TemporaryName> readTemporaryName(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  name.remove_prefix(1);
  const auto lastDot = name.rfind('.');
  if (lastDot == std::string_view::npos || lastDot == 0) return std::nullopt;
  // Marked: "<file>.velto-<pid>-XXXXXX".
  const auto mark = name.rfind(kTemporaryMark);
  if (mark != std::string_view::npos && mark > 0) {
    const std::string_view rest = name.substr(mark + kTemporaryMark.size());
    const auto dash = rest.find('-');
    if (dash != std::string_view::npos && isDecimal(rest.substr(0, dash)) && isRandomPart(rest.substr(dash + 1))) {
      const std::string digits(rest.substr(0, dash));
      if (digits.size() <= 9) {  // fits pid_t
        return TemporaryName{std::string(name.substr(0, mark)), true, static_cast<pid_t>(std::stol(digits))};
      }
    }
  }
  // Unmarked: "<file>.XXXXXX".
  const std::string_view random = name.substr(lastDot + 1);
  if (!isRandomPart(random) || random == kPlaceholderSuffix) return std::nullopt;
  return TemporaryName{std::string(name.substr(0, lastDot)), false, 0};
}

Result<std::vector<LeftTemporary>> leftTemporaries(const fs::path& folder) {
  auto listed = FileManager::defaultManager().contentsOfDirectory(folder, false);
  if (!listed) return listed.error();
  const pid_t self = ::getpid();
  std::vector<LeftTemporary> left;
  for (const fs::path& path : *listed) {
    auto name = readTemporaryName(path.filename().string());
    if (!name || (name->marked && name->process == self)) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    left.push_back({path, folder / name->file, name->marked});
  }
  return left;
}

bool isTemporaryOfPattern(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kRandomPart.size() && name.substr(0, prefix.size()) == prefix &&
         isRandomPart(name.substr(prefix.size()));
}

std::vector<fs::path> removeLeftTemporaries(const fs::path& folder,
                                            const std::function<bool(std::string_view name)>& earlier) {
  std::vector<fs::path> removed;
  auto listed = FileManager::defaultManager().contentsOfDirectory(folder, false);
  if (!listed) return removed;
  const pid_t self = ::getpid();
  for (const fs::path& path : *listed) {
    const std::string name = path.filename().string();
    const auto temporary = readTemporaryName(name);
    const bool ours = (temporary && temporary->marked && temporary->process != self) || (earlier && earlier(name));
    struct stat info {};
    if (!ours || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (removeLeftTemporary(path)) removed.push_back(path);
  }
  return removed;
}

bool removeLeftTemporary(const fs::path& path) {
  if (auto gone = FileManager::defaultManager().removeItem(path); !gone) {
    log::out("Could not remove what an earlier run left of a write: " + gone.error().description);
    return false;
  }
  log::out("Removed what an earlier run left of a write: " + path.string());
  return true;
}

}  // namespace platform
