#include "documents/left_temporaries.h"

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
#include "platform/testing/running_child.h"
#include "tessellum/core/serializer.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

std::string documentText(vl::Color color) {
  auto model = DocumentManager::makeDocumentModel(vl::Canvas::initWithSize({3, 2}, color));
  const auto bytes = vl::NSerializer::archivedDataWithCanvasModel(*model);
  return std::string(bytes->begin(), bytes->end());
}

std::string animationText() {
  auto model = DocumentManager::makeDocumentModel(
      vl::Animation::initWithFrames({vl::Cel::initWithSize({2, 2}, {1, 2, 3, 255}, 1.0)}));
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

  // Writes `text` at `path`, last changed `age` before the platform's wall clock says now.
  fs::path left(const fs::path& path, const std::string& text, std::chrono::minutes age = std::chrono::hours(2)) {
    put(path, text);
    const auto when = platform::Clock::shared()->wallNow() - age;
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(when));
    return path;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::set<std::string> announced_;  // main thread
  platform::ObserverBag observers_;
};

// The temporaries ended runs left beside the documents they wrote: a whole document held nowhere
// else comes into the library as "<name> (recovered)" and goes, as does every other written one;
// a save's kept previous comes in as "(other version)" whatever it holds. What has no mark (the
// person's backups, rsync's temporaries), what a running writer still writes, and what changed
// within the quiet time in the cloud folder stay as they are, byte for byte.
TEST_F(LeftTemporariesTest, AWholeDocumentHeldNowhereElseComesInAsRecoveredAndOnlyEndedWritesGo) {
  platform::testing::RunningChild instance;  // another instance of the program, still writing
  platform::testing::RunningChild endedWriter;
  ASSERT_TRUE(endedWriter.end());
  const std::string ended = std::to_string(endedWriter.pid());
  const std::string running = std::to_string(instance.pid());
  const std::string mine = std::to_string(::getpid());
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
    std::chrono::minutes age;
    Outcome outcome;
    const char* as;  // the library's new document
  };
  const std::chrono::minutes now(0);
  const std::chrono::minutes long_ago = std::chrono::hours(48);
  const Case cases[] = {
      {documents() / (".Blank.vli.velto-" + ended + "-aaaaaa"), blank, now, recovered, "Blank (recovered).vli"},
      // Held by the document beside it. Process 1 lives, but runs another program.
      {documents() / ".Walk.vli.velto-1-bbbbbb", walk, now, goes, nullptr},
      // The cloud folder: only once quiet.
      {cloudDocuments() / ".Blank.vli.velto-2-cccccc", blank, std::chrono::minutes(59), stays, nullptr},
      {cloudDocuments() / ".Walk.vli.velto-2-c2c2c2", walk, std::chrono::minutes(61), goes, nullptr},
      // Ours cut short, or never written.
      {documents() / ".Cut.vli.velto-1-dddddd", walk.substr(0, walk.size() / 2), now, goes, nullptr},
      {documents() / ".Empty.vli.velto-1-eeeeee", "", now, goes, nullptr},
      // No mark: the person's backups (one the same bytes as its document), rsync's temporaries,
      // whatever they hold and however old.
      {documents() / ".Pic.vli.backup", pic, long_ago, stays, nullptr},
      {documents() / ".Notes.vli.backup", old, long_ago, stays, nullptr},
      {documents() / ".Holiday.vli.a1B2c3", documentText({2, 2, 2, 255}), long_ago, stays, nullptr},
      {documents() / ".Torn.vli.hhhhhh", walk.substr(0, 10), long_ago, stays, nullptr},
      {documents() / ".Empty.vla.iiiiii", "", long_ago, stays, nullptr},
      {documents() / ".photo.png.jjjjjj", documentText({3, 3, 3, 255}), long_ago, stays, nullptr},
      // A running writer's: this process's, another instance's, whatever they hold.
      {documents() / (".Mine.vli.velto-" + mine + "-kkkkkk"), documentText({4, 4, 4, 255}), long_ago, stays, nullptr},
      {documents() / (".Theirs.vli.velto-" + running + "-k2k2k2"), documentText({6, 6, 6, 255}), long_ago, stays,
       nullptr},
      {documents() / (".Walk.vli.velto-" + running + "-k3k3k3"), walk, long_ago, stays, nullptr},
      {documents() / (".Cut.vli.velto-" + running + "-k4k4k4"), walk.substr(0, 10), long_ago, stays, nullptr},
      {documents() / (".Walk.vli.velto-previous-" + running + "-k5k5k5"), old, long_ago, stays, nullptr},
      // A save's kept previous, another program's version: beside its file, whatever it holds.
      {documents() / (".Walk.vli.velto-previous-" + ended + "-pppppp"), old, now, otherVersion,
       "Walk (other version).vli"},
      {documents() / (".Walk.vla.velto-previous-" + ended + "-qqqqqq"), "not a document", now, otherVersion,
       "Walk (other version).vla"},
      {cloudDocuments() / (".Walk.vli.velto-previous-" + ended + "-rrrrrr"), old, now, stays, nullptr},
      // The recovery folder's copy of an animation.
      {recovery / ".Walk (recovered).vla.velto-1-llllll", anim, now, recovered, "Walk (recovered).vla"},
      // Palettes: written temporaries go, whatever they hold; what has no mark, and a kept
      // previous, stay.
      {palettes / ".P.vlpalette.velto-1-mmmmmm", "palette", now, goes, nullptr},
      {palettes / ".P.vlpalette.nnnnnn", "palette", long_ago, stays, nullptr},
      {palettes / ".P.vlpalette.velto-previous-1-oooooo", "palette", now, stays, nullptr},
  };
  for (const Case& c : cases) left(c.path, c.text, c.age);

  std::optional<SettledTemporaries> settled;
  onQueue([&] {
    settleLeftTemporaries({{documents(), recovery}, {cloudDocuments()}, {palettes}},
                          [&](SettledTemporaries result) { settled = std::move(result); });
  });
  ASSERT_TRUE(settled);
  std::set<std::string> recoveredNames, otherNames, removedNames, expectedRecovered, expectedOther, expectedRemoved;
  for (const auto& path : settled->recovered) recoveredNames.insert(path.filename().string());
  for (const auto& path : settled->otherVersions) otherNames.insert(path.filename().string());
  for (const auto& path : settled->removed) removedNames.insert(path.filename().string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(fs::exists(c.path), c.outcome == stays);
    if (c.outcome == stays) EXPECT_EQ(read(c.path), c.text);
    if (c.outcome == goes || c.outcome == recovered) expectedRemoved.insert(c.path.filename().string());
    if (c.outcome == recovered) expectedRecovered.insert(c.as);
    if (c.outcome == otherVersion) expectedOther.insert(c.as);
    if (c.as != nullptr) EXPECT_EQ(read(documents() / c.as), c.text);
  }
  EXPECT_EQ(recoveredNames, expectedRecovered);
  EXPECT_EQ(otherNames, expectedOther);
  EXPECT_EQ(removedNames, expectedRemoved);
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

// The temporaries of a writer that still runs stay while it runs; once it ended, its whole
// document comes in, once, and its other temporaries go.
TEST_F(LeftTemporariesTest, ARunningWritersTemporariesAreSettledOnceItEnded) {
  const std::string blank = documentText({255, 255, 255, 255});
  platform::testing::RunningChild writer;
  const std::string mark = ".velto-" + std::to_string(writer.pid()) + "-";
  const fs::path whole = left(documents() / (".Blank.vli" + mark + "aaaaaa"), blank, std::chrono::minutes(0));
  const fs::path cut =
      left(documents() / (".Blank.vli" + mark + "bbbbbb"), blank.substr(0, blank.size() / 2), std::chrono::minutes(0));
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
