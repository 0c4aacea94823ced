#include "platform/file_system_kind.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

// A file not made yet is judged by the file system of the nearest folder above it that is there,
// and the kind follows that file system's magic number: FUSE is user space, NFS, SMB and 9p are
// network, the kernel's own disks local.
TEST(FileSystemKind, TheNearestFolderThatIsThereDecides) {
  testing::TempFolder folder;
  const auto file = folder / "not/made/yet.sqlite";
  struct Case {
    std::int64_t magic;
    FileSystemKind kind;
  };
  for (const Case& c : {Case{0x65735546, FileSystemKind::userSpace}, Case{0x6969, FileSystemKind::network},
                        Case{0xFF534D42, FileSystemKind::network}, Case{0xFE534D42, FileSystemKind::network},
                        Case{0x01021997, FileSystemKind::network}, Case{0xEF53, FileSystemKind::local},
                        Case{0x01021994, FileSystemKind::local}, Case{0x9123683E, FileSystemKind::local}}) {
    SCOPED_TRACE(c.magic);
    std::vector<std::filesystem::path> asked;
    setFileSystemTypeForTesting([&](const std::filesystem::path& path) {
      asked.push_back(path);
      return c.magic;
    });
    EXPECT_EQ(fileSystemKind(file), c.kind);
    EXPECT_EQ(mapsSharedMemorySafely(file), c.kind == FileSystemKind::local);
    EXPECT_EQ(asked, (std::vector<std::filesystem::path>{folder.path(), folder.path()}));
  }
  setFileSystemTypeForTesting({});
}

}  // namespace
}  // namespace platform
