#include "documents/left_temporaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "documents/document_manager.h"
#include "documents/testing/document_manager_fixture.h"
#include "platform/clock.h"
#include "platform/document.h"
#include "platform/file_manager.h"
#include "platform/left_temporaries.h"
#include "platform/notification_center.h"
#include "platform/running_process.h"
#include "platform/testing/running_child.h"
#include "platform/testing/wait.h"
#include "tessellum/core/serializer.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

std::string documentText(vl::Color color) {
  auto model = DocumentManager::makeDocumentModel(vl::Canvas::initWithSize({3, 2}, color));
  const auto bytes = vl::NSerializer::archivedDataWithCanvasModel(*model);
  return std::string(bytes->begin(), bytes->end());
}

std::string animationText(vl::Color color = {1, 2, 3, 255}) {
  auto model = DocumentManager::makeDocumentModel(
      vl::Animation::initWithFrames({vl::Cel::initWithSize({2, 2}, color, 1.0)}));
  const auto bytes = vl::NSerializer::archivedDataWithAnimationModel(*model);
  return std::string(bytes->begin(), bytes->end());
}

class LeftTemporariesTest : public velto::testing::DocumentManagerFixture {
 protected:
  void SetUp() override {
    DocumentManagerFixture::SetUp();
    observers_ += platform::NotificationCenter::defaultCenter().addObserver(
        kNewDocNotification, nullptr, [this](const platform::Notification& n) {
          if (const auto* url = n.value<fs::path>(kUrlKey)) announced_.insert(url->filename().string());
        });
  }
  void TearDown() override {
    drain();
    observers_.removeAll();
    DocumentManagerFixture::TearDown();
  }

  // Writes `text` at `path`.
  fs::path left(const fs::path& path, const std::string& text) { return put(path, text); }
  // Sets the platform's wall clock to `later` after what the system's says now, after every change
  // made so far.
  void letPass(platform::Duration later) {
    clock().setWallTime(std::chrono::time_point_cast<platform::WallTime::duration>(std::chrono::system_clock::now()) +
                        later);
  }
  // The time of the last change of `path` on this machine.
  static platform::WallTime changeTime(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
        std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
  }
  SettledTemporaries settle(const LeftTemporaryFolders& folders) {
    std::optional<SettledTemporaries> settled;
    onQueue([&] { settleLeftTemporaries(folders, [&](SettledTemporaries result) { settled = std::move(result); }); });
    EXPECT_TRUE(settled);
    return settled.value_or(SettledTemporaries{});
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::set<std::string> announced_;  // main thread
  platform::ObserverBag observers_;
};

std::string repeated(std::string_view text, int times) {
  std::string made;
  for (int i = 0; i < times; ++i) made += text;
  return made;
}
const std::string kCjk = "\xE6\x96\x87";  // "文", three bytes

// The temporaries ended runs left beside the documents they wrote: a whole document held nowhere
// else comes into the library as "<name> (recovered)" and goes, as does every other written one;
// a save's kept previous comes in as "(other version)", in the kind it reads as, when it reads as a
// document. What has no mark (the person's backups, rsync's temporaries), what a running writer
// still writes, a kept previous that reads as no document, and what changed within the quiet time
// in the cloud folder stay as they are, byte for byte. An earlier run with this process's id (in a
// sandbox with its own pid namespace every run has it) is no running writer.
TEST_F(LeftTemporariesTest, AWholeDocumentHeldNowhereElseComesInAsRecoveredAndOnlyEndedWritesGo) {
  platform::testing::RunningChild instance;  // another instance of the program, still writing
  platform::testing::RunningChild endedWriter;
  ASSERT_TRUE(endedWriter.end());
  const std::string ended = std::to_string(endedWriter.pid());
  const std::string running = std::to_string(instance.pid());
  const std::string mine = std::to_string(::getpid());
  const std::string thisRun = platform::temporaryMark(platform::thisRun());
  const platform::RunId earlier{::getpid(), platform::thisRun().started - 1};
  const std::string earlierRun = platform::temporaryMark(earlier);
  const std::string earlierPrevious = platform::temporaryMark(earlier, platform::TemporaryKind::previous);
  const std::string instanceRun =
      platform::temporaryMark({instance.pid(), platform::processStartTime(instance.pid()).value_or(0)});
  const std::string walk = documentText({9, 9, 9, 255});
  const std::string blank = documentText({255, 255, 255, 255});
  const std::string pic = documentText({5, 6, 7, 255});
  const std::string old = documentText({1, 1, 1, 255});
  const std::string anim = animationText();
  const fs::path recovery = platform::Document::recoveryFolder();
  const fs::path palettes = platform::Container::palettes();
  put(documents() / "Walk.vli", walk);
  put(documents() / "Pic.vli", pic);
  put(documents() / "notes.txt", "notes");
  put(documents() / ".hidden", "theirs");
  enum Outcome { stays, goes, recovered, otherVersion };
  struct Case {
    fs::path path;
    std::string text;
    Outcome outcome;
    std::string as;  // the library's new document
  };
  const Case cases[] = {
      {documents() / (".Blank.vli.velto-" + ended + "-aaaaaa"), blank, recovered, "Blank (recovered).vli"},
      // Held by the document beside it. Process 1 lives, but runs another program.
      {documents() / ".Walk.vli.velto-1-bbbbbb", walk, goes, ""},
      // The cloud folder: only once quiet.
      {cloudDocuments() / ".Blank.vli.velto-2-cccccc", blank, stays, ""},
      {cloudDocuments() / ".Walk.vli.velto-2-c2c2c2", walk, stays, ""},
      // Ours cut short, or never written.
      {documents() / ".Cut.vli.velto-1-dddddd", walk.substr(0, walk.size() / 2), goes, ""},
      {documents() / ".Empty.vli.velto-1-eeeeee", "", goes, ""},
      // No mark: the person's backups (one the same bytes as its document), rsync's temporaries,
      // whatever they hold.
      {documents() / ".Pic.vli.backup", pic, stays, ""},
      {documents() / ".Notes.vli.backup", old, stays, ""},
      {documents() / ".Holiday.vli.a1B2c3", documentText({2, 2, 2, 255}), stays, ""},
      {documents() / ".Torn.vli.hhhhhh", walk.substr(0, 10), stays, ""},
      {documents() / ".Empty.vla.iiiiii", "", stays, ""},
      {documents() / ".photo.png.jjjjjj", documentText({3, 3, 3, 255}), stays, ""},
      // A running writer's: this run's, another instance's, whatever they hold.
      {documents() / (".Mine.vli" + thisRun + "kkkkkk"), documentText({4, 4, 4, 255}), stays, ""},
      {documents() / (".Mine.vli" + platform::temporaryMark(platform::thisRun(), platform::TemporaryKind::previous) +
                      "k1k1k1"),
       old, stays, ""},
      {documents() / (".Theirs.vli.velto-" + running + "-k2k2k2"), documentText({6, 6, 6, 255}), stays, ""},
      {documents() / (".Theirs.vli" + instanceRun + "k9k9k9"), documentText({6, 6, 7, 255}), stays, ""},
      {documents() / (".Walk.vli.velto-" + running + "-k3k3k3"), walk, stays, ""},
      {documents() / (".Cut.vli.velto-" + running + "-k4k4k4"), walk.substr(0, 10), stays, ""},
      {documents() / (".Walk.vli.velto-previous-" + running + "-k5k5k5"), old, stays, ""},
      // Earlier runs with this process's id: one of an older build, one started at another time.
      {documents() / (".Sandboxed.vli.velto-" + mine + "-k6k6k6"), documentText({7, 7, 7, 255}), recovered,
       "Sandboxed (recovered).vli"},
      {documents() / (".Earlier.vli" + earlierRun + "k7k7k7"), documentText({8, 8, 8, 255}), recovered,
       "Earlier (recovered).vli"},
      {documents() / (".Cut.vli" + earlierRun + "k8k8k8"), walk.substr(0, 10), goes, ""},
      // A save's kept previous, another program's version: beside its file, when it reads as a
      // document; what reads as none stays hidden.
      {documents() / (".Walk.vli.velto-previous-" + ended + "-pppppp"), old, otherVersion, "Walk (other version).vli"},
      {documents() / (".Walk.vla.velto-previous-" + ended + "-qqqqqq"), "not a document", stays, ""},
      {documents() / (".Walk.vli" + earlierPrevious + "q2q2q2"), walk.substr(0, 10), stays, ""},
      {cloudDocuments() / (".Walk.vli.velto-previous-" + ended + "-rrrrrr"), old, stays, ""},
      // Long names an older build cut short, extension and all: they still come in, in the kind
      // their bytes read as.
      {documents() / ("." + repeated(kCjk, 70) + ".velto-previous-" + ended + "-ssssss"), old, otherVersion,
       repeated(kCjk, 70) + " (other version).vli"},
      {documents() / ("." + repeated(kCjk, 70) + " 2 (oth.velto-previous-" + ended + "-s2s2s2"), anim, otherVersion,
       repeated(kCjk, 70) + " 2 (oth (other version).vla"},
      {documents() / ("." + repeated(kCjk, 70) + " (recovered).v.velto-" + ended + "-tttttt"), pic, goes, ""},
      {documents() / ("." + repeated(kCjk, 73) + " (recov.velto-" + ended + "-t2t2t2"), documentText({1, 2, 3, 255}),
       recovered, repeated(kCjk, 73) + " (recov (recovered).vli"},
      // Whole as the other kind than its name says: it comes in as what it is.
      {documents() / (".Odd.vli.velto-" + ended + "-uuuuuu"), animationText({4, 5, 6, 255}), recovered,
       "Odd (recovered).vla"},
      // The recovery folder's copy of an animation.
      {recovery / ".Walk (recovered).vla.velto-1-llllll", anim, recovered, "Walk (recovered).vla"},
      // Palettes: written temporaries go, whatever they hold; what has no mark, and a kept
      // previous, stay.
      {palettes / ".P.vlpalette.velto-1-mmmmmm", "palette", goes, ""},
      {palettes / ".P.vlpalette.nnnnnn", "palette", stays, ""},
      {palettes / ".P.vlpalette.velto-previous-1-oooooo", "palette", stays, ""},
  };
  for (const Case& c : cases) left(c.path, c.text);
  // Quiet for long enough in the library's folders, not in the cloud folder.
  letPass(platform::Duration(kSharedFolderQuietTime) / 2);

  const SettledTemporaries settled =
      settle({{documents(), recovery}, {cloudDocuments()}, {palettes}});
  std::set<std::string> recoveredNames, otherNames, removedNames, expectedRecovered, expectedOther, expectedRemoved;
  for (const auto& path : settled.recovered) recoveredNames.insert(path.filename().string());
  for (const auto& path : settled.otherVersions) otherNames.insert(path.filename().string());
  for (const auto& path : settled.removed) removedNames.insert(path.filename().string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(fs::exists(c.path), c.outcome == stays);
    if (c.outcome == stays) EXPECT_EQ(read(c.path), c.text);
    if (c.outcome == goes || c.outcome == recovered) expectedRemoved.insert(c.path.filename().string());
    if (c.outcome == recovered) expectedRecovered.insert(c.as);
    if (c.outcome == otherVersion) expectedOther.insert(c.as);
    if (!c.as.empty()) EXPECT_EQ(read(documents() / c.as), c.text);
  }
  EXPECT_EQ(recoveredNames, expectedRecovered);
  EXPECT_EQ(otherNames, expectedOther);
  EXPECT_EQ(removedNames, expectedRemoved);
  // The cloud folder's are looked at again once they may be quiet.
  ASSERT_TRUE(settled.settlesIn);
  EXPECT_GT(*settled.settlesIn, platform::Duration(0));
  EXPECT_LE(*settled.settlesIn, platform::Duration(kSharedFolderQuietTime) / 2);
  std::set<std::string> expectedAnnounced = expectedRecovered;
  expectedAnnounced.insert(expectedOther.begin(), expectedOther.end());
  EXPECT_EQ(announced_, expectedAnnounced);
  // Nothing else came or went.
  EXPECT_EQ(read(documents() / "Walk.vli"), walk);
  EXPECT_EQ(read(documents() / "Pic.vli"), pic);
  EXPECT_EQ(read(documents() / "notes.txt"), "notes");
  EXPECT_EQ(read(documents() / ".hidden"), "theirs");
  auto listed = platform::FileManager::defaultManager().contentsOfDirectory(documents(), true);
  ASSERT_TRUE(listed);
  std::set<std::string> shown;
  for (const auto& path : *listed) shown.insert(path.filename().string());
  std::set<std::string> expected = expectedAnnounced;
  expected.insert({"Walk.vli", "Pic.vli", "notes.txt", "Palettes"});
  EXPECT_EQ(shown, expected);
}

// What another program may still be writing is taken only once it has been quiet, by the time of
// its last change on this machine: in the library's folders for kLocalFolderQuietTime, in the
// cloud folder for kSharedFolderQuietTime. One it grows meanwhile waits again from its last write;
// one whose modification time a sync tool set long ago is no quieter for it. The pass says when
// to look again.
TEST_F(LeftTemporariesTest, WhatChangedWithinItsQuietTimeStaysUntilItHasBeenQuiet) {
  platform::testing::RunningChild endedWriter;
  ASSERT_TRUE(endedWriter.end());
  const std::string mark = ".velto-" + std::to_string(endedWriter.pid()) + "-";
  const std::string blank = documentText({255, 255, 255, 255});
  const std::string walk = documentText({9, 9, 9, 255});
  const fs::path cloudWalk = left(cloudDocuments() / (".Walk.vli" + mark + "aaaaaa"), walk);
  const fs::path whole = left(documents() / (".Blank.vli" + mark + "bbbbbb"), blank);
  const fs::path synced = left(documents() / (".Synced.vli" + mark + "cccccc"), walk.substr(0, 20));
  fs::last_write_time(synced, fs::file_time_type::clock::now() - std::chrono::hours(48));
  // Written last: another program still grows it.
  const fs::path growing = left(documents() / (".Growing.vli" + mark + "dddddd"), blank.substr(0, 20));
  const platform::WallTime firstWrite = changeTime(growing);
  const LeftTemporaryFolders folders{{documents()}, {cloudDocuments()}, {}};

  clock().setWallTime(firstWrite + platform::Duration(kLocalFolderQuietTime) / 2);
  SettledTemporaries settled = settle(folders);
  EXPECT_TRUE(settled.recovered.empty());
  EXPECT_TRUE(settled.removed.empty());
  ASSERT_TRUE(settled.settlesIn);
  EXPECT_LE(*settled.settlesIn, platform::Duration(kLocalFolderQuietTime) / 2);
  EXPECT_EQ(read(whole), blank);
  EXPECT_EQ(read(synced), walk.substr(0, 20));

  ASSERT_TRUE(platform::testing::waitUntil([&] {
    std::ofstream(growing, std::ios::app) << "more";
    return changeTime(growing) != firstWrite;
  }));
  const platform::WallTime lastWrite = changeTime(growing);
  clock().setWallTime(firstWrite + kLocalFolderQuietTime);
  settled = settle(folders);
  EXPECT_EQ(settled.recovered, std::vector<fs::path>{documents() / "Blank (recovered).vli"});
  EXPECT_EQ(std::set<fs::path>(settled.removed.begin(), settled.removed.end()), (std::set<fs::path>{whole, synced}));
  EXPECT_EQ(settled.settlesIn, std::chrono::duration_cast<platform::Duration>(lastWrite - firstWrite));
  EXPECT_TRUE(fs::exists(growing));
  EXPECT_TRUE(fs::exists(cloudWalk));

  clock().setWallTime(lastWrite + kLocalFolderQuietTime);
  settled = settle(folders);
  EXPECT_EQ(settled.removed, std::vector<fs::path>{growing});
  ASSERT_TRUE(settled.settlesIn);
  EXPECT_TRUE(fs::exists(cloudWalk));

  clock().setWallTime(changeTime(cloudWalk) + kSharedFolderQuietTime);
  settled = settle(folders);
  EXPECT_EQ(settled.recovered, std::vector<fs::path>{documents() / "Walk (recovered).vli"});
  EXPECT_EQ(settled.removed, std::vector<fs::path>{cloudWalk});
  EXPECT_FALSE(settled.settlesIn);
  EXPECT_EQ(read(documents() / "Walk (recovered).vli"), walk);
}

// The temporaries of a writer that still runs stay while it runs; once it ended, its whole
// document comes in, once, and its other temporaries go.
TEST_F(LeftTemporariesTest, ARunningWritersTemporariesAreSettledOnceItEnded) {
  const std::string blank = documentText({255, 255, 255, 255});
  platform::testing::RunningChild writer;
  const std::string mark = ".velto-" + std::to_string(writer.pid()) + "-";
  const fs::path whole = left(documents() / (".Blank.vli" + mark + "aaaaaa"), blank);
  const fs::path cut = left(documents() / (".Blank.vli" + mark + "bbbbbb"), blank.substr(0, blank.size() / 2));
  letPass(kLocalFolderQuietTime);
  auto settle = [&] {
    std::optional<SettledTemporaries> settled;
    onQueue([&] {
      settleLeftTemporaries({{documents()}, {}, {}}, [&](SettledTemporaries result) { settled = std::move(result); });
    });
    EXPECT_TRUE(settled);
    return settled.value_or(SettledTemporaries{});
  };
  const SettledTemporaries whileRunning = settle();
  EXPECT_TRUE(whileRunning.recovered.empty());
  EXPECT_TRUE(whileRunning.removed.empty());
  EXPECT_EQ(read(whole), blank);
  EXPECT_EQ(read(cut), blank.substr(0, blank.size() / 2));
  ASSERT_TRUE(writer.end());
  const SettledTemporaries once = settle();
  EXPECT_EQ(once.recovered, std::vector<fs::path>{documents() / "Blank (recovered).vli"});
  EXPECT_EQ(std::set<fs::path>(once.removed.begin(), once.removed.end()), (std::set<fs::path>{whole, cut}));
  EXPECT_EQ(read(documents() / "Blank (recovered).vli"), blank);
  const SettledTemporaries again = settle();
  EXPECT_TRUE(again.recovered.empty());
  EXPECT_TRUE(again.removed.empty());
  auto listed = platform::FileManager::defaultManager().contentsOfDirectory(documents(), false);
  ASSERT_TRUE(listed);
  std::set<std::string> names;
  for (const auto& path : *listed) names.insert(path.filename().string());
  EXPECT_EQ(names, std::set<std::string>{"Blank (recovered).vli"});
}

// A temporary whose name another program took between its read and its removal (a file of its
// own put there) is not removed: what is at the name then stays, and the document read still
// comes in.
TEST_F(LeftTemporariesTest, AFileThatTookATemporarysNameMeanwhileStays) {
  platform::testing::RunningChild writer;
  ASSERT_TRUE(writer.end());
  const std::string mark = ".velto-" + std::to_string(writer.pid()) + "-";
  const std::string walk = documentText({9, 9, 9, 255});
  const std::string blank = documentText({255, 255, 255, 255});
  put(documents() / "Walk.vli", walk);
  const fs::path recovered = left(documents() / (".Blank.vli" + mark + "aaaaaa"), blank);
  const fs::path held = left(documents() / (".Walk.vli" + mark + "bbbbbb"), walk);
  const fs::path cut = left(documents() / (".Cut.vli" + mark + "cccccc"), "cut");
  letPass(kLocalFolderQuietTime);
  platform::setBeforeRemovingLeftTemporaryForTesting([this](const fs::path& path) {
    fs::remove(path);
    put(path, "the person's");
  });
  std::optional<SettledTemporaries> settled;
  onQueue([&] {
    settleLeftTemporaries({{documents()}, {}, {}}, [&](SettledTemporaries result) { settled = std::move(result); });
  });
  platform::setBeforeRemovingLeftTemporaryForTesting({});
  ASSERT_TRUE(settled);
  EXPECT_TRUE(settled->removed.empty());
  EXPECT_EQ(settled->recovered, std::vector<fs::path>{documents() / "Blank (recovered).vli"});
  EXPECT_EQ(read(documents() / "Blank (recovered).vli"), blank);
  for (const fs::path& path : {recovered, held, cut}) EXPECT_EQ(read(path), "the person's") << path;
}

// Where the library cannot take a recovered document, the temporary stays for a later launch.
TEST_F(LeftTemporariesTest, ATemporaryTheLibraryCannotTakeStays) {
  const std::string blank = documentText({255, 255, 255, 255});
  const fs::path temporary = left(platform::Document::recoveryFolder() / ".Blank.vli.velto-1-aaaaaa", blank);
  // A file where the Documents folder should be.
  fs::remove_all(documents());
  put(documents(), "not a folder");
  letPass(kLocalFolderQuietTime);
  std::optional<SettledTemporaries> settled;
  onQueue([&] {
    settleLeftTemporaries({{platform::Document::recoveryFolder()}, {}, {}},
                          [&](SettledTemporaries result) { settled = std::move(result); });
  });
  ASSERT_TRUE(settled);
  EXPECT_TRUE(settled->recovered.empty());
  EXPECT_TRUE(settled->removed.empty());
  EXPECT_EQ(read(temporary), blank);
}

}  // namespace
}  // namespace velto
