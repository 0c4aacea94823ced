/*
 * Tests the background library against a real folder under the platform fixture's data root.
 * Managers are opened over the same folder to stand for other processes or a restart. The fixture
 * registers an observer for each of the four notification names before each test and records every
 * post with its sender, and takePosted hands over and clears that record so each step checks only
 * its own posts. filesIn reads the folders directly, to check what reached the disk independently
 * of the manager.
 */
#include "tessellum/core/background_manager.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_manager.h"
#include "platform/notification_center.h"
#include "platform/testing/platform_fixture.h"
#include "tessellum/core/serializer.h"
#include "tessellum/core/testing/fixtures.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

class BackgroundLibrary : public platform::testing::PlatformFixture {
 protected:
  // The sender is kept as a bare pointer, for comparison with the manager that should have posted.
  struct Posted {
    std::string name;
    const void* object;
  };

  void SetUp() override {
    PlatformFixture::SetUp();
    // The folder is not created here. The first test relies on it not existing until something is
    // added.
    folder_ = dataRoot() / "Library" / "Application Support" / "Backgrounds";
    for (const char* name : {BackgroundManagerBackgroundAddedNotificationName, BackgroundManagerBackgroundRemovedNotificationName,
                             BackgroundManagerBackgroundUpdatedNotificationName,
                             BackgroundManagerBackgroundReplacedNotificationName}) {
      // Each post of any of the four names appends its name and sender to posted_.
      observers_.add(platform::NotificationCenter::defaultCenter().addObserver(
          name, nullptr, [this](const platform::Notification& n) { posted_.push_back({n.name, n.object}); }));
    }
  }
  void TearDown() override {
    // The observers are dropped before the base fixture tears down, since their callbacks capture
    // this fixture.
    observers_.removeAll();
    PlatformFixture::TearDown();
  }

  // Each call makes a new, independent manager over the same folder, which acts as a second
  // process or a restart.
  std::shared_ptr<BackgroundManager> open() { return BackgroundManager::initWithPresetsURL(folder_); }

  // The notifications posted since the last call.
  std::vector<Posted> takePosted() { return std::exchange(posted_, {}); }

  static std::vector<std::string> names(const std::vector<std::shared_ptr<Background>>& list) {
    std::vector<std::string> out;
    for (const auto& b : list) out.push_back(b->name().value_or("<none>"));
    return out;
  }

  // Only regular files count, so the ".Recycled" subfolder never shows up in a listing of the
  // library folder itself. The result is sorted so that listings can be compared.
  std::vector<fs::path> filesIn(const fs::path& folder) const {
    std::vector<fs::path> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path folder_;
  platform::ObserverBag observers_;
  std::vector<Posted> posted_;
};

// Same names and order as the presets the manager builds.
const std::vector<std::string> kPresetNames = {"Slashed", "Checkerboard", "White", "Black", "Gray"};

TEST_F(BackgroundLibrary, PresetsComeFirstAndAMissingFolderIsEmpty) {
  auto manager = open();
  ASSERT_TRUE(manager);
  auto all = manager->allBackgrounds();
  EXPECT_EQ(names(all), kPresetNames);
  const std::vector<std::string> classes = {"VLSlashyBackground", "VLCheckeredBackground", "VLMonotoneBackground",
                                            "VLMonotoneBackground", "VLMonotoneBackground"};
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_TRUE(all[i]->isBuiltIn());
    EXPECT_EQ(all[i]->classForCoder(), classes[i]);
  }
  // Index 4 is the gray preset, the last one.
  EXPECT_EQ(std::dynamic_pointer_cast<MonotoneBackground>(all[4])->color(), (Color{0x80, 0x80, 0x80, 255}));
  // Only listing happened, and listing never creates the folder.
  EXPECT_FALSE(fs::exists(folder_));  // nothing written until something is added
  EXPECT_TRUE(takePosted().empty());
}

TEST_F(BackgroundLibrary, TwoManagersSeeEachOthersChanges) {
  auto a = open(), b = open();
  auto sky = MonotoneBackground::initWithName("Sky", Color{10, 20, 200, 255});
  a->addBackground(sky, nullptr);
  auto posted = takePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].name, BackgroundManagerBackgroundAddedNotificationName);
  EXPECT_EQ(posted[0].object, a.get());

  // B reads it from the folder.
  auto inB = b->allBackgrounds();
  // Five presets plus the one user background.
  ASSERT_EQ(inB.size(), 6u);
  EXPECT_TRUE(testing::sameBackground(sky.get(), inB[5].get()));
  // The file's stamp is unchanged, so the second listing returns the very object the first one
  // made.
  EXPECT_EQ(b->allBackgrounds()[5], inB[5]);  // unchanged file, same object

  // B replaces it with an edited copy; A sees the new content.
  auto edited = inB[5]->copy();
  std::static_pointer_cast<MonotoneBackground>(edited)->setColor(Color{1, 2, 3, 255});
  edited->setName("Night");
  // inB[5] is b's own entry, so this is a replacement: the edited object takes that file's name
  // and place.
  b->addBackground(edited, inB[5]);
  posted = takePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].name, BackgroundManagerBackgroundReplacedNotificationName);
  EXPECT_EQ(posted[0].object, b.get());
  EXPECT_EQ(filesIn(folder_).size(), 1u);  // the replacement took the file's place
  auto inA = a->allBackgrounds();
  ASSERT_EQ(inA.size(), 6u);
  EXPECT_TRUE(testing::sameBackground(edited.get(), inA[5].get()));
  // The edited object is not a preset or an existing entry, so b stores it as given, not a copy.
  EXPECT_EQ(b->allBackgrounds()[5], edited);  // B keeps the object it was given

  // Re-adding the same object updates it.
  std::static_pointer_cast<MonotoneBackground>(inA[5])->setColor(Color{9, 9, 9, 9});
  // The same object as background and old takes the Updated path and rewrites its file.
  a->addBackground(inA[5], inA[5]);
  posted = takePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].name, BackgroundManagerBackgroundUpdatedNotificationName);
  EXPECT_EQ(posted[0].object, a.get());
  EXPECT_EQ(a->allBackgrounds()[5], inA[5]);
  // The rewritten file has a new stamp, so b reads it again and sees the new color.
  EXPECT_EQ(std::static_pointer_cast<MonotoneBackground>(b->allBackgrounds()[5])->color(), (Color{9, 9, 9, 9}));

  // A recycles it: B no longer lists it and the file waits in ".Recycled".
  a->recycleBackground(*inA[5]);
  posted = takePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].name, BackgroundManagerBackgroundRemovedNotificationName);
  EXPECT_EQ(posted[0].object, a.get());
  EXPECT_EQ(names(b->allBackgrounds()), kPresetNames);
  // The only remaining item in the library folder is the ".Recycled" directory, which filesIn
  // leaves out.
  EXPECT_TRUE(filesIn(folder_).empty());
  const auto recycled = filesIn(folder_ / BackgroundManager::kRecycledFolder);
  ASSERT_EQ(recycled.size(), 1u);
  std::ifstream in(recycled[0], std::ios::binary);
  const Data bytes((std::istreambuf_iterator<char>(in)), {});
  // The recycled file holds the same native record as a library file, so it reads back as the
  // background it was.
  auto restored = NSerializer::unarchiveBackgroundFromData(bytes, false);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->name(), "Night");
}

TEST_F(BackgroundLibrary, OrderSurvivesARestartAndBadFilesAreSkipped) {
  {
    auto manager = open();
    for (const char* name : {"One", "Two", "Three"}) manager->addBackground(MonotoneBackground::initWithName(name, {}), nullptr);
    auto image = ImageBackground::init();
    image->setName("Photo");
    image->setImage(testing::patternImage({40, 30}, 5));
    manager->addBackground(image, nullptr);
  }
  // Files that are no background: garbage under the library's name pattern, a stray file, a
  // folder with the extension.
  std::ofstream(folder_ / "00000002-00000000-0000-0000-0000-000000000000.vlbgnd") << "not a background";
  // The wrong extension keeps this file out of the listing entirely.
  std::ofstream(folder_ / "notes.txt") << "hello";
  // A directory with the right extension has no stamp, so it is skipped, and its order number 9
  // plays no part in newFileName.
  fs::create_directory(folder_ / "00000009-dir.vlbgnd");
  auto manager = open();
  auto all = manager->allBackgrounds();
  std::vector<std::string> expected = kPresetNames;
  for (const char* name : {"One", "Two", "Three", "Photo"}) expected.push_back(name);
  // The garbage file has an entry with a null background, so it takes no place in the list, and
  // the four real backgrounds keep their order after a restart.
  EXPECT_EQ(names(all), expected);
  for (std::size_t i = 5; i < all.size(); ++i) EXPECT_FALSE(all[i]->isBuiltIn());
  EXPECT_EQ(std::dynamic_pointer_cast<ImageBackground>(all.back())->image()->size(), (Size{40, 30}));
  // A new background goes after everything.
  manager->addBackground(MonotoneBackground::initWithName("Four", {}), nullptr);
  // The new file gets one past the highest order number among the entries, so a fresh manager also
  // lists it last.
  EXPECT_EQ(names(open()->allBackgrounds()).back(), "Four");
}

// Another program puts a file under the name a new background's file takes while it is written
// (made certain: at the moment the written file is about to take the name): theirs stays, and
// the background goes in under the next free name, in order, where a replacement then finds it.
TEST_F(BackgroundLibrary, ANewFileNeverReplacesOneAnotherProgramPutsUnderItsNameMeanwhile) {
  auto manager = open();
  std::vector<fs::path> taken;
  // The hook is called with the final name just before the written file is placed there, and puts
  // another file under that name first.
  platform::FileManager::setBeforePlacingForTesting([&](const fs::path& wanted) {
    taken.push_back(wanted);
    std::ofstream(wanted) << "theirs";
  });
  auto sky = MonotoneBackground::initWithName("Sky", Color{10, 20, 200, 255});
  manager->addBackground(sky, nullptr);
  platform::FileManager::setBeforePlacingForTesting({});
  ASSERT_EQ(taken.size(), 1u);
  std::ifstream theirs(taken[0]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(theirs), {}), "theirs");
  const auto files = filesIn(folder_);
  ASSERT_EQ(files.size(), 2u);
  const fs::path ours = files[0] == taken[0] ? files[1] : files[0];
  // The free name is the wanted stem with " 2" added before the extension.
  EXPECT_EQ(ours.filename().string(), taken[0].stem().string() + " 2" + BackgroundManager::kFileExtension);
  auto all = open()->allBackgrounds();
  ASSERT_EQ(all.size(), kPresetNames.size() + 1);
  EXPECT_TRUE(testing::sameBackground(sky.get(), all.back().get()));
  // Edited, it goes over its own file.
  auto edited = sky->copy();
  edited->setName("Night");
  // sky was stored as given, so it is this manager's entry, and the edit replaces its file.
  manager->addBackground(edited, sky);
  // The replacement keeps the file's name, so the folder holds exactly the same two files.
  EXPECT_EQ(filesIn(folder_), files);
  EXPECT_EQ(open()->allBackgrounds().back()->name(), "Night");
}

TEST_F(BackgroundLibrary, UniqueNames) {
  auto manager = open();
  struct Case {
    std::optional<std::string> wanted;
    const char* expected;
  };
  // Each case is added before the next one is named, so the names collide in turn. "White" meets
  // the preset and gets " 2"; "sky" differs from "Sky" only in case and stays as asked.
  for (const Case& c : {Case{"Sky", "Sky"}, Case{"Sky", "Sky 2"}, Case{"Sky", "Sky 3"}, Case{std::nullopt, "Untitled"},
                        Case{"", "Untitled 2"}, Case{"White", "White 2"}, Case{"sky", "sky"}}) {
    auto background = MonotoneBackground::init();
    manager->applyUniqueName(c.wanted, *background);
    EXPECT_EQ(background->name(), c.expected);
    manager->addBackground(background, nullptr);
  }
  // A nameless background added as new gets a unique "Untitled…" name of its own.
  auto nameless = CheckeredBackground::init();
  manager->addBackground(nameless, nullptr);
  // "Untitled" and "Untitled 2" are already taken by the cases above.
  EXPECT_EQ(nameless->name(), "Untitled 3");

  auto other = open();  // exact, case-sensitive, presets included
  EXPECT_TRUE(other->hasBackgroundWithName("Sky 3"));
  EXPECT_TRUE(other->hasBackgroundWithName("Checkerboard"));
  EXPECT_FALSE(other->hasBackgroundWithName("checkerboard"));
  EXPECT_FALSE(other->hasBackgroundWithName("Sky 4"));
  // Index 6 is the second user background: five presets at 0–4, then "Sky" at 5 and "Sky 2" at 6.
  manager->recycleBackground(*manager->allBackgrounds()[6]);  // "Sky 2"
  // other rereads the folder on this call, so it sees the removal made through manager.
  EXPECT_FALSE(other->hasBackgroundWithName("Sky 2"));
}

TEST_F(BackgroundLibrary, PresetsStayAndAreAddedAsCopies) {
  auto manager = open();
  auto presets = manager->allBackgrounds();
  // A preset is not an entry, so recycling it is ignored like recycling an unknown object.
  manager->recycleBackground(*presets[0]);
  manager->recycleBackground(*MonotoneBackground::init());  // not in the library
  EXPECT_TRUE(takePosted().empty());
  // The same preset objects come back, not equal copies.
  EXPECT_EQ(manager->allBackgrounds(), presets);

  // A preset given as new (or as the one to overwrite) is stored as the user's copy.
  manager->addBackground(presets[1], nullptr);
  auto edited = presets[2]->copy();
  edited->setName("Paper");
  // An `old` that is a preset is not an entry, so edited is added as a new background and does not
  // replace anything.
  manager->addBackground(edited, presets[2]);
  const auto posted = takePosted();
  // Both calls post Added: the first for the stored copy of the preset, the second for edited.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].name, BackgroundManagerBackgroundAddedNotificationName);
  auto all = manager->allBackgrounds();
  ASSERT_EQ(all.size(), 7u);
  // A preset given as new is stored as a copy, and the preset itself keeps its built-in flag.
  EXPECT_NE(all[5], presets[1]);
  EXPECT_FALSE(all[5]->isBuiltIn());
  EXPECT_TRUE(presets[1]->isBuiltIn());
  EXPECT_EQ(all[5]->name(), "Checkerboard");
  EXPECT_EQ(all[6], edited);
  EXPECT_EQ(names(std::vector(all.begin(), all.begin() + 5)), kPresetNames);
}

TEST_F(BackgroundLibrary, RecyclingKeepsTheNewestTwenty) {
  auto manager = open();
  for (int i = 0; i < 23; ++i) manager->addBackground(MonotoneBackground::initWithName("B" + std::to_string(i), {}), nullptr);
  takePosted();
  // Index 5 is always the oldest remaining user background, so B0 is recycled first and gets the
  // lowest sequence number.
  for (int i = 0; i < 23; ++i) manager->recycleBackground(*manager->allBackgrounds()[5]);
  EXPECT_EQ(takePosted().size(), 23u);
  const auto recycled = filesIn(folder_ / BackgroundManager::kRecycledFolder);
  ASSERT_EQ(recycled.size(), BackgroundManager::kMaxRecycled);
  std::set<std::string> kept;
  for (const auto& path : recycled) {
    std::ifstream in(path, std::ios::binary);
    auto background = NSerializer::unarchiveBackgroundFromData(Data((std::istreambuf_iterator<char>(in)), {}), false);
    ASSERT_TRUE(background);
    kept.insert(*background->name());
  }
  // 23 recycled files with a limit of 20: the three lowest numbers, B0 to B2, are removed.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(kept.count("B" + std::to_string(i))) << i;  // the oldest went
  EXPECT_TRUE(kept.count("B22"));
}

}  // namespace
}  // namespace vl
