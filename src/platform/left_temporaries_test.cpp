#include "platform/left_temporaries.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <tuple>

#include "platform/file_manager.h"
#include "platform/testing/running_child.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait.h"
#include "platform/utf8.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(LeftTemporaries, NamesSayWhetherTheTemporaryIsOursAndForWhichFile) {
  constexpr auto written = TemporaryKind::written;
  constexpr auto previous = TemporaryKind::previous;
  struct Case {
    const char* name;
    bool temporary;
    const char* file;
    TemporaryKind kind;
    pid_t process;
  };
  for (const Case& c : {
           Case{".Doc.vli.velto-123-aB3dE9", true, "Doc.vli", written, 123},
           Case{".My Doc 2.vla.velto-7-000000", true, "My Doc 2.vla", written, 7},
           Case{".Doc.vli.velto-previous-123-aB3dE9", true, "Doc.vli", previous, 123},
           // Without the mark every name may be another program's or the person's: rsync's
           // temporaries, the pattern of earlier versions, a backup.
           Case{".Doc.vli.aB3dE9", false, "", written, 0},
           Case{".photo.png.Xy12Zq", false, "", written, 0},
           Case{".Pic.vli.backup", false, "", written, 0},
           Case{".Doc.vli.velto-x1-aB3dE9", false, "", written, 0},
           Case{".Doc.vli.velto-previous-aB3dE9", false, "", written, 0},
           Case{".Doc.vli.velto-12-aB3dE", false, "", written, 0},
           Case{".Doc.vli.velto-1234567890-aB3dE9", false, "", written, 0},
           Case{".velto-12-aB3dE9", false, "", written, 0},
           Case{".Doc.vli.icloud", false, "", written, 0},  // a cloud placeholder
           Case{"Doc.vli.velto-12-aB3dE9", false, "", written, 0},   // not hidden
           Case{".Doc.vli", false, "", written, 0},
       }) {
    SCOPED_TRACE(c.name);
    const auto read = readTemporaryName(c.name);
    ASSERT_EQ(read.has_value(), c.temporary);
    if (!read) continue;
    EXPECT_EQ(read->file, c.file);
    EXPECT_EQ(read->kind, c.kind);
    EXPECT_EQ(read->process, c.process);
  }
}

// The name mkstemp makes from the template is one readTemporaryName reads back as this process's,
// for the file it stands beside; a name too long to take the mark is cut at a character.
TEST(LeftTemporaries, TheTemplateBesideAFileReadsBackAsThisProcesssFitWithinTheNameLimit) {
  TempFolder folder;
  std::string longName;
  while (longName.size() < 250) longName += "\xC3\xA9";  // "é", two bytes
  for (const auto kind : {TemporaryKind::written, TemporaryKind::previous})
  for (const std::string& name : {std::string("Doc.vli"), longName + ".vli"}) {
    SCOPED_TRACE(name.size());
    std::string made = temporaryTemplateBeside(folder / name, kind);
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
    EXPECT_EQ(read->kind, kind);
    EXPECT_EQ(read->process, ::getpid());
    EXPECT_EQ(name.rfind(read->file, 0), 0u);  // the file's name, or the start of it
    if (name.size() < 200) EXPECT_EQ(read->file, name);
  }
}

// Every temporary the file layer makes while it writes carries the mark and this process's id;
// what a save's swap took the place of, the mark of a kept previous.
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
    EXPECT_EQ(read->kind, name == previous ? TemporaryKind::previous : TemporaryKind::written);
    EXPECT_EQ(read->process, ::getpid());
  }
}

// A writer runs while its process lives and runs this program for this user: this process, a
// fork of it. One whose process ended, or whose id is another program's, has ended.
TEST(LeftTemporaries, AWriterRunsWhileAProcessOfThisProgramHasItsId) {
  testing::RunningChild same;
  testing::RunningChild other({"cat"});
  testing::RunningChild ended;
  ASSERT_TRUE(ended.end());
  struct Case {
    const char* what;
    pid_t process;
    bool running;
  };
  for (const Case& c : {Case{"this process", ::getpid(), true}, Case{"a fork of it", same.pid(), true},
                        Case{"another program", other.pid(), false}, Case{"an ended one", ended.pid(), false},
                        Case{"no process", 0, false}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isRunningWriter(c.process), c.running);
  }
  // Once it ended, and before it is reaped, it writes no more.
  const pid_t forked = same.pid();
  ASSERT_EQ(::kill(forked, SIGKILL), 0);
  ASSERT_TRUE(testing::waitUntil([&] {
    std::ifstream in("/proc/" + std::to_string(forked) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto end = line.rfind(") ");
    return end != std::string::npos && line.compare(end + 2, 1, "Z") == 0;
  }));
  EXPECT_FALSE(isRunningWriter(forked));
}

// What ended runs left: their marked temporaries, of both kinds, as regular files. Those of a
// writer that runs (this process, another instance of the program), every name without the mark,
// placeholders, folders and links are not listed; in a folder others write too, neither are the
// ones changed within the quiet time.
TEST(LeftTemporaries, ListsOnlyTheMarkedTemporariesOfEndedWriters) {
  TempFolder folder;
  testing::RunningChild running;
  testing::RunningChild otherProgram({"cat"});
  testing::RunningChild ended;
  ASSERT_TRUE(ended.end());
  auto marked = [](pid_t process, const char* random, bool previous = false) {
    return ".Doc.vli.velto-" + std::string(previous ? "previous-" : "") + std::to_string(process) + "-" + random;
  };
  const std::string own = marked(::getpid(), "aaaaaa");
  const std::string instance = marked(running.pid(), "bbbbbb");
  const std::string left = marked(ended.pid(), "cccccc");
  const std::string reused = marked(otherProgram.pid(), "dddddd");
  const std::string previous = marked(ended.pid(), "eeeeee", true);
  const std::string runningPrevious = marked(running.pid(), "ffffff", true);
  for (const std::string& name : {own, instance, left, reused, previous, runningPrevious, std::string(".Doc.vli.cccccc"),
                                  std::string(".Doc.vli.icloud"), std::string("Doc.vli"), std::string(".hidden"),
                                  std::string(".Pic.vli.backup"), std::string(".Pic.vla.dddddd")}) {
    folder.write(name, "x");
  }
  fs::create_directory(folder / marked(ended.pid(), "gggggg"));
  fs::create_symlink(folder / "Doc.vli", folder / marked(ended.pid(), "hhhhhh"));
  // Changed just now, and two hours ago.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(folder / left, now - std::chrono::hours(2));
  fs::last_write_time(folder / previous, now - std::chrono::hours(2));
  using Found = std::vector<std::tuple<std::string, std::string, TemporaryKind>>;
  auto list = [&](std::optional<Duration> quietTime) {
    auto listed = leftTemporaries(folder.path(), quietTime);
    EXPECT_TRUE(listed) << listed.error().description;
    Found found;
    if (!listed) return found;
    for (const LeftTemporary& temporary : *listed) {
      EXPECT_EQ(temporary.path.parent_path(), folder.path());
      EXPECT_EQ(temporary.file.parent_path(), folder.path());
      EXPECT_EQ(temporary.stamp, FileManager::stampOf(temporary.path));
      found.emplace_back(temporary.path.filename().string(), temporary.file.filename().string(), temporary.kind);
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  Found all{{left, "Doc.vli", TemporaryKind::written},
            {reused, "Doc.vli", TemporaryKind::written},
            {previous, "Doc.vli", TemporaryKind::previous}};
  std::sort(all.begin(), all.end());
  EXPECT_EQ(list(std::nullopt), all);
  Found quiet{{left, "Doc.vli", TemporaryKind::written}, {previous, "Doc.vli", TemporaryKind::previous}};
  std::sort(quiet.begin(), quiet.end());
  EXPECT_EQ(list(std::chrono::hours(1)), quiet);
  EXPECT_FALSE(leftTemporaries(folder / "missing"));
}

// A folder of the program's own loses the written temporaries of ended writers, each only while it
// is still the file found: one another program put at its name meanwhile (a new file, more bytes
// written to it, a folder) stays as it is. A kept previous stays too.
TEST(LeftTemporaries, RemovesOnlyWhatIsStillTheFileFound) {
  TempFolder folder;
  testing::RunningChild ended;
  ASSERT_TRUE(ended.end());
  const std::string mark = ".velto-" + std::to_string(ended.pid()) + "-";
  const fs::path plain = folder.write(".A.json" + mark + "aaaaaa", "left");
  const fs::path replaced = folder.write(".B.json" + mark + "bbbbbb", "left");
  const fs::path grown = folder.write(".C.json" + mark + "cccccc", "left");
  const fs::path foldered = folder.write(".D.json" + mark + "dddddd", "left");
  const fs::path previous = folder.write(".E.json.velto-previous-" + std::to_string(ended.pid()) + "-eeeeee", "theirs");
  setBeforeRemovingLeftTemporaryForTesting([&](const fs::path& path) {
    if (path == replaced) {
      fs::remove(path);
      folder.write(path.filename().string(), "new");
    } else if (path == grown) {
      std::ofstream(path, std::ios::app) << " and more";
    } else if (path == foldered) {
      fs::remove(path);
      folder.write(path.filename().string() + "/inside", "kept");
    }
  });
  const auto removed = removeLeftTemporaries(folder.path());
  setBeforeRemovingLeftTemporaryForTesting({});
  EXPECT_EQ(removed, std::vector<fs::path>{plain});
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_EQ(testing::readText(replaced), "new");
  EXPECT_EQ(testing::readText(grown), "left and more");
  EXPECT_EQ(testing::readText(foldered / "inside"), "kept");
  EXPECT_EQ(testing::readText(previous), "theirs");
}

}  // namespace
}  // namespace platform
