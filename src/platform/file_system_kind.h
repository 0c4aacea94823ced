#pragma once
// Which kind of file system holds a path, for the choices that depend on how it serves a file:
// a disk of this machine under the kernel's own file system code, one served by a process of
// user space (FUSE: sshfs, a cloud-drive mount, NTFS through ntfs-3g) or one served by another
// machine (NFS, SMB, 9p, Ceph, AFS). The last two may answer a page fault on a shared memory map
// of a file with SIGBUS (a page the server cannot supply, a size another client changed), which
// no program can catch safely: a file mapped shared for writing belongs on a local disk.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace platform {

enum class FileSystemKind { local, userSpace, network };

// The kind of the file system whose magic number (statfs's f_type) is `type`; local for every
// number that names neither a user-space nor a network file system.
FileSystemKind fileSystemKindOfType(std::int64_t type);

// The kind of the file system holding `path` (the path itself, else the nearest folder above it
// that is there); local when none can be asked. Blocks on the disk.
FileSystemKind fileSystemKind(const std::filesystem::path& path);

// Whether a file at `path` may be mapped shared for writing: only on a local file system.
inline bool mapsSharedMemorySafely(const std::filesystem::path& path) {
  return fileSystemKind(path) == FileSystemKind::local;
}

// Answers the magic number of the file system of a path in place of statfs, for tests (no FUSE or
// network disk is there); an answer of none, or no function, leaves the path to statfs.
void setFileSystemTypeForTesting(std::function<std::optional<std::int64_t>(const std::filesystem::path&)> answer);

}  // namespace platform
