#include "platform/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/file_manager.h"
#include "platform/write_all.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Tries at a hidden temporary name, and at a free name, before giving up.
constexpr int kMaxTemporaryNames = 100;
constexpr int kMaxCandidates = 10000;

Error notPrivate(const fs::path& path, const std::string& why) {
  return Error{kPrivateFolderErrorDomain, kNotPrivateFolder,
               path.string() + " is not a private folder: " + why, nullptr};
}

// Closes on every way out.
struct Descriptor {
  int fd;
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

}  // namespace

Result<PrivateFolder> PrivateFolder::open(const fs::path& path, bool create) {
  bool made = false;
  if (create) {
    if (::mkdir(path.c_str(), kFolderMode) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return fileError(errno, "Cannot create", path);
    }
  }
  // O_NOFOLLOW: a symbolic link in its place (another user's, in a folder all share) fails here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    // With O_DIRECTORY a link fails as ENOTDIR: told apart from a file for the person's sake.
    struct stat item {};
    if ((code == ELOOP || code == ENOTDIR) && ::lstat(path.c_str(), &item) == 0 && S_ISLNK(item.st_mode))
      return notPrivate(path, "it is a symbolic link");
    return fileError(code, "Cannot open", path);
  }
  PrivateFolder folder(fd, path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fileError(errno, "Cannot open", path);
  if (info.st_uid != ::geteuid()) return notPrivate(path, "another user owns it");
  // Made just now: the process's umask may have taken bits from the owner's own.
  if (made && ::fchmod(fd, kFolderMode) != 0) return fileError(errno, "Cannot create", path);
  // Others may have put anything in a folder they could enter.
  if (!made && (info.st_mode & 077) != 0) return notPrivate(path, "other users may enter it");
  return folder;
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PrivateFolder::~PrivateFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<fs::path> PrivateFolder::writeToFreeName(const std::string& wanted, const Data& bytes) const {
  // A hidden temporary first: a write cut short leaves no file under a name that looks whole.
  static std::atomic<unsigned> serial{0};
  std::string temporary;
  int fd = -1;
  for (int tried = 0; tried < kMaxTemporaryNames && fd < 0; ++tried) {
    temporary = "." + wanted + "." + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0 && errno != EEXIST) return fileError(errno, "Cannot create temporary file in", path_);
  }
  if (fd < 0) return fileError(EEXIST, "Cannot create temporary file in", path_);
  Descriptor file(fd);
  auto fail = [&](int code, const char* what, const fs::path& about) -> Result<fs::path> {
    ::unlinkat(fd_, temporary.c_str(), 0);
    return fileError(code, what, about);
  };
  if (!writeAll(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
    return fail(errno, "Cannot write", path_ / wanted);
  if (::fsync(fd) != 0) return fail(errno, "Cannot sync", path_ / wanted);
  // Named as FileManager::writeToFreeName names its files.
  const FileManager::NextName next = FileManager::countingNames(path_ / wanted);
  std::string candidate = wanted;
  for (int tried = 1; tried <= kMaxCandidates; ++tried) {
    if (tried > 1) {
      const auto after = next(path_ / candidate);
      if (!after) break;
      candidate = after->filename().string();
    }
    int placed = ::renameat2(fd_, temporary.c_str(), fd_, candidate.c_str(), RENAME_NOREPLACE);
    if (placed != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
      // A file system whose rename takes no flags: a second name never replaces either.
      placed = ::linkat(fd_, temporary.c_str(), fd_, candidate.c_str(), 0);
      if (placed == 0) ::unlinkat(fd_, temporary.c_str(), 0);
    }
    if (placed == 0) {
      // The new name is durable only once the folder's entry is on disk too.
      ::fsync(fd_);
      return path_ / candidate;
    }
    if (errno != EEXIST) return fail(errno, "Cannot write", path_ / candidate);
  }
  return fail(EEXIST, "No free name for", path_ / wanted);
}

Result<std::vector<std::string>> PrivateFolder::regularFiles() const {
  // A descriptor of its own: reading the folder moves the descriptor's position.
  const int listed = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return fileError(errno, "Cannot list", path_);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), &::closedir);
  if (!dir) {
    const int code = errno;
    ::close(listed);
    return fileError(code, "Cannot list", path_);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;
    struct stat info {};
    if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
      names.push_back(name);
    errno = 0;
  }
  if (errno != 0) return fileError(errno, "Cannot list", path_);
  std::sort(names.begin(), names.end());
  return names;
}

Result<Data> PrivateFolder::readFile(const std::string& name, std::size_t maxBytes) const {
  const fs::path shown = path_ / name;
  // O_NONBLOCK: a pipe put under the name must not hold the read; only a regular file is read.
  Descriptor file(::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return fileError(errno, "Cannot open", shown);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return fileError(errno, "Cannot read", shown);
  if (!S_ISREG(info.st_mode)) return fileError(EINVAL, "Not a regular file:", shown);
  return FileManager::defaultManager().readOpenFile(file.fd, shown, maxBytes);
}

Result<void> PrivateFolder::removeFile(const std::string& name) const {
  if (::unlinkat(fd_, name.c_str(), 0) != 0) return fileError(errno, "Cannot remove", path_ / name);
  return {};
}

}  // namespace platform
