#include "platform/private_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_manager.h"
#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::readText;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

// The folder is used only while it is a real folder of this user's that no one else may enter:
// in a folder all users share, anything else at its name may be someone else's doing.
TEST(PrivateFolder, IsUsedOnlyWhileItIsAFolderOfThisUserAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& path, const fs::path& elsewhere)> place;  // none: nothing there
    bool create;
    std::optional<std::string> refusal;  // the description's end when refused as not private
    long error = 0;                      // the file error when refused for another reason
  };
  const auto folderWithMode = [](fs::perms mode) {
    return [mode](const fs::path& path, const fs::path&) {
      fs::create_directory(path);
      fs::permissions(path, mode);
    };
  };
  const Case cases[] = {
      {"nothing, made", nullptr, true, std::nullopt},
      {"nothing, not to be made", nullptr, false, std::nullopt, ENOENT},
      {"this user's own", folderWithMode(fs::perms::owner_all), false, std::nullopt},
      {"one others may enter",
       folderWithMode(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec),
       true, "other users may enter it"},
      {"one all may write into", folderWithMode(fs::perms::all), true, "other users may enter it"},
      {"a link to a private folder",
       [](const fs::path& path, const fs::path& elsewhere) {
         fs::create_directory(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all);
         fs::create_directory_symlink(elsewhere, path);
       },
       true, "it is a symbolic link"},
      {"a file", [](const fs::path& path, const fs::path&) { std::ofstream(path) << "x"; }, true,
       std::nullopt, ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder shared;
    const fs::path path = shared / "mine";
    if (c.place) c.place(path, shared / "elsewhere");
    auto folder = PrivateFolder::open(path, c.create);
    if (c.refusal) {
      ASSERT_FALSE(folder.ok());
      EXPECT_EQ(folder.error().domain, kPrivateFolderErrorDomain);
      EXPECT_EQ(folder.error().description, path.string() + " is not a private folder: " + *c.refusal);
    } else if (c.error != 0) {
      ASSERT_FALSE(folder.ok());
      EXPECT_EQ(folder.error().domain, kFileErrorDomain);
      EXPECT_EQ(folder.error().code, c.error);
    } else {
      ASSERT_TRUE(folder.ok()) << folder.error().description;
      EXPECT_EQ(folder->path(), path);
      EXPECT_EQ(modeOf(path), mode_t{0700});
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
    }
  }
}

// Another user's folder under the name, even one only they may enter, is theirs: as root, which
// alone can give a folder to another user here.
TEST(PrivateFolder, IsNotUsedWhenAnotherUserOwnsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  testing::TempFolder shared;
  const fs::path path = shared / "mine";
  fs::create_directory(path);
  fs::permissions(path, fs::perms::owner_all);
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  auto folder = PrivateFolder::open(path, true);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().description, path.string() + " is not a private folder: another user owns it");
}

// Once opened, the folder is reached through what was opened: a folder or a link put at its name
// meanwhile (its own moved away) takes nothing written and shows nothing read.
TEST(PrivateFolder, ReachesTheFolderItOpenedWhateverComesToItsName) {
  testing::TempFolder shared;
  const fs::path path = shared / "mine";
  auto folder = PrivateFolder::open(path, true);
  ASSERT_TRUE(folder.ok());
  const fs::path moved = shared / "moved";
  fs::rename(path, moved);
  const fs::path decoy = shared / "decoy";
  fs::create_directory(decoy);
  std::ofstream(decoy / "Theirs.vli") << "theirs";
  fs::create_directory_symlink(decoy, path);

  auto written = folder->writeToFreeName("Mine.vli", bytesOf("mine"));
  ASSERT_TRUE(written.ok()) << written.error().description;
  EXPECT_EQ(readText(moved / "Mine.vli"), "mine");
  EXPECT_FALSE(fs::exists(decoy / "Mine.vli"));
  auto names = folder->regularFiles();
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"Mine.vli"});
  EXPECT_FALSE(folder->readFile("Theirs.vli", 100).ok());
}

// A write takes the first free name, never replaces, shows no partial file under it, leaves no
// temporary and gives the file to this user alone.
TEST(PrivateFolder, WritesUnderAFreeNameWithoutReplacing) {
  testing::TempFolder shared;
  auto folder = PrivateFolder::open(shared / "mine", true);
  ASSERT_TRUE(folder.ok());
  std::vector<fs::path> paths;
  for (const std::string text : {"first", "second", "third"}) {
    auto written = folder->writeToFreeName("Doc (recovered).vli", bytesOf(text));
    ASSERT_TRUE(written.ok()) << written.error().description;
    paths.push_back(*written);
  }
  const fs::path place = shared / "mine";
  EXPECT_EQ(paths, (std::vector<fs::path>{place / "Doc (recovered).vli", place / "Doc (recovered) 2.vli",
                                          place / "Doc (recovered) 3.vli"}));
  EXPECT_EQ(readText(paths[0]), "first");
  EXPECT_EQ(readText(paths[2]), "third");
  EXPECT_EQ(modeOf(paths[1]), mode_t{0600});
  auto everything = FileManager::defaultManager().contentsOfDirectory(place, false);
  ASSERT_TRUE(everything.ok());
  EXPECT_EQ(everything->size(), 3u);
}

// Only regular files are listed and read: a link (to a document elsewhere), a folder, a pipe (whose
// reading would wait for a writer) and a hidden temporary are not the folder's documents.
TEST(PrivateFolder, ListsAndReadsOnlyItsRegularFiles) {
  testing::TempFolder shared;
  auto folder = PrivateFolder::open(shared / "mine", true);
  ASSERT_TRUE(folder.ok());
  const fs::path place = folder->path();
  std::ofstream(place / "Doc.vli") << "pixels";
  std::ofstream(place / ".Doc.vli.123-0") << "cut short";
  fs::create_directory(place / "Folder.vli");
  const fs::path elsewhere = shared.write("Elsewhere.vli", "not theirs to read");
  fs::create_symlink(elsewhere, place / "Link.vli");
  ASSERT_EQ(::mkfifo((place / "Pipe.vli").c_str(), 0600), 0);

  auto names = folder->regularFiles();
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"Doc.vli"});
  auto read = folder->readFile("Doc.vli", 100);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(std::string(read->begin(), read->end()), "pixels");
  struct Refused {
    const char* name;
    std::size_t maxBytes;
    long error;
  };
  for (const Refused& refused : {Refused{"Link.vli", 100, ELOOP}, Refused{"Pipe.vli", 100, EINVAL},
                                 Refused{"Folder.vli", 100, EINVAL}, Refused{"Doc.vli", 5, EFBIG}}) {
    SCOPED_TRACE(refused.name);
    auto refusedRead = folder->readFile(refused.name, refused.maxBytes);
    ASSERT_FALSE(refusedRead.ok());
    EXPECT_EQ(refusedRead.error().code, refused.error);
  }
  ASSERT_TRUE(folder->removeFile("Doc.vli").ok());
  EXPECT_FALSE(fs::exists(place / "Doc.vli"));
  EXPECT_EQ(readText(elsewhere), "not theirs to read");
}

}  // namespace
}  // namespace platform
