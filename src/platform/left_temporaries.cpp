/*
 * Builds and parses the names of the file layer's hidden temporaries, and finds and removes the
 * ones ended runs left. temporaryMark and temporaryTemplateBeside produce names that
 * readTemporaryName parses back. leftTemporaries keeps only listed entries whose names parse, that
 * are regular files and whose writer has ended, optionally filtered by quiet time.
 * removeLeftTemporaries passes only written ones to removeLeftTemporary, which runs the test hook,
 * checks the stamp again and then unlinks.
 */
#include "platform/left_temporaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/file_manager.h"
#include "platform/file_names.h"
#include "platform/log.h"
#include "platform/running_process.h"
#include "platform/test_hook.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Accepts only ASCII digits, so the signs and spaces that strtoull and stol would take are
// refused; an empty string is refused too.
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

// For example, process 42 started at 1000 gives ".velto-42.1000-", and the previous kind gives
// ".velto-previous-42.1000-".
std::string temporaryMark(const RunId& run, TemporaryKind kind) {
  return std::string(kTemporaryMark) + (kind == TemporaryKind::previous ? std::string(kPreviousMark) : std::string()) +
         std::to_string(run.process) + kStartTimeSeparator + std::to_string(run.started) + "-";
}

std::string temporaryTemplateBeside(const fs::path& path, TemporaryKind kind) {
  fs::path folder = path.parent_path();
  // A bare file name has no parent, so the current folder stands in for the name limit and the
  // join.
  if (folder.empty()) folder = ".";
  const std::string mark = temporaryMark(thisRun(), kind) + std::string(kRandomPartTemplate);
  // "." + name + mark within the file system's limit on one name, the hiding dot never cut.
  const std::size_t room = nameLimitIn(folder) - 1;
  std::string name = fittingName(path.stem().string(), path.extension().string() + mark, room);
  // When even the extension with the mark does not fit, the whole file name is cut instead,
  // extension included.
  if (name.size() > room) name = fittingName(path.filename().string(), mark, room);
  return (folder / ("." + name)).string();
}

// For example, ".report.txt.velto-previous-42.1000-<random>" parses as file "report.txt", kind
// previous, process 42, started 1000.
std::optional<TemporaryName> readTemporaryName(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  name.remove_prefix(1);
  // "<file>.velto-[previous-]<pid>[.<start>]-XXXXXX".
  const auto mark = name.rfind(kTemporaryMark);
  // The last mark is taken, so a file name that itself contains the mark keeps it. A mark at the
  // very start leaves no file name.
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  std::string_view rest = name.substr(mark + kTemporaryMark.size());
  TemporaryKind kind = TemporaryKind::written;
  if (rest.starts_with(kPreviousMark)) {
    kind = TemporaryKind::previous;
    rest.remove_prefix(kPreviousMark.size());
  }
  const auto dash = rest.find('-');
  // The first dash ends the process part; everything after it must be a valid random part.
  if (dash == std::string_view::npos || !isRandomPart(rest.substr(dash + 1))) return std::nullopt;
  std::string_view process = rest.substr(0, dash);
  std::optional<std::uint64_t> started;
  if (const auto separator = process.find(kStartTimeSeparator); separator != std::string_view::npos) {
    const std::string digits(process.substr(separator + 1));
    // Twenty digits is the longest a uint64 can have; larger 20-digit values set ERANGE, which the
    // errno check catches.
    if (!isDecimal(digits) || digits.size() > 20) return std::nullopt;
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    if (errno != 0) return std::nullopt;
    started = value;
    process = process.substr(0, separator);
  }
  // At most nine digits keeps the value below 10^9, so neither stol nor the cast to pid_t can
  // overflow.
  if (!isDecimal(process) || process.size() > 9) return std::nullopt;  // no pid_t
  return TemporaryName{std::string(name.substr(0, mark)), kind, static_cast<pid_t>(std::stol(std::string(process))),
                       started};
}

bool isRunningWriter(const TemporaryName& name) {
  // Process 0 belongs to no writer, so its temporaries count as left.
  if (name.process <= 0) return false;
  // Older builds' names hold no start time; this run makes none of them.
  if (!name.started) return name.process != thisRun().process && isRunningThisProgram(name.process);
  // With a start time, both the process and its start must match a live run; this includes this
  // run itself.
  return isRunningThisProgram(name.process, name.started);
}

Result<std::vector<LeftTemporary>> leftTemporaries(const fs::path& folder, std::optional<Duration> quietTime,
                                                   std::optional<Duration>* settlesIn) {
  // Cleared first, so a caller also sees none when the listing fails or nothing is held back.
  if (settlesIn != nullptr) settlesIn->reset();
  auto listed = FileManager::defaultManager().contentsOfDirectory(folder, false);
  if (!listed) return listed.error();
  // Nanoseconds since the epoch on the platform clock's wall time, the same base as st_ctim.
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::shared()->wallNow().time_since_epoch());
  std::vector<LeftTemporary> left;
  for (const fs::path& path : *listed) {
    auto name = readTemporaryName(path.filename().string());
    if (!name) continue;
    struct stat info {};
    // lstat does not follow links, so a link named like a temporary is skipped; a file gone since
    // the listing is skipped as well.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (isRunningWriter(*name)) continue;
    if (quietTime) {
      const std::chrono::nanoseconds changed =
          std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec);
      // A change after now (the clock set back since) waits for the clock to pass it.
      const Duration quietFor = now - changed;
      if (quietFor < *quietTime) {
        // For example, with a quiet time of 10 s and a change 4 s ago, 6 s remain. settlesIn keeps
        // the smallest of these across all files.
        const Duration remaining = *quietTime - quietFor;
        if (settlesIn != nullptr && (!*settlesIn || remaining < **settlesIn)) *settlesIn = remaining;
        continue;
      }
    }
    // The target file's path is rebuilt beside the temporary, and the stamp found now is kept for
    // the check before removal.
    left.push_back({path, folder / name->file, name->kind, stampFrom(info)});
  }
  return left;
}

std::vector<fs::path> removeLeftTemporaries(const fs::path& folder) {
  std::vector<fs::path> removed;
  // No quiet time is used here. A failed listing removes nothing.
  auto left = leftTemporaries(folder);
  if (!left) return removed;
  for (const LeftTemporary& temporary : *left) {
    // A previous-kind file is never removed.
    if (temporary.kind == TemporaryKind::written && removeLeftTemporary(temporary)) removed.push_back(temporary.path);
  }
  return removed;
}

bool removeLeftTemporary(const LeftTemporary& left) {
  // Runs before the stamp is read, so a test can swap the file in that window.
  beforeRemoving.run(left.path);
  // Whatever is at the name now, when it is not the file found (another program put its own
  // there meanwhile), stays.
  if (FileManager::stampOf(left.path) != left.stamp) {
    log::out("Left in place what changed since it was found: " + left.path.string());
    return false;
  }
  // unlink removes a single entry and fails on a folder.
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
