#include "platform/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/file_names.h"
#include "platform/large_buffer.h"
#include "platform/left_temporaries.h"
#include "platform/log.h"
#include "platform/test_hook.h"
#include "platform/type_registry.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Deeper folder trees than this are refused by copy (a guard against runaway recursion).
constexpr int kMaxCopyDepth = 256;
constexpr std::size_t kCopyChunkBytes = 256 * 1024;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

Result<void> errnoError(const std::string& what, const fs::path& path) {
  return fileError(errno, what, path);
}

// The test hooks of setBeforePlacingForTesting, setPlaceholderStepForTesting and setLookForTesting.
TestHook<const fs::path&> beforePlacing;
TestHook<const fs::path&, FileManager::PlaceholderStep> placeholderStep;
TestHook<const fs::path&, int&, struct stat&> lookHook;

// replaceKeepingPrevious tries this many times to put its file at the path while what is there
// comes and goes between its steps.
constexpr int kMaxReplaceRounds = 3;

// A new file under `name` (whose template random part, kRandomPartTemplate, becomes one no item
// there has: fillRandomPart), opened for writing, as mkstemp(3) makes one, but with `mode`, which the umask narrows
// as it narrows every new file of the process: a descriptor, or -1 with errno set.
int createUniqueFile(std::string& name, mode_t mode) {
  constexpr int kMaxTries = 100;
  for (int tried = 0; tried < kMaxTries; ++tried) {
    fillRandomPart(name);
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// What a look at the name of an empty item made as a placeholder found.
enum class Holding {
  own,         // the same file, and for a file still empty
  other,       // another item, or nothing (a sync tool renamed its file there, or ours away)
  renumbered,  // the same in all but its inode: the disk gives it another one at each look
  unknown,     // the look failed (its errno in `code`)
};

// Whether `name` still holds the empty item `own` made as a placeholder: the same file, and for a
// file, still empty (a program that opened the name and wrote to it made it its own).
Holding holdsPlaceholder(const char* name, const struct stat& own, int& code) {
  struct stat now {};
  code = FileManager::look(fs::path(name), now);
  if (code != 0) return nameIsGone(code) ? Holding::other : Holding::unknown;
  const bool empty = S_ISDIR(own.st_mode) || now.st_size == 0;
  if (now.st_dev == own.st_dev && now.st_ino == own.st_ino) return empty ? Holding::own : Holding::other;
  // No other program makes an item of the same kind, owner and mode at the same nanosecond.
  const bool alike = now.st_dev == own.st_dev && now.st_mode == own.st_mode && now.st_uid == own.st_uid &&
                     now.st_mtim.tv_sec == own.st_mtim.tv_sec && now.st_mtim.tv_nsec == own.st_mtim.tv_nsec;
  return alike && empty ? Holding::renumbered : Holding::other;
}

void removePlaceholder(const char* name, const struct stat& own) {
  if (S_ISDIR(own.st_mode)) {
    ::rmdir(name);
  } else {
    ::unlink(name);
  }
}

// Renames `from` over `to`, where the caller made the empty item `own` as a placeholder, unless
// the name holds something else by now (a sync tool renamed its file there): then that stays and
// this fails with EEXIST, `lost` set. On failure the placeholder goes if it is still there, never
// another item. The rename replaces whatever came between the last look and the rename itself: no
// file system without rename flags can say. Where no look can tell the placeholder from another
// item (the look fails: its errno; the disk renumbers its files: ESTALE), it fails at once, and
// the name is freed of the placeholder as no look can confirm: what another program put there in
// that moment would go with it, as with the rename itself.
int renameOverPlaceholder(const char* from, const char* to, const struct stat& own, bool& lost) {
  placeholderStep.run(fs::path(to), FileManager::PlaceholderStep::made);
  int code = 0;
  switch (holdsPlaceholder(to, own, code)) {
    case Holding::own:
      break;
    case Holding::other:
      lost = true;
      errno = EEXIST;
      return -1;
    case Holding::renumbered:
      removePlaceholder(to, own);
      errno = ESTALE;
      return -1;
    case Holding::unknown:
      removePlaceholder(to, own);
      errno = code;
      return -1;
  }
  placeholderStep.run(fs::path(to), FileManager::PlaceholderStep::checked);
  if (::rename(from, to) == 0) return 0;
  code = errno;
  int looked = 0;
  if (holdsPlaceholder(to, own, looked) != Holding::other) removePlaceholder(to, own);
  errno = code;
  return -1;
}

}  // namespace

Error fileError(int code, const std::string& what, const fs::path& path) {
  return Error{kFileErrorDomain, code, what + " " + path.string() + ": " + std::strerror(code), nullptr};
}

bool nameIsGone(int code) { return code == ENOENT || code == ENOTDIR; }

bool nameIsGone(const Error& error) {
  return error.domain == kFileErrorDomain && nameIsGone(static_cast<int>(error.code));
}

FileSystemCalls FileSystemCalls::system() {
  FileSystemCalls calls;
  calls.renameNoReplace = [](const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  };
  calls.write = [](int fd, const void* bytes, std::size_t size) { return ::write(fd, bytes, size); };
  calls.remove = [](const char* path) { return ::remove(path); };
  calls.renameExchange = [](const char* a, const char* b) {
    return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
  };
  calls.link = [](const char* from, const char* to) { return ::link(from, to); };
  return calls;
}

FileManager::FileManager(FileSystemCalls calls) : calls_(std::move(calls)) {}

FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

Result<std::vector<fs::path>> FileManager::contentsOfDirectory(const fs::path& folder,
                                                               bool skipsHiddenFiles) const {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return fileError(errno, "Cannot list", folder);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (skipsHiddenFiles && name.front() == '.') continue;
    names.emplace_back(name);
  }
  if (errno != 0) return fileError(errno, "Cannot list", folder);
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char
  std::vector<fs::path> paths;
  paths.reserve(names.size());
  for (const auto& name : names) paths.push_back(folder / name);
  return paths;
}

Result<void> FileManager::createDirectory(const fs::path& folder, bool withIntermediates) const {
  std::error_code ec;
  if (withIntermediates) {
    fs::create_directories(folder, ec);
    if (ec) return fileError(ec.value(), "Cannot create folder", folder);
    return {};
  }
  if (::mkdir(folder.c_str(), 0755) != 0) return errnoError("Cannot create folder", folder);
  return {};
}

bool FileManager::fileExists(const fs::path& path, bool* isDirectory) const {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(info.st_mode);
  return true;
}

Result<void> FileManager::writeAll(int fd, const Data& bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = calls_.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError(errno, "Cannot write", fs::path());
    }
    if (n == 0) return fileError(EIO, "Cannot write", fs::path());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> FileManager::copyContents(int in, int out, const fs::path& from, const fs::path& to) const {
  Data chunk(kCopyChunkBytes);
  for (;;) {
    const ssize_t n = ::read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoError("Cannot read", from);
    if (n == 0) return {};
    chunk.resize(static_cast<std::size_t>(n));
    if (auto written = writeAll(out, chunk); !written) {
      return fileError(static_cast<int>(written.error().code), "Cannot write", to);
    }
    chunk.resize(kCopyChunkBytes);
  }
}

Result<void> FileManager::copyFile(const fs::path& from, const fs::path& to) const {
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return errnoError("Cannot open", from);
  struct stat info;
  if (::fstat(in.get(), &info) != 0) return errnoError("Cannot read", from);
  // O_EXCL: an item that appeared at the target since the caller looked is never overwritten.
  FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
  if (!out.valid()) return errnoError("Cannot create", to);
  Result<void> result = copyContents(in.get(), out.get(), from, to);
  if (result && ::close(out.release()) != 0) result = errnoError("Cannot write", to);
  if (!result) ::unlink(to.c_str());
  return result;
}

Result<void> FileManager::copyRecursively(const fs::path& from, const fs::path& to, int depth) const {
  if (depth > kMaxCopyDepth) return fileError(ELOOP, "Folder tree too deep to copy", from);
  struct stat info;
  if (::lstat(from.c_str(), &info) != 0) return errnoError("Cannot copy", from);
  if (S_ISLNK(info.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(from, ec);
    if (ec) return fileError(ec.value(), "Cannot copy", from);
    if (::symlink(target.c_str(), to.c_str()) != 0) return errnoError("Cannot create", to);
    return {};
  }
  if (S_ISREG(info.st_mode)) return copyFile(from, to);
  if (!S_ISDIR(info.st_mode)) return fileError(ENOTSUP, "Cannot copy special file", from);
  if (::mkdir(to.c_str(), (info.st_mode & 07777) | S_IRWXU) != 0) return errnoError("Cannot create", to);
  auto children = contentsOfDirectory(from, false);
  if (!children) {
    ::rmdir(to.c_str());
    return children.error();
  }
  for (const auto& child : *children) {
    auto copied = copyRecursively(child, to / child.filename(), depth + 1);
    if (!copied) {
      std::error_code ec;
      fs::remove_all(to, ec);
      return copied;
    }
  }
  return {};
}

Result<void> FileManager::copyItem(const fs::path& from, const fs::path& to) const {
  struct stat info;
  if (::lstat(to.c_str(), &info) == 0) return fileError(EEXIST, "Cannot copy onto existing item", to);
  if (errno != ENOENT) return errnoError("Cannot copy to", to);
  return copyRecursively(from, to, 0);
}

int FileManager::renameWithoutReplacing(const char* from, const char* to, EmptyMeanwhile emptyMeanwhile) const {
  bool lost = false;
  return placeWithoutReplacing(from, to, emptyMeanwhile, lost);
}

int FileManager::placeWithoutReplacing(const char* from, const char* to, EmptyMeanwhile emptyMeanwhile,
                                       bool& standInLost) const {
  if (calls_.renameNoReplace(from, to) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  // A file system whose rename takes no flags (network and stacked ones). A second name is
  // refused when the name is taken, as the rename would have been; then the first name goes.
  if (calls_.link(from, to) == 0) {
    if (::unlink(from) == 0) return 0;
    const int code = errno;
    ::unlink(to);
    errno = code;
    return -1;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return -1;
  if (emptyMeanwhile == EmptyMeanwhile::refused) return -1;
  // No second names there, or `from` is a folder: the name is taken by a new empty item made
  // only where none is, which the plain rename then replaces, if the name still holds it just
  // before. Whoever comes meanwhile finds the name taken; an empty folder is all a rename of a
  // folder may replace.
  struct stat info;
  if (const int code = look(fs::path(from), info); code != 0) {
    errno = code;
    return -1;
  }
  struct stat own {};
  if (S_ISDIR(info.st_mode)) {
    if (::mkdir(to, 0700) != 0) return -1;
    if (const int code = look(fs::path(to), own); code != 0) {
      // Made, but not to be looked at: the empty folder goes again (rmdir takes no other).
      ::rmdir(to);
      errno = nameIsGone(code) ? EEXIST : code;
      return -1;
    }
    if (!S_ISDIR(own.st_mode)) {
      errno = EEXIST;
      return -1;
    }
  } else {
    FileDescriptor placeholder(::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!placeholder.valid()) return -1;
    if (::fstat(placeholder.get(), &own) != 0) {
      const int code = errno;
      ::unlink(to);
      errno = code;
      return -1;
    }
  }
  return renameOverPlaceholder(from, to, own, standInLost);
}

Result<void> FileManager::moveItem(const fs::path& from, const fs::path& to) const {
  if (renameWithoutReplacing(from.c_str(), to.c_str()) == 0) return {};
  const int code = errno;
  if (code != EXDEV) return fileError(code, "Cannot move " + from.string() + " to", to);
  // Another file system: copy (which refuses an existing target), then remove the source. If the
  // source cannot be removed, the copy goes again so the move leaves one item, not two.
  if (auto copied = copyItem(from, to); !copied) return copied;
  if (auto removed = removeItem(from); !removed) {
    std::error_code ec;
    fs::remove_all(to, ec);
    return removed;
  }
  return {};
}

Result<void> FileManager::removeItem(const fs::path& path) const {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return errnoError("Cannot remove", path);
  if (S_ISDIR(info.st_mode)) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path, ec)) {
      fs::remove_all(entry.path(), ec);
      if (ec) return fileError(ec.value(), "Cannot remove", path);
    }
    if (ec) return fileError(ec.value(), "Cannot remove", path);
  }
  if (calls_.remove(path.c_str()) != 0) return errnoError("Cannot remove", path);
  return {};
}

Result<FileManager::Permissions> FileManager::permissionsFor(const fs::path& path, mode_t newFileMode) {
  struct stat existing;
  const int code = look(path, existing, true);
  if (code == 0) return Permissions{static_cast<mode_t>(existing.st_mode & 07777), false};
  // A file not to be looked at may be there: it must not lose its own permissions.
  if (!nameIsGone(code)) return fileError(code, "Cannot look at", path);
  return Permissions{newFileMode, true};
}

Result<std::string> FileManager::fillTemporaryBeside(const fs::path& path, Permissions permissions,
                                                     const char* failing,
                                                     const std::function<Result<void>(int fd)>& fill,
                                                     FileStamp* stamp) const {
  std::string temp = temporaryTemplateBeside(path);
  // A new file's permissions are given as it is made, so that the umask narrows them.
  FileDescriptor fd(createUniqueFile(temp, permissions.underUmask ? permissions.bits : mode_t{0600}));
  if (!fd.valid()) return fileError(errno, "Cannot create temporary file in", fs::path(temp).parent_path());
  auto fail = [&](int code, const char* what) -> Result<std::string> {
    fd.reset();
    ::unlink(temp.c_str());
    return fileError(code, what, path);
  };
  if (!permissions.underUmask && ::fchmod(fd.get(), permissions.bits) != 0) return fail(errno, "Cannot write");
  if (auto filled = fill(fd.get()); !filled) return fail(static_cast<int>(filled.error().code), failing);
  if (::fsync(fd.get()) != 0) return fail(errno, "Cannot sync");
  if (stamp != nullptr) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(errno, "Cannot write");
    *stamp = stampFrom(info);
  }
  if (::close(fd.release()) != 0) return fail(errno, "Cannot write");
  beforePlacing.run(path);
  return temp;
}

Result<std::string> FileManager::writeTemporaryBeside(const fs::path& path, const Data& bytes,
                                                      Permissions permissions, FileStamp* stamp) const {
  return fillTemporaryBeside(path, permissions, "Cannot write", [&](int fd) { return writeAll(fd, bytes); }, stamp);
}

Result<std::string> FileManager::copyTemporaryBeside(const fs::path& path, const fs::path& from) const {
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return fileError(errno, "Cannot open", from);
  struct stat info;
  if (::fstat(in.get(), &info) != 0) return fileError(errno, "Cannot read", from);
  if (!S_ISREG(info.st_mode)) return fileError(S_ISDIR(info.st_mode) ? EISDIR : ENOTSUP, "Cannot copy", from);
  // A new file: none of the source's permissions (a world-writable download, set-id bits).
  return fillTemporaryBeside(path, {kNewFileMode, true}, "Cannot copy to",
                             [&](int fd) { return copyContents(in.get(), fd, from, path); });
}

namespace {

// A rename is durable only once the folder's entry is on disk too.
void syncFolderOf(const fs::path& path) {
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

// Renames the temporary `written`, made beside `path`, to the kept previous's name of the same
// random part; on failure it is removed.
Result<std::string> renameAsKeptPrevious(const FileManager& files, const std::string& written, const fs::path& path) {
  std::string kept = temporaryTemplateBeside(path, TemporaryKind::previous);
  constexpr std::size_t kRandom = kRandomPartTemplate.size();
  kept.replace(kept.size() - kRandom, kRandom, written, written.size() - kRandom, kRandom);
  if (files.renameWithoutReplacing(written.c_str(), kept.c_str()) != 0) {
    const int code = errno;
    ::unlink(written.c_str());
    return fileError(code, "Cannot write", path);
  }
  return kept;
}

}  // namespace

Result<void> FileManager::writeAtomically(const fs::path& path, const Data& bytes, mode_t newFileMode) const {
  auto permissions = permissionsFor(path, newFileMode);
  if (!permissions) return permissions.error();
  auto temp = writeTemporaryBeside(path, bytes, *permissions);
  if (!temp) return temp.error();
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp->c_str());
    return fileError(code, "Cannot replace", path);
  }
  syncFolderOf(path);
  return {};
}

Result<FileManager::Replacement> FileManager::replaceKeepingPrevious(const fs::path& path, const Data& bytes) const {
  // Where the file system cannot swap, a change since now is what another program wrote meanwhile.
  // A look that fails here tells no change: then whatever is there at the rename is kept aside.
  const FileStamp before = stampOf(path);
  auto permissions = permissionsFor(path, kNewFileMode);
  if (!permissions) return permissions.error();
  Replacement replacement;
  auto written = writeTemporaryBeside(path, bytes, *permissions, &replacement.written);
  if (!written) return written.error();
  // The swap leaves what it took the place of under the name the new file had: a name of its own
  // kind, which a later launch never takes for a write of the program's (it may be another
  // program's version). Only whole, synced bytes ever carry it.
  auto temp = renameAsKeptPrevious(*this, *written, path);
  if (!temp) return temp.error();
  // Swapped until the path holds the new file: each try takes whatever is there at that moment,
  // for as long as what is there comes and goes between the steps, kMaxReplaceRounds times.
  for (int round = 1;; ++round) {
    const bool again = round < kMaxReplaceRounds;
    if (calls_.renameExchange(temp->c_str(), path.c_str()) == 0) {
      replacement.previous = fs::path(*temp);
      break;
    }
    int code = errno;
    if (code == ENOENT) {
      // Nothing there to swap with: the new file goes in without replacing anything, or, when
      // something came meanwhile, the swap is tried again.
      if (renameWithoutReplacing(temp->c_str(), path.c_str()) == 0) break;
      code = errno;
      if (code == EEXIST && again) continue;
    } else if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
      // A file system that cannot swap: replaced as writeAtomically does, unless what is there
      // changed since the write began (another program wrote it meanwhile). That is moved aside
      // first, under a hidden temporary name as the swap would have left it, and is `previous`.
      const FileStamp now = stampOf(path);
      if (now.lookError != 0) {
        // Whatever is there may be another program's version: not replaced unseen.
        code = now.lookError;
      } else if (now.gone()) {
        // Gone meanwhile: the new file goes in without replacing what may come now.
        if (renameWithoutReplacing(temp->c_str(), path.c_str()) == 0) break;
        code = errno;
        if (code == EEXIST && again) continue;
      } else {
        std::optional<fs::path> aside;
        if (now != before) {
          auto moved = moveAside(path);
          if (!moved) {
            code = static_cast<int>(moved.error().code);
            if (code == ENOENT && again) continue;  // gone since: nothing to keep
            ::unlink(temp->c_str());
            return moved.error();
          }
          aside = std::move(*moved);
        }
        if (::rename(temp->c_str(), path.c_str()) == 0) {
          replacement.previous = std::move(aside);
          break;
        }
        code = errno;
        // What was moved aside goes back, unless something took its place meanwhile.
        if (aside && renameWithoutReplacing(aside->c_str(), path.c_str()) != 0) {
          log::system("Kept the version another program wrote of " + path.string() + " at " + aside->string(),
                      log::kLevelWarning);
        }
      }
    }
    ::unlink(temp->c_str());
    return fileError(code, "Cannot replace", path);
  }
  syncFolderOf(path);
  return replacement;
}

Result<fs::path> FileManager::moveAside(const fs::path& path) const {
  for (int lost = 0;;) {
    // The name taken by an empty file of its own, which the rename then replaces if it is still there.
    std::string aside = temporaryTemplateBeside(path, TemporaryKind::previous);
    FileDescriptor placeholder(createUniqueFile(aside, 0600));
    if (!placeholder.valid()) return fileError(errno, "Cannot create temporary file in", path.parent_path());
    struct stat own {};
    if (::fstat(placeholder.get(), &own) != 0) {
      const int code = errno;
      placeholder.reset();
      ::unlink(aside.c_str());
      return fileError(code, "Cannot move aside", path);
    }
    placeholder.reset();
    bool standInLost = false;
    if (renameOverPlaceholder(path.c_str(), aside.c_str(), own, standInLost) == 0) return fs::path(aside);
    const int code = errno;
    if (!standInLost) return fileError(code, "Cannot move aside", path);
    if (++lost == kMaxStandInsLost) return fileError(code, "No name held long enough to move aside", path);
  }
}

Result<void> FileManager::exchangeItems(const fs::path& a, const fs::path& b) const {
  if (calls_.renameExchange(a.c_str(), b.c_str()) != 0) return errnoError("Cannot swap " + a.string() + " with", b);
  syncFolderOf(b);
  return {};
}

FileManager::NextName FileManager::countingNames(const fs::path& wanted) {
  // "Name", "Name 2", "Name 3"...: the counter after the one of the name found taken, the name
  // cut to make room for it.
  return [wanted, counter = 1](const fs::path&) mutable -> std::optional<fs::path> {
    ++counter;
    return fittingPath(wanted.parent_path(), wanted.stem().string(),
                       " " + std::to_string(counter) + wanted.extension().string());
  };
}

void FileManager::setBeforePlacingForTesting(std::function<void(const fs::path& wanted)> hook) {
  beforePlacing.set(std::move(hook));
}

void FileManager::setPlaceholderStepForTesting(std::function<void(const fs::path& name, PlaceholderStep step)> hook) {
  placeholderStep.set(std::move(hook));
}

Result<fs::path> FileManager::renameToFreeName(const std::string& from, const fs::path& wanted,
                                               const NextName& next) const {
  const NextName names = next ? next : countingNames(wanted);
  // Each name found taken was taken by another item, so the search ends; the bound guards
  // against a `next` that keeps giving taken names. A name taken again at once after the stand-in
  // of a file system without rename flags took it counts apart, within a small bound: the stand-in
  // left nothing there, but a search that never finds it would walk on through every name.
  constexpr int kMaxCandidates = 10000;
  fs::path candidate = wanted;
  int lost = 0;
  for (int tried = 1;; ++tried) {
    bool standInLost = false;
    if (placeWithoutReplacing(from.c_str(), candidate.c_str(), EmptyMeanwhile::allowed, standInLost) == 0) {
      syncFolderOf(candidate);
      return candidate;
    }
    const int code = errno;
    if (code != EEXIST) return fileError(code, "Cannot write", candidate);
    if (standInLost && ++lost == kMaxStandInsLost)
      return fileError(code, "No name held long enough to write", wanted);
    std::optional<fs::path> after = tried < kMaxCandidates ? names(candidate) : std::nullopt;
    if (!after) return fileError(EEXIST, "No free name for", wanted);
    candidate = std::move(*after);
  }
}

Result<fs::path> FileManager::writeToFreeName(const fs::path& wanted, const Data& bytes, const NextName& next) const {
  auto temp = writeTemporaryBeside(wanted, bytes, {kNewFileMode, true});
  if (!temp) return temp.error();
  auto written = renameToFreeName(*temp, wanted, next);
  if (!written) ::unlink(temp->c_str());
  return written;
}

Result<fs::path> FileManager::copyToFreeName(const fs::path& from, const fs::path& wanted, const NextName& next) const {
  auto temp = copyTemporaryBeside(wanted, from);
  if (!temp) return temp.error();
  auto copied = renameToFreeName(*temp, wanted, next);
  if (!copied) ::unlink(temp->c_str());
  return copied;
}

Result<fs::path> FileManager::moveToFreeName(const fs::path& from, const fs::path& wanted, const NextName& next) const {
  return renameToFreeName(from.string(), wanted, next);
}

Result<Data> FileManager::readFile(const fs::path& path, std::size_t maxBytes) const {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fileError(errno, "Cannot open", path);
  return readOpenFile(fd.get(), path, maxBytes);
}

Result<Data> FileManager::readOpenFile(int fd, const fs::path& path, std::size_t maxBytes) const {
  struct stat info;
  if (::fstat(fd, &info) != 0) return fileError(errno, "Cannot read", path);
  if (S_ISDIR(info.st_mode)) return fileError(EISDIR, "Cannot read", path);
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > maxBytes) {
    return fileError(EFBIG, "File too large to read", path);
  }
  // Fresh memory costs a page fault per 4 KB filled, which for a large document takes longer than
  // the read itself: the buffer asks for large pages, and is made once at its final size.
  Data bytes;
  reserveLarge(bytes, static_cast<std::size_t>(info.st_size));
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      // The file may grow while it is read: one byte past the end tells, without moving what was
      // read (that would fault every page again).
      std::uint8_t next = 0;
      const ssize_t n = ::read(fd, &next, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fileError(errno, "Cannot read", path);
      if (n == 0) break;
      if (bytes.size() >= maxBytes) return fileError(EFBIG, "File too large to read", path);
      bytes.resize(std::min(maxBytes, bytes.size() + kCopyChunkBytes));
      bytes[done++] = next;
      continue;
    }
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError(errno, "Cannot read", path);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

FileStamp stampFrom(const struct stat& info) {
  return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

int FileManager::look(const fs::path& path, struct stat& info, bool followLinks) {
  int code = (followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) == 0 ? 0 : errno;
  lookHook.run(path, code, info);
  return code;
}

bool FileManager::nameIsGoneAt(const fs::path& path, bool followLinks) {
  struct stat info {};
  const int code = look(path, info, followLinks);
  return code != 0 && nameIsGone(code);
}

int FileManager::lookIn(int folder, const char* name, const fs::path& path, struct stat& info, bool followLinks) {
  int code = ::fstatat(folder, name, &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  lookHook.run(path, code, info);
  return code;
}

void FileManager::setLookForTesting(std::function<void(const fs::path& path, int& error, struct stat& info)> hook) {
  lookHook.set(std::move(hook));
}

FileStamp FileManager::stampOf(const fs::path& path) {
  struct stat info {};
  const int code = look(path, info);
  if (code == 0) return stampFrom(info);
  FileStamp stamp;
  if (!nameIsGone(code)) stamp.lookError = code;
  return stamp;
}

bool FileManager::isReachable(const fs::path& path) const {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno != ENOENT) return false;
  const fs::path placeholder = path.parent_path() / ("." + path.filename().string() + ".icloud");
  return ::lstat(placeholder.c_str(), &info) == 0;
}

std::string FileManager::localizedName(const fs::path& path) {
  std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name;
  const auto type = TypeRegistry::shared().typeForExtension(name.substr(dot + 1));
  if (type && type->hidesExtension) name.resize(dot);
  return name;
}

Result<void> FileManager::setHasHiddenExtension(const fs::path&, bool) const { return {}; }
Result<void> FileManager::setExcludedFromBackup(const fs::path&, bool) const { return {}; }

std::atomic<long> SecurityScopedAccess::outstanding_{0};

bool SecurityScopedAccess::start(const fs::path&) {
  outstanding_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void SecurityScopedAccess::stop(const fs::path&) { outstanding_.fetch_sub(1, std::memory_order_relaxed); }

long SecurityScopedAccess::outstanding() { return outstanding_.load(std::memory_order_relaxed); }

}  // namespace platform
