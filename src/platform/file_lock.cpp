#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

constexpr mode_t kFileMode = 0600;
// Locks taken on an item that was no longer the one at the name, before it gives up (EBUSY): each
// takes another program's removal or replacement of it meanwhile.
constexpr int kMaxTakes = 8;

// The errno for an item of `kind` where `options` ask for another kind.
int refusalError(mode_t kind, const FileLockOptions& options) {
  if (kind == S_IFLNK) return ELOOP;
  if (options.folder) return ENOTDIR;
  return kind == S_IFDIR ? EISDIR : ENXIO;
}

bool isWantedKind(mode_t kind, const FileLockOptions& options) {
  return options.folder ? kind == S_IFDIR : kind == S_IFREG;
}

// Opens what is at `path` as `options` ask, or says why not in `result`.
int openItem(const char* path, const FileLockOptions& options, FileLock& result) {
  // Never waits for a FIFO's other end, and never makes a terminal this process's own.
  constexpr int kBase = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = -1;
  result.writable = false;
  result.refusedKind = 0;
  if (options.folder) {
    // The folder may be reached through a symbolic link (a data root kept elsewhere): followed.
    fd = ::open(path, O_RDONLY | O_DIRECTORY | kBase);
  } else {
    fd = ::open(path, O_RDWR | O_NOFOLLOW | kBase | (options.create ? O_CREAT : 0), kFileMode);
    result.writable = fd >= 0;
    if (fd < 0 && options.readOnlyFallback && (errno == EACCES || errno == EPERM || errno == EROFS))
      fd = ::open(path, O_RDONLY | O_NOFOLLOW | kBase);
  }
  if (fd >= 0) return fd;
  const int why = errno;
  struct stat there = {};
  const int looked = options.folder ? ::stat(path, &there) : ::lstat(path, &there);
  if (looked == 0 && !isWantedKind(there.st_mode & S_IFMT, options)) {
    result.refusedKind = there.st_mode & S_IFMT;
    result.error = refusalError(result.refusedKind, options);
  } else {
    result.error = why;
  }
  return -1;
}

}  // namespace

FileLock lockFile(const char* path, const FileLockOptions& options) {
  FileLock result;
  for (int take = 1;; ++take) {
    const int fd = openItem(path, options, result);
    if (fd < 0) return result;
    struct stat held = {};
    if (::fstat(fd, &held) != 0) {
      result.error = errno;
      ::close(fd);
      return result;
    }
    if (!isWantedKind(held.st_mode & S_IFMT, options)) {
      result.refusedKind = held.st_mode & S_IFMT;
      result.error = refusalError(result.refusedKind, options);
      ::close(fd);
      return result;
    }
    const int operation = (options.exclusive ? LOCK_EX : LOCK_SH) | (options.wait ? 0 : LOCK_NB);
    int locked = 0;
    do {
      locked = ::flock(fd, operation);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      result.error = errno;
      ::close(fd);
      return result;
    }
    if (options.stillAtName) {
      struct stat there = {};
      const int looked = options.folder ? ::stat(path, &there) : ::lstat(path, &there);
      if (looked != 0 || there.st_dev != held.st_dev || there.st_ino != held.st_ino) {
        // Removed, moved away or replaced while it was opened or waited for: the lock on what is
        // there now decides.
        ::close(fd);
        if (take == kMaxTakes) {
          result.error = EBUSY;
          return result;
        }
        continue;
      }
    }
    result.fd = fd;
    result.error = 0;
    return result;
  }
}

const char* itemKindText(mode_t kind) {
  switch (kind & S_IFMT) {
    case S_IFLNK:
      return "a symbolic link";
    case S_IFDIR:
      return "a folder";
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    case S_IFCHR:
    case S_IFBLK:
      return "a device";
    default:
      return "a file";
  }
}

}  // namespace platform
