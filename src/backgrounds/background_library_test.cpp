/*
 * Checks, on the platform fixture's data root, that the folder path comes from application support
 * and that opening a manager creates it. Separate managers must see each other's additions, and a
 * blocked folder must still give a manager.
 */
#include "backgrounds/background_library.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/container.h"
#include "platform/testing/platform_fixture.h"
#include "tessellum/core/background.h"
#include "tessellum/core/background_manager.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

class BackgroundLibraryTest : public platform::testing::PlatformFixture {};

TEST_F(BackgroundLibraryTest, OpensANewManagerOnTheLibraryFolderMadeWithItsParents) {
  const fs::path folder = dataRoot() / "Library" / "Application Support" / "Backgrounds";
  EXPECT_EQ(backgroundsDirectory(), folder);
  // Library must be absent here so that the is_directory check below proves makeBackgroundManager
  // made the whole chain.
  ASSERT_FALSE(fs::exists(dataRoot() / "Library"));

  auto first = makeBackgroundManager();
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(first->folder(), folder);
  const std::size_t presets = first->allBackgrounds().size();

  auto sky = vl::MonotoneBackground::initWithName("Sky", {10, 20, 200, 255});
  first->addBackground(sky, nullptr);
  // The folder is used as it is, and every call makes a manager of its own that sees it.
  auto second = makeBackgroundManager();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  // The second manager reads the folder after the first added Sky, so it counts the presets plus
  // one.
  EXPECT_EQ(second->allBackgrounds().size(), presets + 1);
  EXPECT_TRUE(second->hasBackgroundWithName("Sky"));
}

TEST_F(BackgroundLibraryTest, AFolderThatCannotBeMadeStillGivesAManager) {
  fs::create_directories(platform::Container::library());
  // A plain file at the application support path keeps Backgrounds from being created beneath it.
  std::ofstream(platform::Container::applicationSupport()) << "a file where the folder should be";
  auto manager = makeBackgroundManager();
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->folder(), backgroundsDirectory());
  EXPECT_FALSE(manager->allBackgrounds().empty());  // the presets
}

}  // namespace
}  // namespace velto
