/*
 * Tests the grid model against real palettes and a palette store that is reset for each test and
 * writes into a fixture folder. Each test starts with a new shared store whose first-run install
 * has been drained. The tests check entry identities, which edits announce, report and save, that
 * the last of many quick edits reaches the file, and that replacing the palette announces. settle
 * drains the document queue, so queued writes are on disk before a file is read back.
 */
#include "colors/palette_color_collection_view_model.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "colors/palettes_manager.h"
#include "documents/testing/document_queue_drain.h"
#include "documents/testing/recording_telemetry.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/testing/file_fixture.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

constexpr vl::Color kModelRed{255, 0, 0, 255};
constexpr vl::Color kModelBlue{0, 0, 255, 255};
constexpr vl::Color kModelGreen{0, 255, 0, 255};
constexpr vl::Color kHalfRed{255, 0, 0, 128};

// Ids in palette order, so a whole grid can be compared at once.
std::vector<std::string> idsOf(const PaletteColorCollectionViewModel& model) {
  std::vector<std::string> ids;
  for (const auto& wrapper : model.wrappedColors()) ids.push_back(wrapper.id());
  return ids;
}

class PaletteColorCollectionViewModelTest : public platform::testing::FileFixture {
 protected:
  void SetUp() override {
    FileFixture::SetUp();
    // The reset gives each test a fresh store; calling shared() queues its bundled-palette
    // install, which settle finishes before the test makes its palettes.
    PalettesManager::resetSharedForTesting();
    PalettesManager::shared();
    settle();  // the first-run palette
    // Made here because the install returns before making the folder when there is no bundled
    // resource.
    fs::create_directories(platform::Container::palettes());
  }
  void TearDown() override {
    // Drains the saves the test queued, so none of them writes after the fixture removes its
    // folder.
    settle();
    FileFixture::TearDown();
  }
  void settle() { velto::testing::drainDocumentQueue(runLoop()); }
  fs::path fileOf(const std::string& name) const { return platform::Container::palettes() / (name + ".vlpalette"); }
  // What the store wrote under `name`, or null when there is no such file or it does not
  // unarchive.
  std::shared_ptr<vl::Palette> stored(const std::string& name) const {
    auto bytes = platform::FileManager::defaultManager().readFile(fileOf(name), 1 << 20);
    return bytes ? vl::NSerializer::unarchivePaletteFromData(*bytes, true) : nullptr;
  }
};

TEST_F(PaletteColorCollectionViewModelTest, IdentitiesCountOccurrencesAndSurviveMoves) {
  auto palette = vl::Palette::initWithColorArray({kModelRed, kModelBlue, kModelRed}, "Ids", false);
  PaletteColorCollectionViewModel model(palette);
  // Red occurs twice, so its second entry is occurrence 2, while blue stays at 1.
  EXPECT_EQ(idsOf(model), (std::vector<std::string>{"1-255-0-0-255", "1-0-0-255-255", "2-255-0-0-255"}));
  const auto wrapped = model.wrappedColors();
  // Index 2 and occurrence 2: the third entry is the second red.
  EXPECT_EQ(wrapped[2], (ColorWrapper{kModelRed, 2, 2}));
  EXPECT_FALSE(wrapped[0] == (ColorWrapper{kModelRed, 1, 1}));  // the index counts for equality

  // A sort that puts blue first: the red that comes first is occurrence 1 again.
  model.sortColors(kSortHueDescending);
  const auto sorted = model.wrappedColors();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].color, kModelBlue);
  EXPECT_EQ(sorted[1].id(), "1-255-0-0-255");
  EXPECT_EQ(sorted[2].id(), "2-255-0-0-255");

  // Deleting the middle one of three equal colours leaves occurrences 1 and 2.
  PaletteColorCollectionViewModel same(vl::Palette::initWithColorArray({kModelGreen, kModelGreen, kModelGreen}, "Same", false));
  same.deleteColor(1);
  // The remaining greens are numbered again by position, so the ids are 1 and 2 rather than 1 and
  // 3.
  EXPECT_EQ(idsOf(same), (std::vector<std::string>{"1-0-255-0-255", "2-0-255-0-255"}));

  // An empty palette gives no entries, and the first colour added to it is occurrence 1.
  PaletteColorCollectionViewModel empty(vl::Palette::initWithColorArray({}, "Empty", false));
  EXPECT_TRUE(empty.wrappedColors().empty());
  empty.addColor(kModelGreen);
  EXPECT_EQ(idsOf(empty), (std::vector<std::string>{"1-0-255-0-255"}));
}

// After the queue drains, each case checks the number of announcements, the events in order, that
// no event carries properties, the palette's colours, and whether a file of that name exists with
// those colours.
TEST_F(PaletteColorCollectionViewModelTest, EditsNotifyReportAndSaveOnlyWhenTheyApply) {
  struct Case {
    const char* what;
    std::vector<vl::Color> colors;
    std::function<void(PaletteColorCollectionViewModel&)> edit;
    int notices;
    std::vector<std::string> events;
    bool saved;
    std::vector<vl::Color> after;
  };
  // "add present" is the only case with no effect; removing nothing and sorting a single colour
  // still announce, report and save, and a colour that differs only in alpha is a new colour.
  const std::vector<Case> cases = {
      {"add to empty", {}, [](auto& m) { m.addColor(kModelRed); }, 1, {"AddPaletteColor"}, true, {kModelRed}},
      {"add present", {kModelRed, kModelBlue}, [](auto& m) { m.addColor(kModelBlue); }, 0, {}, false, {kModelRed, kModelBlue}},
      {"add other alpha", {kModelRed}, [](auto& m) { m.addColor(kHalfRed); }, 1, {"AddPaletteColor"}, true, {kModelRed, kHalfRed}},
      {"delete", {kModelRed, kModelBlue, kModelGreen}, [](auto& m) { m.deleteColor(1); }, 1, {"DeletePaletteColor"}, true,
       {kModelRed, kModelGreen}},
      {"remove none", {kModelRed, kModelBlue, kModelGreen},
       [](auto& m) { EXPECT_EQ(m.removeDuplicates(), 0); }, 1, {"RemoveDuplicatePaletteColors"}, true,
       {kModelRed, kModelBlue, kModelGreen}},
      {"remove two", {kModelRed, kModelBlue, kModelRed, kModelRed},
       [](auto& m) { EXPECT_EQ(m.removeDuplicates(), 2); }, 1, {"RemoveDuplicatePaletteColors"}, true,
       {kModelRed, kModelBlue}},
      {"remove from empty", {}, [](auto& m) { EXPECT_EQ(m.removeDuplicates(), 0); }, 1,
       {"RemoveDuplicatePaletteColors"}, true, {}},
      {"sort unchanged", {kModelRed}, [](auto& m) { m.sortColors(kSortHueAscending); }, 1, {"SortPaletteColors"}, true,
       {kModelRed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case uses its own palette name, so no case reads a file another case wrote.
    const std::string name = std::string("Edit ") + c.what;
    auto palette = vl::Palette::initWithColorArray(c.colors, name, false);
    PaletteColorCollectionViewModel model(palette);
    int notices = 0;
    auto token = model.onWillChange([&] { ++notices; });
    velto::testing::RecordingTelemetry telemetry;
    c.edit(model);
    // Saves are queued, so the file exists only after the queue drains.
    settle();
    EXPECT_EQ(notices, c.notices);
    EXPECT_EQ(telemetry.events(), c.events);
    for (const auto& call : telemetry.calls()) EXPECT_FALSE(call.properties.has_value());
    EXPECT_EQ(palette->colors().colors(), c.after);
    auto file = stored(name);
    EXPECT_EQ(file != nullptr, c.saved);
    if (file) {
      EXPECT_EQ(file->colors().colors(), c.after);
    }
  }
}

// Many edits queue saves of different states, and the file must end up with the palette's final
// colours.
TEST_F(PaletteColorCollectionViewModelTest, TheLastOfManyQuickEditsReachesTheFile) {
  auto palette = vl::Palette::initWithColorArray({}, "Quick", false);
  PaletteColorCollectionViewModel model(palette);
  // 17 distinct colours, since red rises by 10 and green falls by 1 with each i, so every add
  // applies.
  for (int i = 0; i < 17; ++i) model.addColor(vl::Color{std::uint8_t(i * 10), std::uint8_t(255 - i), 7, 255});
  model.deleteColor(3);
  model.sortColors(kSortBrightnessDescending);
  model.addColor(kHalfRed);
  settle();
  auto file = stored("Quick");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->colors().colors(), palette->colors().colors());
  // 17 adds, minus one delete, plus kHalfRed.
  EXPECT_EQ(file->colorCount(), 17);
}

// Assigning the published property announces once, and wrappedColors then reads the new palette.
TEST_F(PaletteColorCollectionViewModelTest, ReplacingThePaletteAnnounces) {
  PaletteColorCollectionViewModel model(vl::Palette::initWithColorArray({kModelRed}, "A", true));
  int notices = 0;
  auto token = model.onWillChange([&] { ++notices; });
  model.palette = vl::Palette::initWithColorArray({kModelBlue, kModelBlue}, "B", true);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(idsOf(model), (std::vector<std::string>{"1-0-0-255-255", "2-0-0-255-255"}));
}

}  // namespace
}  // namespace velto
