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
#include "platform/file_names.h"
#include "platform/testing/running_child.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/virtual_clock.h"
#include "platform/testing/wait.h"
#include "platform/utf8.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(LeftTemporaries, NamesSayWhetherTheTemporaryIsOursAndForWhichFile) {
  constexpr auto written = TemporaryKind::written;
  constexpr auto previous = TemporaryKind::previous;
  using Started = std::optional<std::uint64_t>;
  struct Case {
    const char* name;
    bool temporary;
    const char* file;
    TemporaryKind kind;
    pid_t process;
    Started started;
  };
  for (const Case& c : {
           Case{".Doc.vli.velto-123.4567-aB3dE9", true, "Doc.vli", written, 123, 4567},
           Case{".My Doc 2.vla.velto-7.0-000000", true, "My Doc 2.vla", written, 7, 0},
           Case{".Doc.vli.velto-previous-123.18446744073709551615-aB3dE9", true, "Doc.vli", previous, 123,
                18446744073709551615ULL},
           // Older builds' names: the process id alone.
           Case{".Doc.vli.velto-123-aB3dE9", true, "Doc.vli", written, 123, std::nullopt},
           Case{".My Doc 2.vla.velto-7-000000", true, "My Doc 2.vla", written, 7, std::nullopt},
           Case{".Doc.vli.velto-previous-123-aB3dE9", true, "Doc.vli", previous, 123, std::nullopt},
           // Without the mark every name may be another program's or the person's: rsync's
           // temporaries, the pattern of earlier versions, a backup.
           Case{".Doc.vli.aB3dE9", false, "", written, 0, {}},
           Case{".photo.png.Xy12Zq", false, "", written, 0, {}},
           Case{".Pic.vli.backup", false, "", written, 0, {}},
           Case{".Doc.vli.velto-x1-aB3dE9", false, "", written, 0, {}},
           Case{".Doc.vli.velto-previous-aB3dE9", false, "", written, 0, {}},
           Case{".Doc.vli.velto-12-aB3dE", false, "", written, 0, {}},
           Case{".Doc.vli.velto-1234567890-aB3dE9", false, "", written, 0, {}},
           Case{".Doc.vli.velto-12.-aB3dE9", false, "", written, 0, {}},
           Case{".Doc.vli.velto-.45-aB3dE9", false, "", written, 0, {}},
           Case{".Doc.vli.velto-12.4x-aB3dE9", false, "", written, 0, {}},
           Case{".Doc.vli.velto-12.3.4-aB3dE9", false, "", written, 0, {}},
           Case{".Doc.vli.velto-12.18446744073709551616-aB3dE9", false, "", written, 0, {}},
           Case{".velto-12-aB3dE9", false, "", written, 0, {}},
           Case{".velto-12.34-aB3dE9", false, "", written, 0, {}},
           Case{".Doc.vli.icloud", false, "", written, 0, {}},  // a cloud placeholder
           Case{"Doc.vli.velto-12.34-aB3dE9", false, "", written, 0, {}},  // not hidden
           Case{".Doc.vli", false, "", written, 0, {}},
       }) {
    SCOPED_TRACE(c.name);
    const auto read = readTemporaryName(c.name);
    ASSERT_EQ(read.has_value(), c.temporary);
    if (!read) continue;
    EXPECT_EQ(read->file, c.file);
    EXPECT_EQ(read->kind, c.kind);
    EXPECT_EQ(read->process, c.process);
    EXPECT_EQ(read->started, c.started);
  }
}

std::string repeated(std::string_view text, int times) {
  std::string made;
  for (int i = 0; i < times; ++i) made += text;
  return made;
}

// The name mkstemp makes from the template is one readTemporaryName reads back as this run's, for
// the file it stands beside. A name too long to take the mark loses characters of its stem, never
// half of one, and never the program's suffix, the name's counter or its extension: the launch
// that finds it still knows what kind of file it was for. Only an extension too long to keep is
// cut like the rest.
TEST(LeftTemporaries, TheTemplateBesideAFileReadsBackAsThisRunsWithItsExtensionWithinTheNameLimit) {
  TempFolder folder;
  const std::string cjk = "\xE6\x96\x87";  // "文", three bytes
  struct Case {
    std::string name;
    std::string end;  // what the name read back ends with
  };
  const std::string recovered = std::string(kRecoveredSuffix) + ".vli";
  const std::vector<Case> cases{
      {"Doc.vli", "Doc.vli"},
      {repeated(cjk, 60) + recovered, recovered},
      {repeated(cjk, 73) + recovered, recovered},
      {repeated(cjk, 74) + recovered, recovered},
      {repeated(cjk, 80) + recovered, recovered},
      {repeated(cjk, 80) + " 2" + kOtherVersionSuffix + ".vla", std::string(" 2") + kOtherVersionSuffix + ".vla"},
      {std::string(220, 'a') + recovered, recovered},
      {std::string(239, 'a') + recovered, recovered},  // 255 bytes, the longest name there is
      {std::string(230, 'a') + " 2" + recovered, " 2" + recovered},
      {std::string(251, 'a') + ".vli", ".vli"},
      {repeated(cjk, 83) + ".vla", ".vla"},
      {"x." + repeated(cjk, 84), ""},  // an extension of 252 bytes
  };
  for (const auto kind : {TemporaryKind::written, TemporaryKind::previous})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.name.size()) + " bytes, ends with " + c.end);
    std::string made = temporaryTemplateBeside(folder / c.name, kind);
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
    EXPECT_EQ(read->started, thisRun().started);
    EXPECT_TRUE(read->file.ends_with(c.end)) << read->file;
    // The start of the name, then what stays whole.
    const std::string start = read->file.substr(0, read->file.size() - c.end.size());
    EXPECT_EQ(c.name.rfind(start, 0), 0u) << read->file;
    if (c.end != c.name) EXPECT_FALSE(start.empty());
    const std::size_t whole = 1 + c.name.size() + temporaryMark(thisRun(), kind).size() + kRandomPartTemplate.size();
    if (whole <= 255) EXPECT_EQ(read->file, c.name);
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

// A writer runs while its process lives and runs this program for this user: this run, a fork of
// it. One whose process ended, whose id is another program's, or whose id has another start time
// (a later run took the id; in a sandbox with its own pid namespace every run has this process's
// id) has ended. An older build's name, without the start time, with this process's id is an
// earlier run's: this run makes none.
TEST(LeftTemporaries, AWriterRunsWhileItsRunOfThisProgramDoes) {
  testing::RunningChild same;
  testing::RunningChild other({"cat"});
  testing::RunningChild ended;
  ASSERT_TRUE(ended.end());
  const auto startOf = [](pid_t process) { return processStartTime(process).value_or(0); };
  const std::uint64_t own = thisRun().started;
  struct Case {
    const char* what;
    pid_t process;
    std::optional<std::uint64_t> started;
    bool running;
  };
  for (const Case& c : {Case{"this run", ::getpid(), own, true},
                        Case{"this process's id, started at another time", ::getpid(), own + 1, false},
                        Case{"this process's id, started earlier", ::getpid(), own - 1, false},
                        Case{"this process's id in an older build's name", ::getpid(), std::nullopt, false},
                        Case{"a fork of it", same.pid(), startOf(same.pid()), true},
                        Case{"a fork's id, started at another time", same.pid(), startOf(same.pid()) + 1, false},
                        Case{"a fork in an older build's name", same.pid(), std::nullopt, true},
                        Case{"another program", other.pid(), startOf(other.pid()), false},
                        Case{"another program in an older build's name", other.pid(), std::nullopt, false},
                        Case{"an ended one", ended.pid(), std::nullopt, false},
                        Case{"no process", 0, std::nullopt, false}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isRunningWriter(TemporaryName{"Doc.vli", TemporaryKind::written, c.process, c.started}), c.running);
  }
  // Once it ended, and before it is reaped, it writes no more.
  const pid_t forked = same.pid();
  const std::uint64_t forkedStart = startOf(forked);
  ASSERT_EQ(::kill(forked, SIGKILL), 0);
  ASSERT_TRUE(testing::waitUntil([&] {
    std::ifstream in("/proc/" + std::to_string(forked) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto end = line.rfind(") ");
    return end != std::string::npos && line.compare(end + 2, 1, "Z") == 0;
  }));
  EXPECT_FALSE(isRunningWriter(TemporaryName{"Doc.vli", TemporaryKind::written, forked, forkedStart}));
  EXPECT_FALSE(isRunningWriter(TemporaryName{"Doc.vli", TemporaryKind::written, forked, std::nullopt}));
}

// What ended runs left: their marked temporaries, of both kinds, as regular files, an earlier run's
// with this process's id among them. Those of a writer that runs (this run, another instance of
// the program), every name without the mark, placeholders, folders and links are not listed.
TEST(LeftTemporaries, ListsOnlyTheMarkedTemporariesOfEndedWriters) {
  TempFolder folder;
  testing::RunningChild running;
  testing::RunningChild otherProgram({"cat"});
  testing::RunningChild ended;
  ASSERT_TRUE(ended.end());
  auto marked = [](pid_t process, const char* random, bool previous = false) {
    return ".Doc.vli.velto-" + std::string(previous ? "previous-" : "") + std::to_string(process) + "-" + random;
  };
  const auto kind = [](bool previous) { return previous ? TemporaryKind::previous : TemporaryKind::written; };
  const RunId runningRun{running.pid(), processStartTime(running.pid()).value_or(0)};
  const std::string own = ".Doc.vli" + temporaryMark(thisRun()) + "aaaaaa";
  const std::string ownPrevious = ".Doc.vli" + temporaryMark(thisRun(), kind(true)) + "a2a2a2";
  const std::string earlierRun = marked(::getpid(), "a3a3a3");
  const std::string sandboxedRun = ".Doc.vli" + temporaryMark({::getpid(), thisRun().started + 1}) + "a4a4a4";
  const std::string instance = marked(running.pid(), "bbbbbb");
  const std::string instanceNow = ".Doc.vli" + temporaryMark(runningRun) + "b2b2b2";
  const std::string left = marked(ended.pid(), "cccccc");
  const std::string reused = marked(otherProgram.pid(), "dddddd");
  const std::string previous = marked(ended.pid(), "eeeeee", true);
  const std::string runningPrevious = marked(running.pid(), "ffffff", true);
  for (const std::string& name : {own, ownPrevious, earlierRun, sandboxedRun, instance, instanceNow, left, reused,
                                  previous, runningPrevious, std::string(".Doc.vli.cccccc"),
                                  std::string(".Doc.vli.icloud"), std::string("Doc.vli"), std::string(".hidden"),
                                  std::string(".Pic.vli.backup"), std::string(".Pic.vla.dddddd")}) {
    folder.write(name, "x");
  }
  fs::create_directory(folder / marked(ended.pid(), "gggggg"));
  fs::create_symlink(folder / "Doc.vli", folder / marked(ended.pid(), "hhhhhh"));
  using Found = std::vector<std::tuple<std::string, std::string, TemporaryKind>>;
  auto listed = leftTemporaries(folder.path());
  ASSERT_TRUE(listed) << listed.error().description;
  Found found;
  for (const LeftTemporary& temporary : *listed) {
    EXPECT_EQ(temporary.path.parent_path(), folder.path());
    EXPECT_EQ(temporary.file.parent_path(), folder.path());
    EXPECT_EQ(temporary.stamp, FileManager::stampOf(temporary.path));
    found.emplace_back(temporary.path.filename().string(), temporary.file.filename().string(), temporary.kind);
  }
  std::sort(found.begin(), found.end());
  Found all{{earlierRun, "Doc.vli", TemporaryKind::written},
            {sandboxedRun, "Doc.vli", TemporaryKind::written},
            {left, "Doc.vli", TemporaryKind::written},
            {reused, "Doc.vli", TemporaryKind::written},
            {previous, "Doc.vli", TemporaryKind::previous}};
  std::sort(all.begin(), all.end());
  EXPECT_EQ(found, all);
  EXPECT_FALSE(leftTemporaries(folder / "missing"));
}

// The time of a temporary's last change on this machine says how long it has been quiet, not the
// modification time a sync tool copies from another machine: one changed here just now is not,
// whatever that says. One that another program grows is quiet again only from its last write, and
// one changed after what the clock says now (the clock set back since) waits for the clock to pass
// that. How long until the first one left out will have been quiet is said.
TEST(LeftTemporaries, AQuietTimeCountsFromTheLastChangeOnThisMachine) {
  testing::ScopedVirtualClock clock;
  TempFolder folder;
  testing::RunningChild ended;
  ASSERT_TRUE(ended.end());
  const fs::path synced = folder.write(".Doc.vli.velto-" + std::to_string(ended.pid()) + "-aaaaaa", "synced");
  // As a sync tool copies it: the modification time of another machine, two days ago.
  fs::last_write_time(synced, fs::file_time_type::clock::now() - std::chrono::hours(48));
  const auto changed = [&] {
    struct stat info {};
    EXPECT_EQ(::lstat(synced.c_str(), &info), 0);
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(info.st_ctim.tv_sec) +
                                                                   std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
  };
  constexpr Duration kQuiet = std::chrono::hours(1);
  auto quietOnes = [&](std::optional<Duration> expectedSettlesIn) {
    std::optional<Duration> settlesIn = Duration(-1);
    auto listed = leftTemporaries(folder.path(), kQuiet, &settlesIn);
    EXPECT_TRUE(listed);
    EXPECT_EQ(settlesIn, expectedSettlesIn);
    return listed ? listed->size() : 0u;
  };
  const WallTime first = changed();
  clock->setWallTime(first + std::chrono::minutes(59));
  EXPECT_EQ(quietOnes(std::chrono::minutes(1)), 0u);
  clock->setWallTime(first + kQuiet);
  EXPECT_EQ(quietOnes(std::nullopt), 1u);
  // Another program writes to it again.
  ASSERT_TRUE(testing::waitUntil([&] {
    std::ofstream(synced, std::ios::app) << " and more";
    return changed() != first;
  }));
  const WallTime grown = changed();
  EXPECT_EQ(quietOnes(std::chrono::duration_cast<Duration>(grown - first)), 0u);
  clock->setWallTime(grown + kQuiet);
  EXPECT_EQ(quietOnes(std::nullopt), 1u);
  clock->setWallTime(grown - std::chrono::minutes(10));
  EXPECT_EQ(quietOnes(kQuiet + std::chrono::minutes(10)), 0u);
  // Without a quiet time, every one.
  EXPECT_EQ(leftTemporaries(folder.path())->size(), 1u);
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
