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
#include "platform/notification_center.h"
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

// The temporaries an earlier run left beside the documents it wrote: a whole document held
// nowhere else comes into the library as "<name> (recovered)" and goes, as does every other one of
// ours; what may be another program's, or still written by this one, stays as it is.
TEST_F(LeftTemporariesTest, AWholeDocumentHeldNowhereElseComesInAsRecoveredAndOnlyOursGo) {
  const std::string walk = documentText({9, 9, 9, 255});
  const std::string blank = documentText({255, 255, 255, 255});
  const std::string old = documentText({1, 1, 1, 255});
  const std::string anim = animationText();
  const fs::path recovery = platform::Document::recoveryFolder();
  const fs::path palettes = platform::Container::palettes();
  const std::string mine = "-" + std::to_string(::getpid()) + "-";
  put(documents() / "Walk.vli", walk);
  put(documents() / "notes.txt", "notes");
  put(documents() / ".hidden", "theirs");
  enum Outcome { stays, goes, recovered };
  struct Case {
    fs::path path;
    std::string text;
    std::chrono::minutes age;
    Outcome outcome;
    const char* as;  // the library's new document
  };
  const Case cases[] = {
      {documents() / ".Blank.vli.velto-1-aaaaaa", blank, std::chrono::minutes(0), recovered, "Blank (recovered).vli"},
      // Held by the document beside it, by another temporary before it.
      {documents() / ".Walk.vli.velto-1-bbbbbb", walk, std::chrono::minutes(0), goes, nullptr},
      {cloudDocuments() / ".Blank.vli.velto-2-cccccc", blank, std::chrono::minutes(0), goes, nullptr},
      // Ours cut short, or never written.
      {documents() / ".Cut.vli.velto-1-dddddd", walk.substr(0, walk.size() / 2), std::chrono::minutes(0), goes, nullptr},
      {documents() / ".Empty.vli.velto-1-eeeeee", "", std::chrono::minutes(0), goes, nullptr},
      // The unmarked pattern: only a whole document for a document's name, quiet for an hour.
      {documents() / ".Old.vli.ffffff", old, std::chrono::minutes(61), recovered, "Old (recovered).vli"},
      {documents() / ".Busy.vli.gggggg", documentText({2, 2, 2, 255}), std::chrono::minutes(59), stays, nullptr},
      {documents() / ".Torn.vli.hhhhhh", walk.substr(0, 10), std::chrono::hours(48), stays, nullptr},
      {documents() / ".Empty.vla.iiiiii", "", std::chrono::hours(48), stays, nullptr},
      {documents() / ".photo.png.jjjjjj", documentText({3, 3, 3, 255}), std::chrono::hours(48), stays, nullptr},
      // This process's own: it may be writing it.
      {documents() / (".Mine.vli.velto" + mine + "kkkkkk"), documentText({4, 4, 4, 255}), std::chrono::hours(48), stays,
       nullptr},
      // The recovery folder's copy of an animation.
      {recovery / ".Walk (recovered).vla.velto-1-llllll", anim, std::chrono::minutes(0), recovered,
       "Walk (recovered).vla"},
      // Palettes: ours go, whatever they hold; the pattern alone stays.
      {palettes / ".P.vlpalette.velto-1-mmmmmm", "palette", std::chrono::minutes(0), goes, nullptr},
      {palettes / ".P.vlpalette.nnnnnn", "palette", std::chrono::hours(48), stays, nullptr},
  };
  for (const Case& c : cases) left(c.path, c.text, c.age);

  std::optional<SettledTemporaries> settled;
  onQueue([&] {
    settleLeftTemporaries({documents(), recovery, cloudDocuments()}, {palettes},
                          [&](SettledTemporaries result) { settled = std::move(result); });
  });
  ASSERT_TRUE(settled);
  std::set<std::string> recoveredNames, removedNames, expectedRecovered, expectedRemoved;
  for (const auto& path : settled->recovered) recoveredNames.insert(path.filename().string());
  for (const auto& path : settled->removed) removedNames.insert(path.filename().string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(fs::exists(c.path), c.outcome == stays);
    if (c.outcome == stays) EXPECT_EQ(read(c.path), c.text);
    if (c.outcome != stays) expectedRemoved.insert(c.path.filename().string());
    if (c.outcome != recovered) continue;
    expectedRecovered.insert(c.as);
    EXPECT_EQ(read(documents() / c.as), c.text);
  }
  EXPECT_EQ(recoveredNames, expectedRecovered);
  EXPECT_EQ(removedNames, expectedRemoved);
  EXPECT_EQ(announced_, expectedRecovered);
  // Nothing else came or went.
  EXPECT_EQ(read(documents() / "Walk.vli"), walk);
  EXPECT_EQ(read(documents() / "notes.txt"), "notes");
  EXPECT_EQ(read(documents() / ".hidden"), "theirs");
  auto listed = platform::FileManager::defaultManager().contentsOfDirectory(documents(), true);
  ASSERT_TRUE(listed);
  std::set<std::string> shown;
  for (const auto& path : *listed) shown.insert(path.filename().string());
  std::set<std::string> expected = expectedRecovered;
  expected.insert({"Walk.vli", "notes.txt", "Palettes"});
  EXPECT_EQ(shown, expected);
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
    settleLeftTemporaries({platform::Document::recoveryFolder()}, {},
                          [&](SettledTemporaries result) { settled = std::move(result); });
  });
  ASSERT_TRUE(settled);
  EXPECT_TRUE(settled->recovered.empty());
  EXPECT_TRUE(settled->removed.empty());
  EXPECT_EQ(read(temporary), blank);
}

}  // namespace
}  // namespace velto
