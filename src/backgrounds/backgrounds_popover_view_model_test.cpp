/*
 * Tests the chooser's model against real managers on the fixture's data root. The model makes no
 * manager until asked and then keeps the same one. Its list stays empty until startObserving().
 * Adds, replacements, updates and removals made through a separate manager each arrive as exactly
 * one reload. Repeated starts register only once, and a freed model receives no more callbacks.
 */
#include "backgrounds/backgrounds_popover_view_model.h"

#include <gtest/gtest.h>

#include "backgrounds/background_library.h"
#include "platform/testing/platform_fixture.h"
#include "tessellum/core/background.h"
#include "tessellum/core/background_manager.h"

namespace velto {
namespace {

class BackgroundsPopoverViewModelTest : public platform::testing::PlatformFixture {};

TEST_F(BackgroundsPopoverViewModelTest, LoadsTheLibraryLazilyAndOnlyWhenAsked) {
  auto model = std::make_shared<BackgroundsPopoverViewModel>();
  EXPECT_TRUE(model->backgrounds().empty());
  // No manager has been made yet, so the backgrounds folder must not exist.
  EXPECT_FALSE(std::filesystem::exists(backgroundsDirectory()));  // no manager yet

  model->startObserving();
  auto manager = model->manager();
  // Two calls must return the same object, which shows the first one is kept.
  EXPECT_EQ(model->manager(), manager);  // never replaced
  const auto all = manager->allBackgrounds();
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(model->backgrounds(), all);
  // The first five entries are built in, so user backgrounds come after them in the list.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(all[i]->isBuiltIn()) << i;
}

TEST_F(BackgroundsPopoverViewModelTest, FollowsChangesMadeThroughAnotherManager) {
  auto model = std::make_shared<BackgroundsPopoverViewModel>();
  model->startObserving();
  int willChange = 0;
  // The callback stays registered only while `token` is alive.
  auto token = model->onWillChange([&] { ++willChange; });
  const std::size_t presets = model->backgrounds().size();

  auto other = makeBackgroundManager();
  auto sky = vl::MonotoneBackground::initWithName("Sky", {10, 20, 200, 255});
  other->addBackground(sky, nullptr);  // Added
  // The first add made through the other manager must show up in the model as one reload.
  EXPECT_EQ(willChange, 1);
  ASSERT_EQ(model->backgrounds().size(), presets + 1);
  EXPECT_EQ(model->backgrounds().back()->name(), "Sky");

  auto night = vl::MonotoneBackground::initWithName("Night", {0, 0, 40, 255});
  // Passing Sky as the second argument puts Night in Sky's place, so the count stays at presets +
  // 1 and the last entry is now Night.
  other->addBackground(night, sky);  // Replaced
  EXPECT_EQ(willChange, 2);
  ASSERT_EQ(model->backgrounds().size(), presets + 1);
  EXPECT_EQ(model->backgrounds().back()->name(), "Night");

  night->setColor({1, 2, 3, 255});
  // Passing the same object as both the new and the replaced background counts as an update of
  // that entry.
  other->addBackground(night, night);  // Updated
  EXPECT_EQ(willChange, 3);
  auto shown = std::dynamic_pointer_cast<vl::MonotoneBackground>(model->backgrounds().back());
  ASSERT_TRUE(shown);
  // The model must show the new colour, not the one Night was created with.
  EXPECT_EQ(shown->color(), (vl::Color{1, 2, 3, 255}));

  // Recycling removes the entry, so the list goes back to its size before the add.
  other->recycleBackground(*night);  // Removed
  EXPECT_EQ(willChange, 4);
  EXPECT_EQ(model->backgrounds().size(), presets);
  EXPECT_EQ(model->backgrounds(), model->manager()->allBackgrounds());
}

TEST_F(BackgroundsPopoverViewModelTest, RegistersOnceHoweverOftenItStarts) {
  auto model = std::make_shared<BackgroundsPopoverViewModel>();
  int willChange = 0;
  auto token = model->onWillChange([&] { ++willChange; });
  model->startObserving();
  model->startObserving();
  model->startObserving();
  // Each start reloads, so three starts give 3 callbacks. This count alone does not show how many
  // registrations there are.
  EXPECT_EQ(willChange, 3);  // each start reloads

  makeBackgroundManager()->addBackground(vl::CheckeredBackground::init(), nullptr);
  // One change must give exactly one more reload. Three registrations would have made the count 6
  // rather than 4.
  EXPECT_EQ(willChange, 4);  // one reload for one change
}

TEST_F(BackgroundsPopoverViewModelTest, AFreedModelHearsNothingMore) {
  auto model = std::make_shared<BackgroundsPopoverViewModel>();
  model->startObserving();
  std::weak_ptr<BackgroundsPopoverViewModel> weak = model;
  model.reset();
  // The model had no other owner, so it is destroyed at this point.
  ASSERT_TRUE(weak.expired());

  auto other = makeBackgroundManager();
  auto flat = vl::MonotoneBackground::initWithName("After", {1, 1, 1, 255});
  other->addBackground(flat, nullptr);
  // If a callback outlived the model, this add and removal would call into freed memory.
  other->recycleBackground(*flat);  // reaches no freed model (the sanitizers would say so)
  EXPECT_FALSE(other->hasBackgroundWithName("After"));
}

}  // namespace
}  // namespace velto
