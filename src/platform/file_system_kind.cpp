#include "platform/file_system_kind.h"

#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "platform/test_hook.h"

namespace platform {

namespace {

struct KnownType {
  std::int64_t magic;
  FileSystemKind kind;
};

// The kernel's magic numbers of the file systems that are not local (linux/magic.h and the file
// systems' own sources; FUSE's covers fuseblk too).
constexpr std::array<KnownType, 9> kNotLocal{{
    {0x65735546, FileSystemKind::userSpace},  // FUSE
    {0x6969, FileSystemKind::network},        // NFS
    {0x517B, FileSystemKind::network},        // SMB
    {0xFF534D42, FileSystemKind::network},    // CIFS
    {0xFE534D42, FileSystemKind::network},    // SMB2
    {0x01021997, FileSystemKind::network},    // 9p
    {0x00C36400, FileSystemKind::network},    // Ceph
    {0x5346414F, FileSystemKind::network},    // OpenAFS
    {0x6B414653, FileSystemKind::network},    // kAFS
}};

// The test seam of setFileSystemTypeForTesting: sets the type it answers for a path, if any.
TestHook<const std::filesystem::path&, std::optional<std::int64_t>&> typeAnswer;

std::optional<std::int64_t> typeOf(const std::filesystem::path& path) {
  std::optional<std::int64_t> answered;
  typeAnswer.run(path, answered);
  if (answered) return answered;
  struct statfs facts {};
  if (::statfs(path.c_str(), &facts) != 0) return std::nullopt;
  return static_cast<std::int64_t>(facts.f_type);
}

}  // namespace

FileSystemKind fileSystemKindOfType(std::int64_t type) {
  const auto known = std::find_if(kNotLocal.begin(), kNotLocal.end(), [type](const KnownType& k) { return k.magic == type; });
  return known != kNotLocal.end() ? known->kind : FileSystemKind::local;
}

FileSystemKind fileSystemKind(const std::filesystem::path& path) {
  // A file not made yet lies on its folder's file system.
  for (std::filesystem::path at = path; !at.empty(); at = at.parent_path()) {
    std::error_code error;
    if (std::filesystem::exists(at, error)) {
      const auto type = typeOf(at);
      return type ? fileSystemKindOfType(*type) : FileSystemKind::local;
    }
    if (at == at.parent_path()) break;
  }
  return FileSystemKind::local;
}

void setFileSystemTypeForTesting(std::function<std::optional<std::int64_t>(const std::filesystem::path&)> answer) {
  if (!answer) {
    typeAnswer.set({});
    return;
  }
  typeAnswer.set([answer = std::move(answer)](const std::filesystem::path& path, std::optional<std::int64_t>& type) {
    type = answer(path);
  });
}

}  // namespace platform
