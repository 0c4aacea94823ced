// Page tracking through the UI layer's appearance hook, as the program registers it.
#include <gtest/gtest.h>

#include "app/pulse_telemetry_backend.h"
#include "documents/telemetry.h"
#include "pulse_analytics/analytics.h"
#include "pulse_analytics/analytics_category.h"
#include "platform/application.h"
#include "pulse/testing/pulse_fixture.h"
#include "pulse_crashes/testing/crashes_fixture.h"
#include "ui/navigation_controller.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

// Test controller whose typeName() is the name it is built with, so the hook reports whatever
// module-qualified name a test picks.
class NamedViewController : public ui::ViewController {
 public:
  explicit NamedViewController(QString name) : name_(std::move(name)) {}
  QString typeName() const override { return name_; }

 private:
  QString name_;
};

class PageTrackingTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    tlm::testing::resetCrashesState();
    platform::Application::setDebuggerAttachedForTesting(true);  // the crash service installs nothing here
    // Clears any hook, category activation and shared analytics left by another test; otherwise
    // setAppearanceHook would find a hook already present and return false.
    ui::ViewController::resetAppearanceHookForTesting();
    tlm::AnalyticsCategory::resetForTesting();
    tlm::Analytics::resetSharedInstance();
  }
  void TearDown() override {
    // Drops the backend that installTelemetryBackend made the facade's, before the telemetry
    // singletons are reset.
    Analytics::setBackend(nullptr);
    ui::ViewController::resetAppearanceHookForTesting();
    tlm::AnalyticsCategory::resetForTesting();
    tlm::Analytics::resetSharedInstance();
    tlm::testing::resetTelemetrySingletons();
    tlm::testing::resetCrashesState();
    platform::Application::setDebuggerAttachedForTesting(std::nullopt);
    UiFixture::TearDown();
  }
  // Shows the documents controller as the navigation root, then pushes the palette controller
  // without animation; each drain lets that controller's appearance run before the next step.
  void showPalette() {
    auto root = std::make_shared<NamedViewController>("velto.DocumentsViewController");
    auto navigation = std::make_shared<ui::NavigationController>(root);
    window().setRootViewController(navigation);
    drain();
    navigation->push(std::make_shared<NamedViewController>("velto.PaletteViewController"), false);
    drain();
  }
};

TEST_F(PageTrackingTest, TheProgramsHookReportsAppearingControllersOnlyOnceActivated) {
  installTelemetryBackend();
  // Activating twice runs the registered installer only once: the second setAppearanceHook call
  // gets false because the program's hook is already in place.
  tlm::AnalyticsCategory::activateCategory();
  tlm::AnalyticsCategory::activateCategory();
  EXPECT_FALSE(ui::ViewController::setAppearanceHook([](ui::ViewController&) {})) << "one hook, installed once";

  // Without this flag the hook still fires, but nothing is kept (see the next test).
  tlm::Analytics::setAutoPageTrackingEnabled(true);
  showPalette();
  // The palette appeared last, so its name is the one kept, not the documents root's.
  EXPECT_EQ(tlm::AnalyticsCategory::missedPageViewName(), "Palette");
}

TEST_F(PageTrackingTest, WithTheFlagOffNothingIsKept) {
  installTelemetryBackend();
  tlm::AnalyticsCategory::activateCategory();
  showPalette();
  // Activated, but the auto page tracking flag was never set, so no name is kept.
  EXPECT_EQ(tlm::AnalyticsCategory::missedPageViewName(), std::nullopt);
}

TEST_F(PageTrackingTest, TheProgramNeverActivatesIt) {
  installTelemetryBackend();
  // Installing the backend only registers the installer; with no activation the hook slot stays
  // empty, so setting one succeeds.
  EXPECT_TRUE(ui::ViewController::setAppearanceHook([](ui::ViewController&) {})) << "no hook was installed";
}

}  // namespace
}  // namespace velto
