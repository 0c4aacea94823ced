// FileManager::trashItem: the desktop's trash, kept the way freedesktop file managers keep it so
// that any file manager lists what went there and can put it back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/clock.h"
#include "platform/file_manager.h"
#include "platform/file_names.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Names tried in one trash before giving up ("x.vli", "x.2.vli", ...).
constexpr int kMaxNameTries = 10000;

struct TrashFolder {
  fs::path folder;  // holds files/ and info/
  fs::path topdir;  // the file system's top for a top-directory trash, whose records hold relative paths
};

std::optional<fs::path> dataHome() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return fs::path(home) / ".local" / "share";
  }
  return std::nullopt;
}

// The device of `path`, or of the nearest item above it that exists when it is not made yet.
std::optional<dev_t> deviceOfNearest(fs::path path) {
  for (;;) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) return info.st_dev;
    if ((errno != ENOENT && errno != ENOTDIR) || path == path.root_path() || !path.has_parent_path()) {
      return std::nullopt;
    }
    path = path.parent_path();
  }
}

// A folder of this user's, made private when missing; a symbolic link or someone else's folder
// never is one.
bool ensurePrivateFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info;
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

bool ensureTrash(const fs::path& trash) {
  return ensurePrivateFolder(trash) && ensurePrivateFolder(trash / "files") && ensurePrivateFolder(trash / "info");
}

// The highest folder above `item` that is still on `device`: where its file system is mounted.
fs::path topDirectory(const fs::path& item, dev_t device) {
  fs::path top = item.parent_path();
  while (top != top.root_path()) {
    const fs::path up = top.parent_path();
    struct stat info;
    if (::stat(up.c_str(), &info) != 0 || info.st_dev != device) break;
    top = up;
  }
  return top;
}

std::optional<TrashFolder> trashFor(const fs::path& item, dev_t device) {
  if (auto home = dataHome(); home && deviceOfNearest(*home) == device) {
    std::error_code error;
    fs::create_directories(*home, error);
    if (error || !ensureTrash(*home / "Trash")) return std::nullopt;
    return TrashFolder{*home / "Trash", {}};
  }
  const fs::path top = topDirectory(item, device);
  const std::string uid = std::to_string(::getuid());
  // The administrator's shared trash counts only when it is a real folder with the sticky bit,
  // so that nobody can take another user's folder in it.
  struct stat shared;
  const fs::path sharedTrash = top / ".Trash";
  if (::lstat(sharedTrash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0 &&
      ensureTrash(sharedTrash / uid)) {
    return TrashFolder{sharedTrash / uid, top};
  }
  const fs::path ownTrash = top / (".Trash-" + uid);
  if (ensureTrash(ownTrash)) return TrashFolder{ownTrash, top};
  return std::nullopt;
}

// The record's path: RFC 2396 escaping, "/" kept.
std::string escapedPath(const std::string& path) {
  constexpr const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Local time without a zone, as the records want it.
std::string deletionDate() {
  const std::time_t now = std::chrono::system_clock::to_time_t(Clock::shared()->wallNow());
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

constexpr std::string_view kRecordExtension = ".trashinfo";

// The name in the trash: the item's own, then "<stem>.2<ext>"..., cut so that it and its record's
// name fit in `limit` bytes.
std::string candidateName(const fs::path& name, int attempt, std::size_t limit) {
  const std::size_t room = limit > kRecordExtension.size() ? limit - kRecordExtension.size() : limit;
  if (attempt == 1) return fittingName(name.stem().string(), name.extension().string(), room);
  return fittingName(name.stem().string(), "." + std::to_string(attempt) + name.extension().string(), room);
}

}  // namespace

bool FileManager::canTrashItem(const fs::path& given) const {
  std::error_code absoluteError;
  const fs::path path = fs::absolute(given, absoluteError).lexically_normal();
  struct stat item;
  if (absoluteError || ::lstat(path.c_str(), &item) != 0) return false;
  const auto trash = trashFor(path, item.st_dev);
  if (!trash) return false;
  if (!S_ISREG(item.st_mode)) return true;
  // A bind mount of the same file system refuses the move though the devices match, and only the
  // move itself would tell. A second name for the file in the trash asks the kernel the same
  // without moving it (the name goes again at once), so that whoever asks before a deletion is
  // told learns it first. A file system without such names cannot say: the move will.
  const fs::path files = trash->folder / "files";
  for (int attempt = 1; attempt <= kMaxNameTries; ++attempt) {
    const fs::path probe = files / (".probe-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
    if (calls_.link(path.c_str(), probe.c_str()) == 0) {
      ::unlink(probe.c_str());
      return true;
    }
    if (errno != EEXIST) return errno != EXDEV;
  }
  return true;
}

Result<fs::path> FileManager::trashItem(const fs::path& given) const {
  std::error_code absoluteError;
  const fs::path path = fs::absolute(given, absoluteError).lexically_normal();
  if (absoluteError) return fileError(absoluteError.value(), "Cannot move to the trash", given);
  struct stat item;
  if (::lstat(path.c_str(), &item) != 0) return fileError(errno, "Cannot move to the trash", path);
  const auto trash = trashFor(path, item.st_dev);
  if (!trash) return fileError(ENOTSUP, "No trash for", path);
  const std::string origin = trash->topdir.empty() ? path.string() : path.lexically_relative(trash->topdir).string();
  const std::string record = "[Trash Info]\nPath=" + escapedPath(origin) + "\nDeletionDate=" + deletionDate() + "\n";
  const std::size_t limit = nameLimitIn(trash->folder / "info");
  int lost = 0;
  for (int attempt = 1; attempt <= kMaxNameTries; ++attempt) {
    const std::string name = candidateName(path.filename(), attempt, limit);
    const fs::path info = trash->folder / "info" / (name + std::string(kRecordExtension));
    const fs::path target = trash->folder / "files" / name;
    // The record is made first and exclusively: it holds the name against another program
    // trashing at the same moment.
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fileError(errno, "Cannot write the trash record", info);
    }
    auto written = writeAll(fd, Data(record.begin(), record.end()));
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      const Error error = written ? fileError(errno, "Cannot write the trash record", info) : written.error();
      ::unlink(info.c_str());
      return error;
    }
    bool standInLost = false;
    if (placeWithoutReplacing(path.c_str(), target.c_str(), EmptyMeanwhile::allowed, standInLost) != 0) {
      const int code = errno;
      ::unlink(info.c_str());
      // An item left there without its record; a name taken again at once counts apart (the
      // stand-in of a file system without rename flags found another item), within a small bound.
      if (code == EEXIST && !(standInLost && ++lost == kMaxStandInsLost)) continue;
      // A bind mount of the same file system still refuses the move: there is no trash for it.
      return fileError(code == EXDEV ? ENOTSUP : code, "Cannot move to the trash", path);
    }
    return target;
  }
  return fileError(EEXIST, "No free name in the trash for", path);
}

}  // namespace platform
