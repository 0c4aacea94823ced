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
#include <map>
#include <memory>
#include <mutex>

#include "platform/data_root.h"
#include "platform/file_names.h"
#include "platform/left_temporaries.h"

namespace fs = std::filesystem;

namespace platform::temporary_recovery {

namespace {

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

// Its canonical path: the one kept for it, else realpath now, else (not there yet) as written.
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

fs::path temporaryFolder() {
  const char* shared = std::getenv("TMPDIR");
  return shared != nullptr && fs::path(shared).is_absolute() ? fs::path(shared) : fs::path("/tmp");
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

}  // namespace

void rememberDataRoot() { canonicalRoot(true); }

fs::path primaryFolder(bool ask) {
  // Asked of the disk only when not known yet: at quit its disk may have stopped answering, and the
  // launch has asked already. FNV-1a of the canonical path, the same digest on every build and run.
  const fs::path root = canonicalRoot(ask);
  std::uint64_t digest = 14695981039346656037ULL;
  for (const unsigned char byte : root.string()) {
    digest ^= byte;
    digest *= 1099511628211ULL;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(digest));
  return temporaryFolder() / ("velto-recovered-" + std::to_string(::geteuid()) + "-" + digits);
}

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
  const fs::path primary = primaryFolder();
  std::vector<fs::path> found;
  struct stat item {};
  if (::lstat(primary.c_str(), &item) == 0) found.push_back(primary);
  for (fs::path& sibling : siblingsOf(primary)) found.push_back(std::move(sibling));
  return found;
}

bool isOne(const fs::path& folder) {
  const fs::path primary = primaryFolder();
  return folder == primary ||
         (folder.parent_path() == primary.parent_path() &&
          isSiblingName(folder.filename().string(), primary.filename().string() + "-"));
}

}  // namespace platform::temporary_recovery
