#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/dispatch_queue.h"
#include "platform/file_lock.h"
#include "platform/file_watcher.h"
#include "platform/log.h"
#include "platform/running_process.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// More than a holder ever writes: a process id, a start time and a socket path.
constexpr std::size_t kLongestText = 4096;

fs::path lockPath(const fs::path& root) { return root / InstanceLock::kFileName; }

std::string quoted(const fs::path& path) { return "“" + path.string() + "”"; }

FileLockOptions folderLock() {
  FileLockOptions options;
  options.folder = true;
  return options;
}

// Made when missing; a file this user may only read is locked all the same (only nothing can be
// said in it).
FileLockOptions fileLock() {
  FileLockOptions options;
  options.create = true;
  options.readOnlyFallback = true;
  options.stillAtName = true;
  return options;
}

// The first line of what a holder says: its process id and, where /proc tells, when it started.
std::string runLine(pid_t process) {
  std::string line = std::to_string(process);
  if (const auto started = processStartTime(process)) line += " " + std::to_string(*started);
  return line + "\n";
}

template <typename Number>
bool wholeNumber(std::string_view text, Number* into) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *into);
  return error == std::errc() && end == text.data() + text.size();
}

// Parses a holder's text: "<pid>[ <start>]\n" (it has not said yet), then "<socket>\n" (where it
// takes launches) or "\n<why not>\n" (it takes none).
std::optional<InstanceLock::Holder> parseHolder(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() > 3) return std::nullopt;
  InstanceLock::Holder holder;
  const std::string_view run = lines[0];
  const std::size_t space = run.find(' ');
  if (!wholeNumber(run.substr(0, space), &holder.process) || holder.process <= 0) return std::nullopt;
  if (space != std::string_view::npos) {
    std::uint64_t started = 0;
    if (!wholeNumber(run.substr(space + 1), &started)) return std::nullopt;
    holder.started = started;
  }
  if (lines.size() == 2) {
    if (lines[1].empty()) return std::nullopt;
    holder.socket = lines[1];
  } else if (lines.size() == 3) {
    if (!lines[1].empty() || lines[2].empty()) return std::nullopt;
    holder.refusal = lines[2];
  }
  return holder;
}

// Reads the regular file at `path` without waiting and without following a link; none when it is
// anything else, or longer than a holder writes.
std::optional<std::string> readRegularFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat item = {};
  std::optional<std::string> text;
  if (::fstat(fd, &item) == 0 && S_ISREG(item.st_mode)) {
    std::string bytes(kLongestText + 1, '\0');
    std::size_t done = 0;
    for (;;) {
      const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += std::size_t(got);
      if (done == bytes.size()) break;
    }
    if (done <= kLongestText) text = bytes.substr(0, done);
  }
  ::close(fd);
  return text;
}

}  // namespace

// The holder's side: what it has locked and what it says. Its mutex guards all of it; the watcher
// of the data root folder puts what it says back from a global queue.
struct InstanceLock::State {
  fs::path root;
  std::mutex mutex;
  int folder = -1;
  int file = -1;  // the lock file this holder locked and writes, while it has one
  bool writable = false;
  std::string text;    // what it says; empty until it says something
  std::string unsaid;  // why the last writing of it failed; empty when it landed
  bool over = false;   // the lock was let go: nothing is written any more
  std::shared_ptr<FileWatcher> watcher;

  ~State() {
    for (const int fd : {folder, file}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Under mutex. Whether the file this holder writes is still the one at the name.
  bool fileIsAtName() const {
    if (file < 0) return false;
    struct stat held = {};
    struct stat there = {};
    return ::fstat(file, &held) == 0 && ::lstat(lockPath(root).c_str(), &there) == 0 && held.st_dev == there.st_dev &&
           held.st_ino == there.st_ino;
  }

  // Under mutex. Takes the file at the name (made when missing) in place of the one this holder
  // had, which was removed, moved away or replaced; nothing when something else lies there or
  // another process locks it.
  void takeFileAtName() {
    const FileLock taken = lockFile(lockPath(root).c_str(), fileLock());
    if (file >= 0) ::close(file);
    file = taken.fd;
    writable = taken.fd >= 0 && taken.writable;
  }

  // Under mutex. Writes `text` into the file at the name.
  bool write(std::string* why) {
    if (!fileIsAtName()) takeFileAtName();
    if (file < 0 || !writable) {
      if (why != nullptr) {
        *why = InstanceLock::whyNothingCanBeSaid(root);
        if (why->empty()) *why = "Velto could not lock " + quoted(lockPath(root));
      }
      return false;
    }
    // Written over what was there, never emptied first: on a full disk the room the file already
    // has still takes it.
    const bool written = ::pwrite(file, text.data(), text.size(), 0) == ssize_t(text.size()) &&
                         ::ftruncate(file, off_t(text.size())) == 0;
    if (!written && why != nullptr) {
      const int error = errno;
      *why = InstanceLock::whyNothingCanBeSaid(root);
      if (why->empty()) *why = quoted(lockPath(root)) + ": " + std::strerror(error);
    }
    return written;
  }

  // Under mutex. Keeps why what it says could not be written (empty: it was), and logs each new
  // reason.
  void noteUnsaid(const std::string& why) {
    if (std::exchange(unsaid, why) == why || why.empty()) return;
    log::system("This Velto cannot say in the data root where it takes requests (" + why +
                    "): a launch from another temporary folder does not find it",
                log::kLevelWarning);
  }

  // Under mutex. Whether the file at the name holds what this holder says.
  bool saysIt() const {
    if (!fileIsAtName()) return false;
    std::string there(text.size() + 1, '\0');
    return ::pread(file, there.data(), there.size(), 0) == ssize_t(text.size()) &&
           std::string_view(there).substr(0, text.size()) == text;
  }
};

bool InstanceLock::Holder::hasEnded() const { return processHasEnded(process, started); }

std::unique_ptr<InstanceLock> InstanceLock::take(const fs::path& root, std::string* error) {
  std::error_code ignored;
  fs::create_directories(root, ignored);
  const FileLock folder = lockFile(root.c_str(), folderLock());
  if (folder.error == EWOULDBLOCK) return nullptr;
  const FileLock file = lockFile(lockPath(root).c_str(), fileLock());
  if (file.error == EWOULDBLOCK) {
    // A Velto before this version holds the data root through its lock file alone.
    if (folder.fd >= 0) ::close(folder.fd);
    return nullptr;
  }
  if (folder.fd < 0 && file.fd < 0) {
    if (error != nullptr) {
      *error = file.refusedKind != 0
                   ? quoted(lockPath(root)) + " is " + itemKindText(file.refusedKind) + ", not a file"
                   : lockPath(root).string() + ": " + std::strerror(file.error);
    }
    return nullptr;
  }
  auto state = std::make_shared<State>();
  state->root = root;
  state->folder = folder.fd;
  state->file = file.fd;
  state->writable = file.fd >= 0 && file.writable;
  std::unique_ptr<InstanceLock> lock(new InstanceLock(state));
  // What an earlier holder wrote names a socket no one listens on any more.
  lock->say(::getpid(), {}, {}, nullptr);
  // What it says goes back into the file at the name whenever that goes or changes. Nothing of
  // this holder's own writes comes back as a change: they close nothing.
  std::weak_ptr<State> weak = state;
  state->watcher = FileWatcher::create(
      [](std::function<void()> work) { DispatchQueue::global()->async(std::move(work)); },
      [weak](const std::vector<FileWatcher::Event>& events) {
        // On a global queue.
        const auto aboutTheFile = [](const FileWatcher::Event& event) {
          return event.path.filename() == kFileName || event.destination.filename() == kFileName;
        };
        const auto held = weak.lock();
        if (held == nullptr) return;
        std::lock_guard guard(held->mutex);
        // What could not be written is tried again at any change in the data root folder (room
        // made on a full disk, something else at the name taken away).
        const bool tryAgain = !held->unsaid.empty() || std::any_of(events.begin(), events.end(), aboutTheFile);
        if (held->over || held->text.empty() || !tryAgain) return;
        if (held->saysIt()) {
          held->unsaid.clear();
          return;
        }
        std::string why;
        held->noteUnsaid(held->write(&why) ? std::string() : why);
      });
  if (state->watcher != nullptr) state->watcher->watch(root);
  return lock;
}

InstanceLock::~InstanceLock() {
  std::shared_ptr<FileWatcher> watcher;
  {
    std::lock_guard guard(state_->mutex);
    state_->over = true;
    watcher = std::move(state_->watcher);
    for (int* fd : {&state_->folder, &state_->file}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
  if (watcher != nullptr) watcher->unwatch(state_->root);
}

bool InstanceLock::say(pid_t process, const std::string& second, const std::string& third, std::string* why) {
  std::string text = runLine(process);
  if (!second.empty()) text += second + "\n";
  if (!third.empty()) text += "\n" + third + "\n";
  std::lock_guard guard(state_->mutex);
  state_->text = std::move(text);
  std::string unsaid;
  const bool written = state_->write(&unsaid);
  state_->noteUnsaid(written ? std::string() : unsaid);
  if (why != nullptr) *why = unsaid;
  return written;
}

bool InstanceLock::announce(const std::string& socket, std::string* why) {
  return announceFor(::getpid(), socket, why);
}

bool InstanceLock::announceFor(pid_t process, const std::string& socket, std::string* why) {
  return say(process, socket, {}, why);
}

bool InstanceLock::refuse(const std::string& reason, std::string* why) { return say(::getpid(), {}, reason, why); }

bool InstanceLock::isHeld(const fs::path& root) {
  FileLockOptions probe = folderLock();
  probe.exclusive = false;
  const FileLock folder = lockFile(root.c_str(), probe);
  if (folder.fd >= 0) ::close(folder.fd);
  if (folder.error == EWOULDBLOCK) return true;
  // A Velto before this version locks the file alone.
  FileLockOptions fileProbe;
  fileProbe.readOnlyFallback = true;
  fileProbe.exclusive = false;
  const FileLock file = lockFile(lockPath(root).c_str(), fileProbe);
  if (file.fd >= 0) ::close(file.fd);
  return file.error == EWOULDBLOCK;
}

std::optional<InstanceLock::Holder> InstanceLock::holder(const fs::path& root) {
  const std::optional<std::string> text = readRegularFile(lockPath(root));
  if (!text) return std::nullopt;
  return parseHolder(*text);
}

std::string InstanceLock::whyNothingCanBeSaid(const fs::path& root, bool* forGood) {
  if (forGood != nullptr) *forGood = false;
  const fs::path path = lockPath(root);
  struct stat there = {};
  if (::lstat(path.c_str(), &there) == 0) {
    if (!S_ISREG(there.st_mode)) {
      if (forGood != nullptr) *forGood = true;
      return quoted(path) + " is " + itemKindText(there.st_mode & S_IFMT) + ", not a file";
    }
    if (::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
      return "Velto may not write " + quoted(path);
  } else if (::access(root.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    return "Velto may not write in the data root " + quoted(root);
  }
  struct statvfs disk = {};
  if (::statvfs(root.c_str(), &disk) == 0 && disk.f_bavail == 0) return "the disk of the data root is full";
  return {};
}

}  // namespace platform
