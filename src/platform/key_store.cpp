/*
 * Keeps each secret as one file at <store folder>/<encoded service>/<encoded account>, with
 * folders forced to mode 0700 and items to 0600. Every public operation takes the instance mutex,
 * builds its path through folder() and encodeName, and works with plain POSIX calls. Only add
 * creates folders, through serviceFolder and ensurePrivateFolder. An add writes a temporary beside
 * the target, syncs it and moves it in with a rename that refuses to replace, so a second adder of
 * the same account ends with kDuplicateItem instead of overwriting. Entries changed by add, remove
 * and clear are followed by an fsync of their folder.
 */
#include "platform/key_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/left_temporaries.h"
#include "platform/write_all.h"

namespace platform {

namespace {

// Owner-only permissions: folders also need the execute bit to be entered and listed, item files
// only read and write.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kItemMode = 0600;
constexpr std::string_view kFolderName = "KeyStore";
// Size of the stack buffer copy reads through; an item of 10000 bytes takes reads of 4096, 4096
// and 1808 bytes, then one that returns 0.
constexpr std::size_t kReadChunk = 4096;

// Makes `path` a folder of mode 0700 owned by us: created when missing, its mode set whatever
// the umask was, refused when something else (a file, a link) stands there.
bool ensurePrivateFolder(const std::filesystem::path& path) {
  // EEXIST is tolerated because the folder usually exists already; whatever stands at the path is
  // then checked below.
  if (::mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
  struct stat info {};
  // lstat rather than stat, so a symbolic link to a folder fails S_ISDIR and is refused instead of
  // being followed.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // Only the permission bits are compared, and chmod runs only when they differ; a folder left at
  // 0755 is set back to 0700 here.
  if ((info.st_mode & 07777) != kFolderMode && ::chmod(path.c_str(), kFolderMode) != 0) return false;
  return true;
}

// Flushes the folder itself so a new or removed entry survives a crash; false when the folder
// can't be opened or synced.
bool syncFolder(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace

std::filesystem::path KeyStore::defaultFolder() {
  // Recomputed at each call, so stores built with an empty folder follow any change of the data
  // root.
  return Container::library() / std::string(kFolderName);
}

KeyStore& KeyStore::shared() {
  // Function-local static: built once on first use, with an empty folder, so it always follows
  // defaultFolder().
  static KeyStore store;
  return store;
}

KeyStore::KeyStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path KeyStore::folder() const {
  return folder_.empty() ? defaultFolder() : folder_;
}

std::string KeyStore::encodeName(std::string_view name) {
  // The empty name becomes "=", which no other name can produce, because '=' is not plain and is
  // written as %3D.
  if (name.empty()) return "=";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // A '.' is plain only after the first byte, so no encoded name starts with '.', and clear
    // counts on that to tell items from leftover temporaries. '%' is escaped too, so "%2F" becomes
    // "%252F" and never meets the "%2F" of "/". Example: "../x" becomes "%2E.%2Fx".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || (c == '.' && i > 0);
    if (plain) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      // High nibble, then low nibble, in uppercase hex: a newline (0x0A) becomes "%0A".
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 0x0F]);
    }
  }
  return encoded;
}

std::filesystem::path KeyStore::itemPath(std::string_view service, std::string_view account) const {
  return folder() / encodeName(service) / encodeName(account);
}

std::optional<std::filesystem::path> KeyStore::serviceFolder(std::string_view service) const {
  const auto root = folder();
  std::error_code error;
  // Errors in making the parents are ignored here; ensurePrivateFolder below fails if the store
  // folder still can't be made.
  std::filesystem::create_directories(root.parent_path(), error);
  // Both levels are checked on every add, which also tightens a store folder whose mode was
  // loosened.
  if (!ensurePrivateFolder(root)) return std::nullopt;
  auto path = root / encodeName(service);
  if (!ensurePrivateFolder(path)) return std::nullopt;
  return path;
}

int KeyStore::add(std::string_view service, std::string_view account, const Data& value) {
  std::lock_guard guard(lock_);
  const auto serviceDir = serviceFolder(service);
  if (!serviceDir) return kIoError;
  const auto target = *serviceDir / encodeName(account);
  struct stat info {};
  // Fast refusal for anything already at the name, even a dangling link; a race with another adder
  // is settled later by the non-replacing rename.
  if (::lstat(target.c_str(), &info) == 0) return kDuplicateItem;

  // Written beside the target, made durable, then moved into place without replacing anything,
  // so a reader sees either no item or the whole value.
  std::string temporary = temporaryTemplateBeside(target);
  // mkostemp fills the template's trailing characters in place, so `temporary` then names the
  // created file.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return kIoError;
  // mkostemp opens with O_EXCL and mode 0600 already; fchmod makes the mode exact whatever the
  // umask is.
  const bool written = ::fchmod(fd, kItemMode) == 0 &&
                       writeAll(fd, std::string_view(reinterpret_cast<const char*>(value.data()), value.size())) &&
                       ::fsync(fd) == 0;
  // Close is checked apart because a deferred write error can surface there; any failure removes
  // the temporary.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(temporary.c_str());
    return kIoError;
  }
  if (FileManager::defaultManager().renameWithoutReplacing(temporary.c_str(), target.c_str(),
                                                           FileManager::EmptyMeanwhile::refused) != 0) {
    // errno is saved before unlink can overwrite it; EEXIST means another writer placed the item
    // after the lstat check.
    const int moved = errno;
    ::unlink(temporary.c_str());
    return moved == EEXIST ? kDuplicateItem : kIoError;
  }
  // Makes the new directory entry durable; its result does not change the status returned.
  syncFolder(*serviceDir);
  return kSuccess;
}

int KeyStore::copy(std::string_view service, std::string_view account, Data* value) const {
  std::lock_guard guard(lock_);
  const auto path = itemPath(service, account);
  // O_NOFOLLOW makes a symbolic link at the item path fail to open instead of being read through.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // ENOTDIR covers a service path that is a file, not a folder, and is reported as a missing item.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? kItemNotFound : kIoError;
  Data bytes;
  std::uint8_t chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return kIoError;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  // With a null `value` the item is still read in full, so the status says whether it can be read,
  // not only whether it exists.
  if (value) *value = std::move(bytes);
  return kSuccess;
}

int KeyStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard guard(lock_);
  const auto path = itemPath(service, account);
  if (::unlink(path.c_str()) != 0) return errno == ENOENT || errno == ENOTDIR ? kItemNotFound : kIoError;
  syncFolder(path.parent_path());
  return kSuccess;
}

int KeyStore::clear(std::string_view service) {
  std::lock_guard guard(lock_);
  const auto serviceDir = folder() / encodeName(service);
  DIR* dir = ::opendir(serviceDir.c_str());
  // A service that never had a folder answers kItemNotFound, not an error.
  if (!dir) return errno == ENOENT || errno == ENOTDIR ? kItemNotFound : kIoError;
  std::size_t removed = 0;
  bool failed = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Leftover temporaries of an interrupted add go too; they never counted as items.
    const bool item = name.front() != '.';
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) != 0) {
      failed = true;
    } else if (item) {
      ++removed;
    }
  }
  ::closedir(dir);
  // One failed unlink makes the whole call kIoError even when other items went; the service folder
  // itself is kept.
  if (failed) return kIoError;
  syncFolder(serviceDir);
  // A folder that held only temporaries, or nothing, answers kItemNotFound.
  return removed > 0 ? kSuccess : kItemNotFound;
}

std::vector<std::filesystem::path> KeyStore::removeLeftTemporaries() {
  std::lock_guard guard(lock_);
  std::vector<std::filesystem::path> removed;
  const auto services = FileManager::defaultManager().contentsOfDirectory(folder(), true);
  // A missing or unreadable store folder yields an empty list.
  if (!services) return removed;
  for (const auto& service : *services) {
    struct stat info {};
    // Only real service folders are swept: files lying directly in the store folder, and links,
    // are skipped.
    if (::lstat(service.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    auto left = platform::removeLeftTemporaries(service);
    removed.insert(removed.end(), left.begin(), left.end());
  }
  return removed;
}

}  // namespace platform
