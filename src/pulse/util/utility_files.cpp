// Files in the SDK data folder. Operations that read or change the folder's contents hold one
// class lock, so the telemetry's threads (logs queue, crash processing, caller threads) never
// interleave their file work.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/resettable_once.h"
#include "pulse/util/logger.h"
#include "pulse/util/utility.h"

namespace tlm {

namespace {

// Final component of the data folder path, appended to the application support directory once.
constexpr std::string_view kSdkDataFolderName = "com.velto.pulse";
// Larger files in the data folder are refused when loaded (crash reports stay far below).
constexpr std::size_t kMaxLoadedFileBytes = std::size_t{64} << 20;

// A function-local static, so it exists before its first use from any thread; being recursive, a
// thread that already holds it may lock it again.
std::recursive_mutex& filesLock() {
  static std::recursive_mutex lock;
  return lock;
}

// A component must stay inside the data folder: an absolute path would replace the folder when
// appended, and ".." would climb out of it.
bool isSafeComponent(std::string_view component) {
  if (component.empty()) return false;
  // Walks the path's parts, so "a/../../outside" is refused at its first "..", as is any component
  // with a ".." part, even one that would end inside the folder.
  const std::filesystem::path path(component);
  if (path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

// Writes the bytes in place (not atomically): create or truncate, then write everything.
platform::Result<void> writeInPlace(const std::filesystem::path& path, const platform::Data& bytes) {
  // O_TRUNC makes shorter new contents replace the old length, and empty data leaves an empty file
  // because the loop below never runs; O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return platform::fileError(errno, "open", path);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A write interrupted by a signal is retried, and a partial write continues from where it
    // stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is read before close, which may change it; a write of zero bytes counts as an I/O
      // error so the loop cannot spin.
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      return platform::fileError(code, "write", path);
    }
    written += static_cast<std::size_t>(n);
  }
  // A failing close is reported too, since some write errors surface only there.
  if (::close(fd) != 0) return platform::fileError(errno, "close", path);
  return {};
}

platform::ResettableOnce& directoryOnce() {
  static platform::ResettableOnce once;
  return once;
}

// Written once inside directoryOnce(), read after it.
std::filesystem::path& directoryPath() {
  static std::filesystem::path path;
  return path;
}

}  // namespace

std::filesystem::path Utility::pulseDirectoryURL() {
  // The body runs on the first call only: a folder removed later is not made again, and the path
  // is returned even when creating the folder failed.
  directoryOnce().call([] {
    directoryPath() = platform::Container::applicationSupport() / kSdkDataFolderName;
    createDirectoryAtURL(directoryPath());
  });
  return directoryPath();
}

// Lets the next pulseDirectoryURL call recompute the path and make the folder again.
void Utility::resetPulseDirectoryForTesting() {
  directoryOnce().resetForTesting();
}

std::optional<std::filesystem::path> Utility::fullURLForPathComponent(std::string_view component) {
  // Checked before pulseDirectoryURL, so a refused component never triggers folder creation.
  if (!isSafeComponent(component)) return std::nullopt;
  return pulseDirectoryURL() / component;
}

bool Utility::fileExistsForPathComponent(std::string_view component) {
  const auto url = fullURLForPathComponent(component);
  return url && platform::FileManager::defaultManager().isReachable(*url);
}

std::optional<std::filesystem::path> Utility::createFileAtPathComponent(std::string_view component,
                                                                        const platform::Data& data, bool atomically,
                                                                        bool forceOverwrite) {
  // Held across the existence check and the write, so two callers cannot both see no file and both
  // write it.
  std::lock_guard guard(filesLock());
  const auto url = fullURLForPathComponent(component);
  if (!url) return std::nullopt;
  auto& files = platform::FileManager::defaultManager();
  // When overwriting is not forced, an existing file is returned unchanged, the same answer a
  // fresh write gives.
  if (!forceOverwrite && files.fileExists(*url)) return url;
  // Makes missing parents with intermediates: "crashes/a b/report" makes "crashes" and "crashes/a
  // b" first.
  if (!createDirectoryAtURL(url->parent_path())) return std::nullopt;
  const auto written = atomically ? files.writeAtomically(*url, data) : writeInPlace(*url, data);
  if (!written) {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("Couldn't create new file at path {}", url->string()));
    return std::nullopt;
  }
  return url;
}

bool Utility::deleteItemForPathComponent(std::string_view component) {
  const auto url = fullURLForPathComponent(component);
  // On this path only deleteFileAtURL takes the class lock.
  return url && deleteFileAtURL(*url);
}

bool Utility::deleteFileAtURL(const std::filesystem::path& url) {
  // An empty path is refused before the lock is taken.
  if (url.empty()) return false;
  std::lock_guard guard(filesLock());
  const auto removed = platform::FileManager::defaultManager().removeItem(url);
  if (!removed) {
    // Logged only at debug level, since a missing item also ends here.
    TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Couldn't remove item at {}: {}", url.string(), removed.error().description));
    return false;
  }
  return true;
}

std::optional<std::filesystem::path> Utility::createDirectoryForPathComponent(std::string_view component) {
  std::lock_guard guard(filesLock());
  const auto url = fullURLForPathComponent(component);
  if (!url || !createDirectoryAtURL(*url)) return std::nullopt;
  return url;
}

std::optional<platform::Data> Utility::loadDataForPathComponent(std::string_view component) {
  std::lock_guard guard(filesLock());
  const auto url = fullURLForPathComponent(component);
  if (!url) return std::nullopt;
  // Reads at most kMaxLoadedFileBytes, 64 << 20 = 67108864 bytes; a failed read gives no data,
  // while an empty file gives empty data.
  auto bytes = platform::FileManager::defaultManager().readFile(*url, kMaxLoadedFileBytes);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

std::optional<std::vector<std::filesystem::path>> Utility::contentsOfDirectory(std::string_view component) {
  std::lock_guard guard(filesLock());
  const auto url = fullURLForPathComponent(component);
  if (!url) return std::nullopt;
  // Hidden entries are listed as well; a missing folder or a plain file fails and is logged at
  // debug level.
  auto entries = platform::FileManager::defaultManager().contentsOfDirectory(*url, /*skipsHiddenFiles=*/false);
  if (!entries) {
    TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Couldn't get files in the directory \"{}\": {}", std::string(component),
                                            entries.error().description));
    return std::nullopt;
  }
  return std::move(entries).value();
}

bool Utility::createFileAtPath(const std::filesystem::path& path, const platform::Data& contents) {
  // Takes any non-empty path rather than a component, so it is neither checked against the data
  // folder nor done under the class lock.
  return !path.empty() && writeInPlace(path, contents).ok();
}

bool Utility::createDirectoryAtURL(const std::filesystem::path& url) {
  if (url.empty()) return false;
  const auto created = platform::FileManager::defaultManager().createDirectory(url, /*withIntermediates=*/true);
  if (!created) {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("Couldn't create directory at {}: {}", url.string(), created.error().description));
    return false;
  }
  // Every directory made here is also excluded from backup, and a failed exclusion makes the whole
  // call false even though the directory exists.
  return disableBackupForDirectoryURL(url);
}

bool Utility::disableBackupForDirectoryURL(const std::filesystem::path& url) {
  // An empty URL gets a built ENOENT error, so it takes the same logging and false result as a
  // platform failure.
  const auto excluded = url.empty() ? platform::Result<void>(platform::Error{platform::kFileErrorDomain, ENOENT, "no URL", nullptr})
                                    : platform::FileManager::defaultManager().setExcludedFromBackup(url, true);
  if (!excluded) {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("Error excluding {} from iCloud backup {}", url.string(), excluded.error().description));
    return false;
  }
  return true;
}

}  // namespace tlm
