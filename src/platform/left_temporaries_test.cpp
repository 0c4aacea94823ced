#include "platform/left_temporaries.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/file_manager.h"
#include "platform/testing/temp_folder.h"
#include "platform/utf8.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(LeftTemporaries, NamesSayWhetherTheTemporaryIsOursAndForWhichFile) {
  struct Case {
    const char* name;
    bool temporary;
    const char* file;
    bool marked;
    pid_t process;
  };
  for (const Case& c : {
           Case{".Doc.vli.velto-123-aB3dE9", true, "Doc.vli", true, 123},
           Case{".My Doc 2.vla.velto-7-000000", true, "My Doc 2.vla", true, 7},
           // The pattern of earlier versions, which rsync's temporaries share.
           Case{".Doc.vli.aB3dE9", true, "Doc.vli", false, 0},
           Case{".photo.png.Xy12Zq", true, "photo.png", false, 0},
           // A mark whose process is no number is only the unmarked pattern, which it does not fit.
           Case{".Doc.vli.velto-x1-aB3dE9", false, "", false, 0},
           Case{".Doc.vli.icloud", false, "", false, 0},  // a cloud placeholder
           Case{"Doc.vli.aB3dE9", false, "", false, 0},   // not hidden
           Case{".Doc.vli", false, "", false, 0},
           Case{".Doc.vli.aB3d-9", false, "", false, 0},
           Case{".Doc.vli.aB3dE9x", false, "", false, 0},
           Case{"..new-palette-0123456789abcdef", false, "", false, 0},
           Case{".aB3dE9", false, "", false, 0},
       }) {
    SCOPED_TRACE(c.name);
    const auto read = readTemporaryName(c.name);
    ASSERT_EQ(read.has_value(), c.temporary);
    if (!read) continue;
    EXPECT_EQ(read->file, c.file);
    EXPECT_EQ(read->marked, c.marked);
    EXPECT_EQ(read->process, c.process);
  }
}

// The name mkstemp makes from the template is one readTemporaryName reads back as this process's,
// for the file it stands beside; a name too long to take the mark is cut at a character.
TEST(LeftTemporaries, TheTemplateBesideAFileReadsBackAsThisProcesssFitWithinTheNameLimit) {
  TempFolder folder;
  std::string longName;
  while (longName.size() < 250) longName += "\xC3\xA9";  // "é", two bytes
  for (const std::string& name : {std::string("Doc.vli"), longName + ".vli"}) {
    SCOPED_TRACE(name.size());
    std::string made = temporaryTemplateBeside(folder / name);
    const int fd = ::mkstemp(made.data());
    ASSERT_GE(fd, 0) << made;
    ::close(fd);
    const fs::path path(made);
    EXPECT_EQ(path.parent_path(), folder.path());
    const std::string madeName = path.filename().string();
    EXPECT_LE(madeName.size(), 255u);
    EXPECT_TRUE(isValidUTF8(madeName));
    const auto read = readTemporaryName(madeName);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->marked);
    EXPECT_EQ(read->process, ::getpid());
    EXPECT_EQ(name.rfind(read->file, 0), 0u);  // the file's name, or the start of it
    if (name.size() < 200) EXPECT_EQ(read->file, name);
  }
}

// Every temporary the file layer makes while it writes carries the mark and this process's id.
TEST(LeftTemporaries, EveryTemporaryTheFileLayerWritesIsMarkedAsThisProcesss) {
  TempFolder folder;
  const fs::path source = folder.write("source.vli", "source");
  folder.write("Doc.vli", "old");
  std::vector<std::string> seen;
  auto calls = FileSystemCalls::system();
  calls.write = [&, write = calls.write](int fd, const void* bytes, std::size_t size) {
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      if (name.front() == '.') seen.push_back(name);
    }
    return write(fd, bytes, size);
  };
  const FileManager files(calls);
  const Data bytes{'n', 'e', 'w'};
  ASSERT_TRUE(files.writeAtomically(folder / "Doc.vli", bytes));
  auto replaced = files.replaceKeepingPrevious(folder / "Doc.vli", bytes);
  ASSERT_TRUE(replaced);
  ASSERT_TRUE(replaced->previous);
  const std::string previous = replaced->previous->filename().string();
  fs::remove(*replaced->previous);
  ASSERT_TRUE(files.writeToFreeName(folder / "Doc.vli", bytes));
  ASSERT_TRUE(files.copyToFreeName(source, folder / "Doc.vli"));
  seen.push_back(previous);
  ASSERT_EQ(seen.size(), 5u);
  for (const std::string& name : seen) {
    SCOPED_TRACE(name);
    const auto read = readTemporaryName(name);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->file, "Doc.vli");
    EXPECT_TRUE(read->marked);
    EXPECT_EQ(read->process, ::getpid());
  }
}

// What an earlier run left: its marked temporaries and unmarked ones of the pattern, as regular
// files. This process's own (it may be writing them), placeholders, folders, links and every other
// hidden file are not listed.
TEST(LeftTemporaries, ListsTheTemporariesOfOtherRunsOnly) {
  TempFolder folder;
  const std::string own = ".Doc.vli.velto-" + std::to_string(::getpid()) + "-aaaaaa";
  const pid_t other = ::getpid() == 1 ? 2 : 1;
  const std::string earlier = ".Doc.vli.velto-" + std::to_string(other) + "-bbbbbb";
  for (const std::string& name : {own, earlier, std::string(".Doc.vli.cccccc"), std::string(".Doc.vli.icloud"),
                                  std::string("Doc.vli"), std::string(".hidden"), std::string(".Pic.vla.dddddd")}) {
    folder.write(name, "x");
  }
  fs::create_directory(folder / ".Dir.vli.eeeeee");
  fs::create_symlink(folder / "Doc.vli", folder / ".Link.vli.ffffff");
  auto left = leftTemporaries(folder.path());
  ASSERT_TRUE(left) << left.error().description;
  std::vector<std::tuple<std::string, std::string, bool>> found;
  for (const LeftTemporary& temporary : *left) {
    EXPECT_EQ(temporary.path.parent_path(), folder.path());
    EXPECT_EQ(temporary.file.parent_path(), folder.path());
    found.emplace_back(temporary.path.filename().string(), temporary.file.filename().string(), temporary.marked);
  }
  EXPECT_EQ(found, (std::vector<std::tuple<std::string, std::string, bool>>{
                       {".Doc.vli.cccccc", "Doc.vli", false},
                       {earlier, "Doc.vli", true},
                       {".Pic.vla.dddddd", "Pic.vla", false},
                   }));
  EXPECT_FALSE(leftTemporaries(folder / "missing"));
}

}  // namespace
}  // namespace platform
