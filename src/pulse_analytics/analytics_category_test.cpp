// Automatic page tracking without a UI: page names, the one-time installer, missed pages.
#include <gtest/gtest.h>

#include "platform/application.h"
#include "pulse_analytics/analytics_category.h"
#include "pulse_analytics/testing/analytics_fixture.h"

namespace tlm {
namespace {

// Covers prefix removal, suffix removal (kept when the suffix is the whole name) and exclusion.
// Exclusion compares the full class name before the prefix is cut, so a module-qualified container
// name is tracked under its own name.
TEST(AnalyticsCategoryNames, PageNamesOfClassNames) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"velto.SettingsViewController", "Settings"},
      {"Module.PaletteViewController", "Palette"},
      {"ViewController", "ViewController"},
      {"velto.ViewController", "ViewController"},
      {"velto.Foo", "Foo"},
      {"velto.UINavigationController", "UINavigationController"},
      {"UINavigationController", std::nullopt},
      {"UITabBarController", std::nullopt},
      {"UISplitViewController", std::nullopt},
      {"UIInputWindowController", std::nullopt},
      {"UIPageViewController", std::nullopt},
  };
  for (const auto& [className, page] : cases) EXPECT_EQ(AnalyticsCategory::pageNameForClassName(className), page) << className;
}

// Each test starts with the platform application active and resets the application after the
// fixture's own teardown.
class AnalyticsCategoryTest : public testing::AnalyticsFixture {
 protected:
  void SetUp() override {
    AnalyticsFixture::SetUp();
    platform::Application::shared().setState(platform::ApplicationState::Active);
  }
  void TearDown() override {
    AnalyticsFixture::TearDown();
    platform::Application::shared().resetForTesting();
  }
};

// Two activations run the installer once. After resetForTesting clears the guard, activating first
// and registering afterwards runs the new installer during registration.
TEST_F(AnalyticsCategoryTest, TheInstallerRunsOnceWhenActivationIsAsked) {
  int installs = 0;
  AnalyticsCategory::setAppearanceHookInstaller([&] { ++installs; });
  EXPECT_EQ(installs, 0);  // registering activates nothing
  AnalyticsCategory::activateCategory();
  AnalyticsCategory::activateCategory();
  EXPECT_EQ(installs, 1);

  AnalyticsCategory::resetForTesting();
  AnalyticsCategory::activateCategory();
  int late = 0;
  AnalyticsCategory::setAppearanceHookInstaller([&] { ++late; });
  EXPECT_EQ(late, 1);
}

// With the flag off nothing is stored. With it on and the service not yet started, each appearance
// overwrites the missed name and the excluded container leaves it alone, so only "Palette"
// remains.
TEST_F(AnalyticsCategoryTest, OnlyTheLastMissedPageIsTrackedOnceTheServiceIsEnabled) {
  AnalyticsCategory::viewControllerWillAppear("velto.SettingsViewController");
  EXPECT_EQ(AnalyticsCategory::missedPageViewName(), std::nullopt);  // the flag is off

  Analytics::setAutoPageTrackingEnabled(true);
  AnalyticsCategory::viewControllerWillAppear("velto.SettingsViewController");
  AnalyticsCategory::viewControllerWillAppear("velto.PaletteViewController");
  AnalyticsCategory::viewControllerWillAppear("UINavigationController");
  EXPECT_EQ(AnalyticsCategory::missedPageViewName(), "Palette");

  startAnalytics();
  runLoop().runUntilIdle();  // the missed page is tracked on main
  // The service is available now, so Layers is tracked directly and the missed name is cleared.
  AnalyticsCategory::viewControllerWillAppear("velto.LayersViewController");
  EXPECT_EQ(AnalyticsCategory::missedPageViewName(), std::nullopt);
  // Moving the fixture's clock forward lets the queued pages go out. Exactly two page logs must
  // arrive, the missed Palette before Layers.
  advance(6);
  ASSERT_TRUE(server_.waitForRequests(2));
  drain();
  const auto pages = receivedOfType("page");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0]["name"], "Palette");
  EXPECT_EQ(pages[1]["name"], "Layers");
}

}  // namespace
}  // namespace tlm
