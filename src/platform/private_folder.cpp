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

fs::path PrivateFolder::throughDescriptor() const {
  // The kernel's link to the open folder itself: a path under it reaches the folder checked, never
  // an item put at its name meanwhile. Without /proc (or where it leads elsewhere) only the name
  // is left, checked when the folder was opened.
  const fs::path link = "/proc/self/fd/" + std::to_string(fd_);
  struct stat linked {};
  struct stat own {};
  if (::stat(link.c_str(), &linked) == 0 && ::fstat(fd_, &own) == 0 && linked.st_dev == own.st_dev &&
      linked.st_ino == own.st_ino)
    return link;
  return path_;
}

Result<fs::path> PrivateFolder::writeToFreeName(const std::string& wanted, const Data& bytes) const {
  const fs::path through = throughDescriptor();
  // The file layer's one placing path: a marked temporary, synced, then the first free name.
  auto written = FileManager::defaultManager().writeToFreeName(through / wanted, bytes);
  if (written) {
    // Its file is for this user alone, as the folder is.
    ::fchmodat(fd_, written->filename().c_str(), kFileMode, 0);
    return path_ / written->filename();
  }
  Error error = written.error();
  // Said with the folder's own path.
  const std::string shown = through.string();
  if (const auto at = error.description.find(shown); at != std::string::npos && through != path_)
    error.description.replace(at, shown.size(), path_.string());
  return error;
}

FileStamp PrivateFolder::stampOf(const std::string& name) const {
  struct stat info {};
  const int code = FileManager::lookIn(fd_, name.c_str(), path_ / name, info);
  if (code == 0) return stampFrom(info);
  FileStamp stamp;
  if (!nameIsGone(code)) stamp.lookError = code;
  return stamp;
}

Result<std::vector<std::string>> PrivateFolder::regularFiles(bool hidden) const {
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
    if (name.empty() || name == "." || name == ".." || (name.front() == '.' && !hidden)) continue;
    struct stat info {};
    // One the disk will not let it look at may be a file: the list would leave it out unsaid.
    const int code = FileManager::lookIn(fd_, name.c_str(), path_ / name, info);
    if (code != 0 && !nameIsGone(code)) return fileError(code, "Cannot look at", path_ / name);
    if (code == 0 && S_ISREG(info.st_mode)) names.push_back(name);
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

Result<void> PrivateFolder::removeFile(const std::string& name, const FileStamp* stamp) const {
  if (stamp != nullptr) {
    const FileStamp now = stampOf(name);
    if (now.lookError != 0) return fileError(now.lookError, "Cannot remove", path_ / name);
    if (now != *stamp) return fileError(ESTALE, "Cannot remove", path_ / name);
  }
  if (::unlinkat(fd_, name.c_str(), 0) != 0) return fileError(errno, "Cannot remove", path_ / name);
  return {};
}

}  // namespace platform
