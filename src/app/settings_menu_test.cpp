// The browser's gear menu leads to the settings screen.
#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include "app/documents_view_controller.h"
#include "app/testing/browser_fixture.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "settings/settings_keys.h"
#include "settings/settings_screen.h"
#include "ui/bar_button_item.h"
#include "ui/controls.h"
#include "ui/menu.h"
#include "ui/navigation_controller.h"

namespace velto {
namespace {

class SettingsMenuTest : public testing::BrowserFixture {
 protected:
  void show() {
    browser_ = DocumentsViewController::create();
    navigation_ = std::make_shared<ui::NavigationController>(browser_);
    navigation_->setToolbarHidden(false);
    window().setRootViewController(navigation_);
    settle();
  }
  ui::ViewController* presented() {
    if (auto* shown = browser_->presentedViewController()) return shown;
    return navigation_->presentedViewController();
  }
  // Chooses the gear menu's entry of that title as a click on it would.
  bool choose(const QString& title) {
    const auto& menu = browser_->settingsButton()->menu();
    if (menu == nullptr) return false;
    QMenu shown;
    ui::fillQMenu(&shown, *menu);
    for (QAction* action : shown.actions()) {
      if (action->text() == title) {
        action->trigger();
        drain();
        return true;
      }
    }
    return false;
  }
};

TEST_F(SettingsMenuTest, ShowSettingsPresentsTheSheetWhoseTogglesStoreAndPost) {
  show();
  ASSERT_TRUE(choose("Show Settings"));
  auto* sheet = dynamic_cast<ui::NavigationController*>(presented());
  ASSERT_NE(sheet, nullptr);
  auto* hosting = dynamic_cast<ui::HostingController*>(sheet->viewControllers().front().get());
  ASSERT_NE(hosting, nullptr);
  auto& screen = static_cast<SettingsScreen&>(hosting->screen());

  int posts = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kLayersRightSideChangedNotification, nullptr, [&](const platform::Notification&) { ++posts; });
  QTest::mouseClick(screen.layersRightSwitch(), Qt::LeftButton);
  drain();
  EXPECT_TRUE(platform::UserDefaults::standard().boolean(kLayersRightSideKey));
  EXPECT_EQ(posts, 1);

  screen.doneItem()->trigger();
  drain();
  EXPECT_EQ(presented(), nullptr);
}

}  // namespace
}  // namespace velto
