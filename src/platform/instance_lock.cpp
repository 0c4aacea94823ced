#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace platform {

namespace {

std::filesystem::path lockPath(const std::filesystem::path& root) { return root / InstanceLock::kFileName; }

// Opened for writing where it can be, else for reading: a lock taken on a file this user may only
// read holds as well, it only cannot say where the holder listens.
int openLockFile(const std::filesystem::path& root, std::string* error) {
  std::error_code ignored;
  std::filesystem::create_directories(root, ignored);
  const std::string path = lockPath(root).string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && error != nullptr) *error = path + ": " + std::strerror(errno);
  return fd;
}

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::take(const std::filesystem::path& root, std::string* error) {
  const int fd = openLockFile(root, error);
  if (fd < 0) return nullptr;
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int why = errno;
    ::close(fd);
    if (why != EWOULDBLOCK && error != nullptr) *error = lockPath(root).string() + ": " + std::strerror(why);
    return nullptr;
  }
  std::unique_ptr<InstanceLock> lock(new InstanceLock(fd));
  // What an earlier holder wrote names a socket no one listens on any more.
  (void)!::ftruncate(fd, 0);
  return lock;
}

bool InstanceLock::isHeld(const std::filesystem::path& root) {
  const int fd = ::open(lockPath(root).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  const bool held = locked != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

InstanceLock::~InstanceLock() { ::close(fd_); }

bool InstanceLock::announce(const std::string& socket) {
  const std::string text = std::to_string(::getpid()) + "\n" + socket + "\n";
  if (::ftruncate(fd_, 0) != 0) return false;
  return ::pwrite(fd_, text.data(), text.size(), 0) == ssize_t(text.size());
}

std::optional<InstanceLock::Holder> InstanceLock::holder(const std::filesystem::path& root) {
  std::ifstream file(lockPath(root));
  std::string process;
  std::string socket;
  if (!std::getline(file, process) || !std::getline(file, socket) || socket.empty() || file.peek() != EOF) {
    return std::nullopt;
  }
  Holder holder;
  std::istringstream number(process);
  if (!(number >> holder.process) || holder.process <= 0 || !number.eof()) return std::nullopt;
  holder.socket = socket;
  return holder;
}

}  // namespace platform
