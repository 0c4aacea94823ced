// The browser's gear menu leads to the settings screen.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QToolButton>

#include <cstdlib>

#include "app/documents_view_controller.h"
#include "app/testing/browser_fixture.h"
#include "platform/application.h"
#include "platform/notification_center.h"
#include "platform/testing/build_path.h"
#include "platform/testing/recording_application_services.h"
#include "platform/user_defaults.h"
#include "pulse/testing/ingestion_server.h"
#include "settings/feedback_configuration.h"
#include "settings/feedback_screen.h"
#include "settings/feedback_view.h"
#include "settings/settings_keys.h"
#include "settings/testing/counting_session.h"
#include "settings/settings_screen.h"
#include "platform/pasteboard.h"
#include "settings/product_page.h"
#include "ui/alert_controller.h"
#include "ui/application_host.h"
#include "ui/bar_button_item.h"
#include "ui/controls.h"
#include "ui/menu.h"
#include "ui/navigation_controller.h"

namespace velto {
namespace {

// Adds two helpers to the browser fixture: one finds whatever is presented, the other picks a
// gear-menu entry by its title.
class SettingsMenuTest : public testing::BrowserFixture {
 protected:
  // Asks the browser first, then its navigation controller, because a sheet may hang off either;
  // nullptr from both is how the tests check that a sheet went away.
  ui::ViewController* presented() {
    if (auto* shown = browser_->presentedViewController()) return shown;
    return navigation_->presentedViewController();
  }
  // Chooses the gear menu's entry of that title as a click on it would.
  bool choose(const QString& title) {
    // Returning false when the button has no menu lets ASSERT_TRUE in the tests fail cleanly.
    const auto& menu = browser_->settingsButton()->menu();
    if (menu == nullptr) return false;
    // A throwaway QMenu filled from the same model menu gets actions with the same handlers as the
    // real popup; the first title match is triggered, then drain lets the presentation finish
    // before the caller inspects it.
    QMenu shown;
    ui::fillQMenu(&shown, *menu);
    for (QAction* action : shown.actions()) {
      if (action->text() == title) {
        action->trigger();
        drain();
        return true;
      }
    }
    // Reached when no entry has that title, so a wrong title fails the caller's ASSERT_TRUE.
    return false;
  }
};

// Show Settings must present a navigation sheet whose root hosts a SettingsScreen; one click on
// the layers switch must store true and post once, and Done must dismiss the sheet.
TEST_F(SettingsMenuTest, ShowSettingsPresentsTheSheetWhoseTogglesStoreAndPost) {
  show();
  ASSERT_TRUE(choose("Show Settings"));
  auto* sheet = dynamic_cast<ui::NavigationController*>(presented());
  ASSERT_NE(sheet, nullptr);
  auto* hosting = dynamic_cast<ui::HostingController*>(sheet->viewControllers().front().get());
  ASSERT_NE(hosting, nullptr);
  // Only the hosting controller's type is checked; the static_cast takes the hosted screen to be a
  // SettingsScreen.
  auto& screen = static_cast<SettingsScreen&>(hosting->screen());

  int posts = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kLayersRightSideChangedNotification, nullptr, [&](const platform::Notification&) { ++posts; });
  QTest::mouseClick(screen.layersRightSwitch(), Qt::LeftButton);
  drain();
  // The single click must store true under kLayersRightSideKey and post
  // kLayersRightSideChangedNotification exactly once, not once per stored value.
  EXPECT_TRUE(platform::UserDefaults::standard().boolean(kLayersRightSideKey));
  EXPECT_EQ(posts, 1);

  screen.doneItem()->trigger();
  drain();
  // After Done neither the browser nor the navigation controller presents anything.
  EXPECT_EQ(presented(), nullptr);
}

// The scripted server answers /email with ErrorCode 0, the feedback URL default points at it, and
// the counting session lets the test wait for the request to finish.
TEST_F(SettingsMenuTest, SendFeedbackPresentsTheFormThatReachesTheService) {
  tlm::testing::IngestionServer server;
  tlm::testing::ScriptedAnswer accepted;
  accepted.body = R"({"ErrorCode":0})";
  server.script("/email", accepted);
  platform::UserDefaults::standard().set(kFeedbackURLKey, server.url("/email"));
  auto session = std::make_shared<testing::CountingSession>();
  setFeedbackSessionForTesting(session);
  show();
  // The braces destroy this throwaway QMenu before choose builds its own.
  QStringList titles;
  {
    QMenu shown;
    ui::fillQMenu(&shown, *browser_->settingsButton()->menu());
    for (QAction* action : shown.actions()) titles << action->text();
  }
  EXPECT_EQ(titles, QStringList({"Send Feedback", "Learn About Velto for macOS", "Show Settings"}));
  ASSERT_TRUE(choose("Send Feedback"));
  auto* sheet = dynamic_cast<ui::NavigationController*>(presented());
  ASSERT_NE(sheet, nullptr);
  // The feedback sheet must use the form-sheet style, unlike the plain check in the settings test.
  EXPECT_EQ(sheet->modalPresentationStyle(), ui::ModalPresentationStyle::formSheet);
  auto& screen = static_cast<FeedbackScreen&>(
      dynamic_cast<ui::HostingController*>(sheet->viewControllers().front().get())->screen());
  QTest::keyClicks(screen.nameField(), "Ann");
  screen.messageEditor()->setFocus();
  QTest::keyClicks(screen.messageEditor(), "Thanks for the editor!");
  drain();
  screen.sendItem()->trigger();
  // Blocks until the session reports one finished request; the ASSERT stops the test before
  // requests() is indexed if none ever finishes.
  ASSERT_TRUE(session->waitForCompletions(1));
  drain();
  // A successful send dismisses the form.
  EXPECT_EQ(presented(), nullptr);
  EXPECT_EQ(server.requests()[0].path, "/email");
  // Clears the injected session so later tests do not send through it.
  setFeedbackSessionForTesting(nullptr);
}

// A click on the gear opens its menu: the three items in their fixed order; "Learn About" hands the
// desktop the product page (environment, then user default, then the build's value).
TEST_F(SettingsMenuTest, GearMenuOpensOnAClickAndLearnAboutOpensTheProductPage) {
  // The recording services record the URLs asked to be opened instead of opening them.
  auto services = std::make_shared<platform::testing::RecordingApplicationServices>();
  platform::Application::shared().setServices(services);
  show();
  QStringList items;
  // std::get throws if a child is not a MenuAction, so this loop also requires every child of the
  // model menu to be an action.
  for (const auto& child : browser_->settingsButton()->menu()->children) {
    const auto& action = std::get<std::shared_ptr<ui::MenuAction>>(child);
    items << action->title + "/" + action->symbol;
  }
  EXPECT_EQ(items, QStringList({"Send Feedback/envelope", "Learn About Velto for macOS/desktopcomputer",
                                "Show Settings/gear"}));

  QToolButton* gear = browser_->settingsButton()->button();
  ASSERT_NE(gear, nullptr);
  // A real click on the QToolButton; the popup it opens is then found as the active popup widget.
  QTest::mouseClick(gear, Qt::LeftButton);
  drain();
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  QStringList shown;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) shown << action->text();
  }
  EXPECT_EQ(shown, QStringList({"Send Feedback", "Learn About Velto for macOS", "Show Settings"}));
  // The gear sits in the bottom bar: its menu opens above it, inside the window.
  const QRect windowArea(window().mapToGlobal(QPoint(0, 0)), window().size());
  // QRect::bottom() is top + height - 1, so adding 1 gives the line just below the menu: a menu at
  // y 400 with height 100 has bottom 499, and 500 must equal the gear's top.
  EXPECT_EQ(menu->geometry().bottom() + 1, gear->mapToGlobal(QPoint(0, 0)).y());
  EXPECT_TRUE(windowArea.contains(menu->geometry())) << menu->geometry().y() << "+" << menu->geometry().height();
  // mkpath creates the screenshots folder when it is missing, so the save below can succeed.
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  const QImage image = ui::testing::grab(menu);
  EXPECT_TRUE(image.save(folder.filePath("browser_gear_menu.png")));
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    const QRect area = menu->actionGeometry(action);
    // actionGeometry is in logical pixels and the image is in device pixels; dividing by
    // devicePixelRatio turns a 2x grab of 400x600 into 200x300 before the containment check.
    EXPECT_TRUE(QRect(QPoint(0, 0), image.size() / image.devicePixelRatio()).contains(area)) << action->text().toStdString();
  }
  QAction* learn = menu->actions()[shown.indexOf("Learn About Velto for macOS")];
  learn->trigger();
  menu->close();
  drain();
  // Opening the product page presents nothing over the browser.
  EXPECT_EQ(presented(), nullptr);

  // The picks record, in order: the built-in URL (nothing set), the user default (now set), then
  // the environment variable, which wins over the default.
  platform::UserDefaults::standard().set(kProductPageURLKey, std::string("https://example.org/from-defaults"));
  ASSERT_TRUE(choose("Learn About Velto for macOS"));
  ::setenv(kProductPageURLVariable, "https://example.org/from-environment", 1);
  ASSERT_TRUE(choose("Learn About Velto for macOS"));
  ::unsetenv(kProductPageURLVariable);
  EXPECT_EQ(services->openedURLs, (std::vector<std::string>{builtInProductPageURL(), "https://example.org/from-defaults",
                                                             "https://example.org/from-environment"}));
  // The built-in product page address must be an https URL.
  EXPECT_EQ(builtInProductPageURL().find("https://"), 0u);
  // Restores the application's own services for later tests.
  platform::Application::shared().setServices(nullptr);
}

// When the desktop cannot open the product page (no web browser), an alert says so and holds the
// address ready to copy; its Copy puts it on the pasteboard.
TEST_F(SettingsMenuTest, AProductPageThatCannotBeOpenedShowsItsAddress) {
  auto services = std::make_shared<platform::testing::RecordingApplicationServices>();
  // Makes the recording services report that the URL could not be opened.
  services->openURLSucceeds = false;
  platform::Application::shared().setServices(services);
  show();
  ASSERT_TRUE(choose("Learn About Velto for macOS"));
  // The alert is looked up as the window's topmost controller rather than through presented().
  auto* alert = dynamic_cast<ui::AlertController*>(window().topmostViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), kProductPageAlertTitle);
  ASSERT_EQ(alert->textFields().size(), 1u);
  QLineEdit* address = alert->textFields().front();
  EXPECT_EQ(address->text().toStdString(), productPageURL());
  EXPECT_TRUE(address->isReadOnly());
  EXPECT_TRUE(address->isVisible());
  // The whole address starts selected, ready to copy.
  EXPECT_EQ(address->selectedText(), address->text());
  // Once the Copy action is found, the pasteboard must hold the page URL and the alert must be
  // gone.
  EXPECT_TRUE(alertAction(kProductPageCopyAction));
  EXPECT_EQ(platform::Pasteboard::general()->string(), productPageURL());
  EXPECT_EQ(presented(), nullptr);

  // Opened: nothing is shown.
  services->openURLSucceeds = true;
  ASSERT_TRUE(choose("Learn About Velto for macOS"));
  // When the open succeeds, no alert follows.
  EXPECT_EQ(presented(), nullptr);
  platform::Application::shared().setServices(nullptr);
}

// Signed out, the storage switch cannot be used and its whole row reads so: the title in the
// palette's disabled text colour, the switch faded and deaf to clicks.
TEST_F(SettingsMenuTest, SignedOutTheCloudRowLooksDisabled) {
  // The application look is applied before show() so that the grabbed label is drawn with the
  // application palette's colours.
  ui::ApplicationHost::applyLook();
  show();
  ASSERT_TRUE(choose("Show Settings"));
  auto* sheet = dynamic_cast<ui::NavigationController*>(presented());
  ASSERT_NE(sheet, nullptr);
  auto& screen = static_cast<SettingsScreen&>(
      dynamic_cast<ui::HostingController*>(sheet->viewControllers().front().get())->screen());
  ui::Switch* cloud = screen.cloudSwitch();
  // The fixture's SetUp resets the cloud manager, so the switch starts out unusable.
  ASSERT_FALSE(cloud->isEnabled());
  auto* row = qobject_cast<ui::FormRow*>(cloud->parentWidget());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->titleLabel()->text(), "Enable iCloud");
  const QImage title = ui::testing::grab(row->titleLabel());
  const QColor disabled = row->titleLabel()->palette().color(QPalette::Disabled, QPalette::WindowText);
  const QColor enabled = row->titleLabel()->palette().color(QPalette::Active, QPalette::WindowText);
  // The grabbed pixels must contain the palette's disabled text colour and none of the active one.
  EXPECT_TRUE(ui::testing::showsColor(title, disabled));
  EXPECT_FALSE(ui::testing::showsColor(title, enabled));
  // Another row, enabled, for comparison.
  auto* other = qobject_cast<ui::FormRow*>(screen.layersRightSwitch()->parentWidget());
  ASSERT_NE(other, nullptr);
  // The layers row's title label stays enabled, so only the cloud row looks disabled.
  EXPECT_TRUE(other->titleLabel()->isEnabled());
  // A click on the disabled switch must neither turn it on nor present anything over the sheet.
  QTest::mouseClick(cloud, Qt::LeftButton);
  drain();
  EXPECT_FALSE(cloud->isOn());
  EXPECT_EQ(sheet->presentedViewController(), nullptr);
}

}  // namespace
}  // namespace velto
