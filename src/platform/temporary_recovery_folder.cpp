#include "platform/temporary_recovery_folder.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/brought_in_record.h"
#include "platform/data_root.h"
#include "platform/document.h"
#include "platform/file_manager.h"
#include "platform/file_names.h"
#include "platform/left_temporaries.h"
#include "platform/log.h"

namespace fs = std::filesystem;

namespace platform::temporary_recovery {

namespace {

// The record of the copies that came in but could not be removed (brought_in_record.h).
constexpr const char* kBroughtInRecord = "Temporary copies brought in";
// The system's temporary folders every launch looks in, whatever its TMPDIR: the one quitting
// uses when TMPDIR is not set, and the one that outlives a restart.
constexpr const char* kSharedTemporaryFolders[] = {"/tmp", "/var/tmp"};

// Whether `name` is `prefix` and then a random part, as mkdtemp makes it. The name only proposes
// a sibling: opening it as a PrivateFolder tells whether it is this user's own.
bool isSiblingName(std::string_view name, std::string_view prefix) {
  return name.starts_with(prefix) && isRandomPart(name.substr(prefix.size()));
}

std::mutex canonicalMutex;
// The data root as written -> its canonical path, found once (rememberDataRoot).
std::map<std::string, fs::path>& canonicalRoots() {
  static auto* roots = new std::map<std::string, fs::path>();  // lives for the process
  return *roots;
}

// The data root as written, made absolute and plain without asking its disk.
fs::path lexicalRoot() {
  std::error_code unknown;
  fs::path root = fs::absolute(dataRoot(), unknown);
  if (unknown) root = dataRoot();
  root = root.lexically_normal();
  if (root.has_parent_path() && root.filename().empty()) root = root.parent_path();
  return root;
}

// Its canonical path: the one kept for it, else realpath now when `ask` says so, else (not asked,
// or not there yet) as written.
fs::path canonicalRoot(bool ask) {
  const fs::path written = lexicalRoot();
  {
    std::lock_guard lock(canonicalMutex);
    const auto known = canonicalRoots().find(written.string());
    if (known != canonicalRoots().end()) return known->second;
  }
  if (!ask) return written;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(written.c_str(), nullptr), &std::free);
  const fs::path canonical = real != nullptr ? fs::path(real.get()) : written;
  if (real != nullptr) {
    std::lock_guard lock(canonicalMutex);
    canonicalRoots()[written.string()] = canonical;
  }
  return canonical;
}

// The folder's own name for the data root whose canonical path is `root`. FNV-1a of that path, the
// same digest on every build and run.
std::string folderName(const fs::path& root) {
  std::uint64_t digest = 14695981039346656037ULL;
  for (const unsigned char byte : root.string()) {
    digest ^= byte;
    digest *= 1099511628211ULL;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(digest));
  return "velto-recovered-" + std::to_string(::geteuid()) + "-" + digits;
}

// This process's system temporary folder: $TMPDIR when it is an absolute path, else /tmp.
fs::path temporaryFolder() {
  const char* shared = std::getenv("TMPDIR");
  const fs::path folder =
      shared != nullptr && fs::path(shared).is_absolute() ? fs::path(shared) : fs::path(kSharedTemporaryFolders[0]);
  fs::path plain = folder.lexically_normal();
  if (plain.has_parent_path() && plain.filename().empty()) plain = plain.parent_path();
  return plain;
}

// The siblings of `primary` in the folder above it: items named "<its name>-XXXXXX" (what mkdtemp
// makes), whatever they are; opening one as a PrivateFolder tells whether it is this user's own.
std::vector<fs::path> siblingsOf(const fs::path& primary) {
  std::vector<fs::path> siblings;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(primary.parent_path().c_str()), &::closedir);
  if (!dir) return siblings;
  const std::string prefix = primary.filename().string() + "-";
  while (const dirent* entry = ::readdir(dir.get())) {
    if (isSiblingName(entry->d_name, prefix)) siblings.push_back(primary.parent_path() / entry->d_name);
  }
  std::sort(siblings.begin(), siblings.end());
  return siblings;
}

// The system temporary folders a quit of this user may have kept copies in, each once however it
// is reached (a TMPDIR that is /tmp through a link is /tmp): this process's own, and those every
// launch looks in. Those that are not there are left out.
std::vector<fs::path> systemTemporaryFolders() {
  std::vector<fs::path> folders;
  std::vector<std::pair<dev_t, ino_t>> seen;
  std::vector<fs::path> candidates{temporaryFolder()};
  for (const char* shared : kSharedTemporaryFolders) candidates.emplace_back(shared);
  for (const fs::path& folder : candidates) {
    struct stat item {};
    if (::stat(folder.c_str(), &item) != 0 || !S_ISDIR(item.st_mode)) continue;
    const std::pair<dev_t, ino_t> identity{item.st_dev, item.st_ino};
    if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
    seen.push_back(identity);
    folders.push_back(folder);
  }
  return folders;
}

// Brings the file `name` of `folder` into `recovered` when it is a copy quitting kept (or the whole
// marked temporary of one whose run ended), and removes it there, or records it in `record` when
// it cannot be removed; removes a marked temporary of an ended run that holds nothing whole. What
// it brought in goes to `brought`; the stamp of each copy of quitting's it found, to `seen`.
void bringInFile(const PrivateFolder& folder, const std::string& name, const BringIn& how, BroughtInRecord& record,
                 std::vector<FileStamp>& seen, std::vector<fs::path>& brought) {
  const fs::path& place = folder.path();
  // A hidden one is a copy's marked temporary (written, maybe whole, never put under its name:
  // the copy hung or was killed), once the run that wrote it has ended; no other hidden item is
  // quitting's.
  fs::path forName = name;
  const bool temporary = name.front() == '.';
  if (temporary) {
    const auto read = readTemporaryName(name);
    if (!read || read->kind != TemporaryKind::written || isRunningWriter(*read)) return;
    forName = read->file;
  }
  const FileStamp stamp = folder.stampOf(name);
  if (stamp.lookError != 0) {
    // Nothing it does could be checked against what is there: it stays for a later launch.
    log::system("Could not look at " + (place / name).string() + ": " + std::strerror(stamp.lookError) +
                    ". It stays there.",
                log::kLevelError);
    return;
  }
  const auto removeLeft = [&] {
    if (folder.removeFile(name, &stamp)) log::out("Removed what an earlier run left of a write: " + (place / name).string());
  };
  if (!how.isDocument(forName)) {
    // An older build cut the name it was for short, extension and all: one that holds a whole
    // document stays, as no name to bring it in under is known.
    if (temporary) {
      auto bytes = folder.readFile(name, Document::kMaxFileBytes);
      if (bytes && how.isWhole && !how.isWhole(forName, *bytes)) {
        removeLeft();
      } else {
        log::out("Left what an earlier run left of a write, which may hold a whole document: " +
                 (place / name).string());
      }
    }
    return;
  }
  seen.push_back(stamp);
  if (record.holds(stamp)) {
    // It came in at an earlier launch: only its removal is left to do.
    if (folder.removeFile(name, &stamp)) record.drop(stamp);
    return;
  }
  auto bytes = folder.readFile(name, Document::kMaxFileBytes);
  if (bytes && temporary && how.isWhole && !how.isWhole(forName, *bytes)) {
    // Cut short: it holds nothing whole.
    removeLeft();
    return;
  }
  auto& files = FileManager::defaultManager();
  auto made = bytes ? files.createDirectory(how.into, true) : Result<void>(bytes.error());
  auto moved = made ? files.writeToFreeName(how.into / forName, *bytes) : Result<fs::path>(made.error());
  if (!moved) {
    log::system("Could not bring " + (place / name).string() + " into " + how.into.string() + ": " +
                    Document::reasonForFailure(moved.error()) + ". It stays there.",
                log::kLevelError);
    return;
  }
  log::system("Brought " + (place / name).string() + " into " + moved->string());
  brought.push_back(*moved);
  // Written and synced where it goes: only then does it leave the temporary folder, or, when it
  // cannot, is it recorded as brought in.
  if (auto removed = folder.removeFile(name, &stamp); !removed) {
    record.add(stamp);
    log::system("Could not remove " + (place / name).string() + ": " + Document::reasonForFailure(removed.error()) +
                    ". It came in and does not come in again.",
                log::kLevelError);
  }
}

}  // namespace

void rememberDataRoot() { canonicalRoot(true); }

fs::path primaryFolder() { return temporaryFolder() / folderName(canonicalRoot(false)); }

Result<PrivateFolder> openForWriting() {
  const fs::path primary = primaryFolder();
  auto own = PrivateFolder::open(primary, true);
  if (own) return own;
  // Its name is taken: a sibling of this user's own made earlier, else a new one.
  for (const fs::path& sibling : siblingsOf(primary)) {
    if (auto found = PrivateFolder::open(sibling, false)) return found;
  }
  std::string made = primary.string() + "-" + std::string(kRandomPartTemplate);
  if (::mkdtemp(made.data()) == nullptr) return own.error();
  // mkdtemp's 0700 less the umask: the owner's own bits back (nothing for others was ever there).
  ::chmod(made.c_str(), 0700);
  auto sibling = PrivateFolder::open(made, false);
  if (!sibling) return own.error();
  return sibling;
}

std::vector<fs::path> folders() {
  // At launch, off the main thread: the data root's canonical path as the lock found it, else as
  // its disk says now.
  const std::string name = folderName(canonicalRoot(true));
  std::vector<fs::path> found;
  for (const fs::path& system : systemTemporaryFolders()) {
    const fs::path primary = system / name;
    struct stat item {};
    if (::lstat(primary.c_str(), &item) == 0) found.push_back(primary);
    for (fs::path& sibling : siblingsOf(primary)) found.push_back(std::move(sibling));
  }
  return found;
}

bool isOne(const fs::path& folder) {
  const fs::path primary = primaryFolder();
  return folder == primary ||
         (folder.parent_path() == primary.parent_path() &&
          isSiblingName(folder.filename().string(), primary.filename().string() + "-"));
}

bool everyLaunchLooksIn(const fs::path& folder) {
  const fs::path system = folder.parent_path();
  return std::any_of(std::begin(kSharedTemporaryFolders), std::end(kSharedTemporaryFolders),
                     [&](const char* shared) { return system == fs::path(shared); });
}

std::vector<fs::path> bringIn(const BringIn& how) {
  std::vector<fs::path> brought;
  BroughtInRecord record(kBroughtInRecord);
  std::vector<FileStamp> seen;
  bool listedAll = true;
  for (const fs::path& place : folders()) {
    auto folder = PrivateFolder::open(place, false);
    if (!folder) {
      // None there: the usual case. One that is not private may hold anything but what quitting
      // kept.
      if (!(folder.error().domain == kFileErrorDomain && folder.error().code == ENOENT))
        log::system("Left what may be kept in " + place.string() + ": " + Document::reasonForFailure(folder.error()),
                    log::kLevelError);
      continue;
    }
    auto names = folder->regularFiles(true);
    if (!names) {
      listedAll = false;
      log::system("Could not look into " + place.string() + ": " + Document::reasonForFailure(names.error()),
                  log::kLevelError);
      continue;
    }
    for (const std::string& name : *names) bringInFile(*folder, name, how, record, seen, brought);
    // Emptied, it goes; anything left in it keeps it (a folder the name leads to instead is not
    // this one, and stays unless empty).
    ::rmdir(place.c_str());
  }
  if (listedAll) record.keepOnly(seen);
  if (auto saved = record.save(); !saved)
    log::system("Could not record what came in from the temporary folder in " + record.file().string() + ": " +
                    Document::reasonForFailure(saved.error()) + ". It may come in again.",
                log::kLevelError);
  return brought;
}

}  // namespace platform::temporary_recovery
