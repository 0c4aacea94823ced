// The browser's gear menu leads to the settings screen.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

#include "app/documents_view_controller.h"
#include "app/testing/browser_fixture.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "pulse/testing/ingestion_server.h"
#include "settings/feedback_configuration.h"
#include "settings/feedback_screen.h"
#include "settings/feedback_view.h"
#include "settings/settings_keys.h"
#include "settings/testing/counting_session.h"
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

TEST_F(SettingsMenuTest, SendFeedbackPresentsTheFormThatReachesTheService) {
  tlm::testing::IngestionServer server;
  tlm::testing::ScriptedAnswer accepted;
  accepted.body = R"({"ErrorCode":0})";
  server.script("/email", accepted);
  platform::UserDefaults::standard().set(kFeedbackURLKey, server.url("/email"));
  auto session = std::make_shared<testing::CountingSession>();
  setFeedbackSessionForTesting(session);
  show();
  QStringList titles;
  {
    QMenu shown;
    ui::fillQMenu(&shown, *browser_->settingsButton()->menu());
    for (QAction* action : shown.actions()) titles << action->text();
  }
  EXPECT_EQ(titles, QStringList({"Send Feedback", "Show Settings"}));
  ASSERT_TRUE(choose("Send Feedback"));
  auto* sheet = dynamic_cast<ui::NavigationController*>(presented());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->modalPresentationStyle(), ui::ModalPresentationStyle::formSheet);
  auto& screen = static_cast<FeedbackScreen&>(
      dynamic_cast<ui::HostingController*>(sheet->viewControllers().front().get())->screen());
  QTest::keyClicks(screen.nameField(), "Ann");
  screen.messageEditor()->setFocus();
  QTest::keyClicks(screen.messageEditor(), "Thanks for the editor!");
  drain();
  screen.sendItem()->trigger();
  ASSERT_TRUE(session->waitForCompletions(1));
  drain();
  EXPECT_EQ(presented(), nullptr);
  EXPECT_EQ(server.requests()[0].path, "/email");
  setFeedbackSessionForTesting(nullptr);
}

}  // namespace
}  // namespace velto
