/*
 * GoogleTest cases that drive the settings screen in a real window. Each test presents the screen
 * from a root controller, acts on its controls and alerts, and drains the main queue before
 * checking user defaults, notifications, telemetry, files or pixels. Before each test the fixture
 * installs recording application services and resets the cloud manager. On teardown it waits for
 * the document queue, drains, removes the root, drains again and clears the services, in that
 * order. Helpers open the screen, reach its navigation controller, and find an alert presented
 * from the screen's first controller.
 */
#include "settings/settings_screen.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <set>

#include "backgrounds/testing/screenshots.h"
#include "documents/cloud_manager.h"
#include "documents/document_queue.h"
#include "documents/telemetry.h"
#include "documents/testing/recording_telemetry.h"
#include "platform/application.h"
#include "platform/cloud_account.h"
#include "platform/container.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/testing/recording_application_services.h"
#include "platform/user_defaults.h"
#include "settings/app_icon_picker_screen.h"
#include "settings/settings_keys.h"
#include "ui/alert_controller.h"
#include "ui/application_host.h"
#include "ui/bar_button_item.h"
#include "ui/controls.h"
#include "ui/navigation_controller.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using platform::cloud::Account;

class SettingsScreenTest : public ui::testing::UiFixture {
 protected:
  // Services are installed before any screen is built, because build reads them to decide on the
  // App Icon row; the drain lets the new root settle in the window.
  void SetUp() override {
    UiFixture::SetUp();
    services_ = std::make_shared<platform::testing::RecordingApplicationServices>();
    platform::Application::shared().setServices(services_);
    CloudManager::shared().resetForTesting();
    root_ = std::make_shared<ui::ViewController>();
    window().setRootViewController(root_);
    drain();
  }
  void TearDown() override {
    // Waiting before the drain lets queued document work post its completions while the window
    // still exists.
    DocumentQueue::shared().waitUntilAllOperationsAreFinished();
    drain();
    window().setRootViewController(nullptr);
    drain();
    root_.reset();
    platform::Application::shared().setServices(nullptr);
    UiFixture::TearDown();
  }

  // Presents the screen, drains so the presentation completes, then takes the SettingsScreen from
  // the first controller of the presented navigation controller.
  SettingsScreen& open() {
    presentSettingsScreen(*root_);
    drain();
    auto* navigation = dynamic_cast<ui::NavigationController*>(root_->presentedViewController());
    EXPECT_NE(navigation, nullptr);
    auto* hosting = dynamic_cast<ui::HostingController*>(navigation->viewControllers().front().get());
    return static_cast<SettingsScreen&>(hosting->screen());
  }
  ui::NavigationController* navigation() {
    return dynamic_cast<ui::NavigationController*>(root_->presentedViewController());
  }
  // Alerts are presented from the hosting controller, which is the navigation controller's first
  // view controller. The helper returns null when nothing, or something other than an alert, is
  // presented there.
  ui::AlertController* alert() {
    auto* navigation = this->navigation();
    if (navigation == nullptr) return nullptr;
    auto* top = navigation->viewControllers().front()->presentedViewController();
    return dynamic_cast<ui::AlertController*>(top);
  }
  // Alternates waiting for the document queue with draining the main queue three times, so work
  // that passes back and forth between the two queues gets to finish.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      DocumentQueue::shared().waitUntilAllOperationsAreFinished();
      drain();
    }
  }
  void signIn(const std::string& id) { ASSERT_TRUE(Account::shared().signIn(id).ok()); }
  void signOut() { ASSERT_TRUE(Account::shared().signOut().ok()); }
  // Writes a small file after creating its parent directories.
  void put(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "doc";
  }

  std::shared_ptr<platform::testing::RecordingApplicationServices> services_;
  std::shared_ptr<ui::ViewController> root_;
};

// Runs both ways of closing in turn, Done and then Escape. The set of defaults keys is compared
// before and after, to show that showing the defaults stores nothing.
TEST_F(SettingsScreenTest, FirstStartShowsTheDefaultsAndClosingWritesNothing) {
  const auto before = platform::UserDefaults::standard().allKeys();
  // Each round opens a new screen, so every check sees the defaults as shown on a fresh build.
  for (bool escape : {false, true}) {
    SettingsScreen& screen = open();
    EXPECT_FALSE(screen.blendSwitch()->isChecked());
    EXPECT_FALSE(screen.previousFrameOverlaySwitch()->isChecked());
    EXPECT_FALSE(screen.layersRightSwitch()->isChecked());
    EXPECT_TRUE(screen.toolPreviewSwitch()->isChecked());
    EXPECT_TRUE(screen.oneFingerScrollSwitch()->isChecked());
    EXPECT_EQ(screen.doubleTapPicker()->currentText(), "System Setting");
    QStringList rows;
    for (int i = 0; i < screen.doubleTapPicker()->count(); ++i) rows << screen.doubleTapPicker()->itemText(i);
    EXPECT_EQ(rows, QStringList({"System Setting", "Off", "Switch to Eraser", "Switch to Last Used Tool",
                                 "Show Color Palette"}));
    if (escape) {
      pressEscape();
    } else {
      screen.doneItem()->trigger();
    }
    drain();
    // Streaming escape labels a failure with the way of closing that was taken.
    EXPECT_EQ(root_->presentedViewController(), nullptr) << escape;
  }
  EXPECT_EQ(platform::UserDefaults::standard().allKeys(), before);
}

// The stored values 7, -1 and "x" are either outside the raw cases or not integers. The picker
// shows System Setting, and the stored value stays exactly as it was.
TEST_F(SettingsScreenTest, DoubleTapOutsideTheCasesShowsSystemSettingAndStaysStored) {
  auto& defaults = platform::UserDefaults::standard();
  for (const platform::plist::Value& stored :
       {platform::plist::Value(7), platform::plist::Value(-1), platform::plist::Value("x")}) {
    defaults.set(kApplePencilDoubleTapKey, stored);
    SettingsScreen& screen = open();
    EXPECT_EQ(screen.doubleTapPicker()->currentText(), "System Setting");
    EXPECT_EQ(defaults.object(kApplePencilDoubleTapKey), stored);
    root_->dismiss(false);
    drain();
  }
  SettingsScreen& screen = open();
  screen.doubleTapPicker()->activated(1);  // as a choice of "Off" sends it
  // A choice is stored as the 64-bit integer raw value, here 1.
  EXPECT_EQ(defaults.object(kApplePencilDoubleTapKey), platform::plist::Value(std::int64_t{1}));
  // A key set while the screen is open shows after one drain.
  defaults.set(kLayersRightSideKey, true);
  defaults.set(kApplePencilDoubleTapKey, 4);
  drain();
  EXPECT_TRUE(screen.layersRightSwitch()->isChecked());
  EXPECT_EQ(screen.doubleTapPicker()->currentText(), "Show Color Palette");
}

// A table of cases: each one clicks a control, or picks the picker's third row, and lists the
// notifications and analytics events it expects. The observers check that every post arrives on
// the main thread, with no object, and after the value is already stored.
TEST_F(SettingsScreenTest, ControlsPostTheirNotificationsAfterStoring) {
  SettingsScreen& screen = open();
  struct Case {
    const char* name;
    std::function<QAbstractButton*()> control;  // null: the picker
    const char* key;
    bool value;
    std::vector<std::string> posts;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases{
      {"overlay on", [&] { return screen.previousFrameOverlaySwitch(); }, kShowPreviousFrameOverlayKey, true,
       {kShowPreviousFrameOverlayChangedNotification}, {"EnableOnionSkin"}},
      {"overlay off", [&] { return screen.previousFrameOverlaySwitch(); }, kShowPreviousFrameOverlayKey, false,
       {kShowPreviousFrameOverlayChangedNotification}, {}},
      {"blend", [&] { return screen.blendSwitch(); }, kPencilBlendKey, true, {kPencilBlendChangedNotification}, {}},
      {"layers right", [&] { return screen.layersRightSwitch(); }, kLayersRightSideKey, true,
       {kLayersRightSideChangedNotification}, {}},
      {"tool preview", [&] { return screen.toolPreviewSwitch(); }, kShowToolPreviewOnHoverKey, false, {}, {}},
      {"one finger", [&] { return screen.oneFingerScrollSwitch(); }, kAllowScrollingCanvasWithOneFingerKey, false, {},
       {}},
      {"picker", nullptr, kApplePencilDoubleTapKey, false, {}, {}},
  };
  // Each case gets a fresh recorder and observer bag, so posts and events are counted for that
  // case alone; the bag's observers go when the iteration ends.
  for (const auto& c : cases) {
    testing::RecordingTelemetry telemetry;
    std::vector<std::string> posts;
    platform::ObserverBag bag;
    for (const char* name : {kPencilBlendChangedNotification, kShowPreviousFrameOverlayChangedNotification,
                             kLayersRightSideChangedNotification}) {
      bag.add(platform::NotificationCenter::defaultCenter().addObserver(
          name, nullptr, [&, key = c.key, value = c.value](const platform::Notification& n) {
            EXPECT_TRUE(platform::MainQueue::isMainThread());
            EXPECT_EQ(n.object, nullptr);
            EXPECT_EQ(platform::UserDefaults::standard().boolean(key), value) << "posted before storing";
            posts.push_back(n.name);
          }));
    }
    if (c.control) {
      QAbstractButton* toggle = c.control();
      // A click flips the switch. The overlay goes on and then off across the first two cases, and
      // the other switches flip from their defaults: blend from false to true, tool preview from
      // true to false.
      QTest::mouseClick(toggle, Qt::LeftButton);
      EXPECT_EQ(toggle->isChecked(), c.value) << c.name;
    } else {
      screen.doubleTapPicker()->activated(2);
    }
    drain();
    // Stored, whether or not a notification tells of it (the hover preview and the one-finger
    // scroll post none); the picker's third choice is raw value 2.
    EXPECT_EQ(platform::UserDefaults::standard().object(c.key),
              c.control ? platform::plist::Value(c.value) : platform::plist::Value(2))
        << c.name;
    EXPECT_EQ(posts, c.posts) << c.name;
    EXPECT_EQ(telemetry.events(), c.events) << c.name;
    // No recorded event may carry properties.
    for (const auto& call : telemetry.calls()) EXPECT_FALSE(call.properties.has_value()) << c.name;
  }
}

// Seeds the documents folder with two document files with differently cased extensions, a png and
// two folders; only the two documents should move.
TEST_F(SettingsScreenTest, CloudSwitchOffersToMoveOnlyDocuments) {
  const fs::path docs = platform::Container::documents();
  put(docs / "A.VLI");
  put(docs / "b.vla");
  put(docs / "c.png");
  fs::create_directories(docs / "Inbox");
  fs::create_directories(docs / "Palettes");
  {
    SettingsScreen& screen = open();
    EXPECT_FALSE(screen.cloudSwitch()->isChecked());
    // Without an account the switch is off and greyed out.
    EXPECT_FALSE(screen.cloudSwitch()->isEnabled());
    root_->dismiss(false);
    drain();
  }
  signIn("A");
  drain();
  SettingsScreen& screen = open();
  ASSERT_TRUE(screen.cloudSwitch()->isEnabled());

  // "Not Now" moves nothing.
  QTest::mouseClick(screen.cloudSwitch(), Qt::LeftButton);
  drain();
  // The click stores the cloud user before the Note alert is handled.
  EXPECT_TRUE(platform::UserDefaults::standard().object(kCloudUserKey).has_value());
  ASSERT_NE(alert(), nullptr);
  EXPECT_EQ(alert()->alertTitle(), "Note");
  ASSERT_TRUE(alertAction("Not Now"));
  settle();
  EXPECT_EQ(alert(), nullptr);
  EXPECT_FALSE(screen.model().showEnableAlert.get());
  EXPECT_TRUE(fs::exists(docs / "A.VLI"));

  // Off shows "Info" with one button and touches no file.
  QTest::mouseClick(screen.cloudSwitch(), Qt::LeftButton);
  drain();
  ASSERT_NE(alert(), nullptr);
  EXPECT_EQ(alert()->alertTitle(), "Info");
  ASSERT_EQ(alert()->actions().size(), 1u);
  EXPECT_EQ(alert()->actions()[0]->title(), "OK");
  ASSERT_TRUE(alertAction("OK"));
  settle();
  EXPECT_FALSE(screen.model().showDisableAlert.get());
  EXPECT_TRUE(fs::exists(docs / "A.VLI"));
  EXPECT_FALSE(screen.cloudSwitch()->isChecked());

  // On again, then "Move": only the two documents go.
  int deletions = 0;
  // Counts DelDoc posts; moving two documents is expected to post two.
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "DelDoc", nullptr, [&](const platform::Notification&) { ++deletions; });
  QTest::mouseClick(screen.cloudSwitch(), Qt::LeftButton);
  drain();
  ASSERT_NE(alert(), nullptr);
  ASSERT_TRUE(alertAction("Move"));
  settle();
  // The container's Documents folder should hold exactly the two moved files.
  const fs::path cloud = *Account::shared().containerURL() / "Documents";
  EXPECT_TRUE(fs::exists(docs / "c.png"));
  EXPECT_TRUE(fs::is_directory(docs / "Inbox"));
  EXPECT_TRUE(fs::is_directory(docs / "Palettes"));
  EXPECT_FALSE(fs::exists(docs / "A.VLI"));
  EXPECT_FALSE(fs::exists(docs / "b.vla"));
  std::set<std::string> moved;
  for (const auto& entry : fs::directory_iterator(cloud)) moved.insert(entry.path().filename().string());
  EXPECT_EQ(moved.size(), 2u);
  EXPECT_EQ(deletions, 2);
}

// With account A enabled the switch reads on, and switching to account B makes it read off. A
// screen opened while signed out stays disabled after a later sign-in, because the enabled state
// is read at build.
TEST_F(SettingsScreenTest, CloudSwitchFollowsTheAccount) {
  signIn("A");
  CloudManager::shared().enable();
  SettingsScreen& screen = open();
  EXPECT_TRUE(screen.cloudSwitch()->isChecked());
  signIn("B");
  drain();
  EXPECT_FALSE(screen.cloudSwitch()->isChecked());
  root_->dismiss(false);
  drain();

  signOut();
  SettingsScreen& later = open();
  signIn("A");
  drain();
  EXPECT_FALSE(later.cloudSwitch()->isEnabled());
}

// After a sign-out the switch is still enabled, having been built while signed in. Clicking it
// stores no cloud user, raises no Note alert, and leaves the switch reading off.
TEST_F(SettingsScreenTest, SwitchingOnWithoutAnAccountRaisesNoNoteAndReadsOffAgain) {
  signIn("A");
  SettingsScreen& screen = open();
  signOut();
  drain();
  QTest::mouseClick(screen.cloudSwitch(), Qt::LeftButton);
  drain();
  EXPECT_EQ(alert(), nullptr);
  EXPECT_FALSE(screen.model().showEnableAlert.get());
  EXPECT_FALSE(platform::UserDefaults::standard().object(kCloudUserKey).has_value());
  EXPECT_FALSE(screen.cloudSwitch()->isChecked());
}

// Builds the screen once without and once with alternate-icon support. Only the second build has
// the row, and tapping it pushes the picker as the navigation controller's second controller.
TEST_F(SettingsScreenTest, AppIconRowFollowsThePlatformAndPushesThePicker) {
  services_->alternateIconsSupported = false;
  {
    SettingsScreen& screen = open();
    EXPECT_EQ(screen.appIconRow(), nullptr);
    root_->dismiss(false);
    drain();
  }
  services_->alternateIconsSupported = true;
  SettingsScreen& screen = open();
  ASSERT_NE(screen.appIconRow(), nullptr);
  tap(screen.appIconRow());
  drain();
  ASSERT_EQ(navigation()->viewControllers().size(), 2u);
  auto* picker = dynamic_cast<ui::HostingController*>(navigation()->viewControllers().back().get());
  ASSERT_NE(picker, nullptr);
  EXPECT_NE(dynamic_cast<AppIconPickerScreen*>(&picker->screen()), nullptr);
  EXPECT_EQ(picker->navigationItem().title(), "App Icon");
  // Popping without animation leaves only the settings controller.
  navigation()->pop(false);
  drain();
  EXPECT_EQ(navigation()->viewControllers().size(), 1u);
}

TEST_F(SettingsScreenTest, SocialButtonOpensThePage) {
  SettingsScreen& screen = open();
  tap(screen.socialButton());
  ASSERT_EQ(services_->openedURLs.size(), 1u);
  EXPECT_EQ(services_->openedURLs[0], kSocialPageURL);
  // Once the services are removed, a tap opens nothing and the recorded list stays at one entry.
  platform::Application::shared().setServices(nullptr);
  tap(screen.socialButton());  // no services: nothing happens
  EXPECT_EQ(services_->openedURLs.size(), 1u);
}

// Renders the form, the Note alert and the icon picker with the program's look and saves each
// image. It checks that every expected label and button is visible, lies inside the image and has
// ink drawn there.
TEST_F(SettingsScreenTest, Screenshots) {
  ui::ApplicationHost::applyLook();  // the program's colours and font
  signIn("A");
  SettingsScreen& screen = open();
  QWidget* content = screen.scrollArea()->widget();
  // The content is resized to the height of its size hint, so the grab holds every section and not
  // just the viewport.
  content->resize(content->width(), content->sizeHint().height());
  const QImage form = grab(content);
  ASSERT_TRUE(testing::saveScreenshot(form, "settings_form.png"));
  EXPECT_TRUE(testing::hasInk(form, form.rect()));
  const QStringList texts{"Document Storage", "Sync your documents with Velto for Mac over iCloud.", "Enable iCloud",
                          "Interface", "Display Layers on Right Side", "Drawing",
                          "Blend Transparent Pixels While Drawing", "Show Tool Preview on Hover",
                          "Scroll Canvas With One Finger While Using Apple Pencil", "Apple Pencil Double-Tap",
                          "Animation", "Show Previous Frame Overlay", "Social"};
  for (const QString& text : texts) {
    QLabel* found = nullptr;
    // If several labels match, the last one found is used.
    for (auto* label : content->findChildren<QLabel*>())
      if (label->text() == text) found = label;
    ASSERT_NE(found, nullptr) << text.toStdString();
    EXPECT_TRUE(found->isVisible()) << text.toStdString();
    const QRect where = testing::rectIn(found, content);
    EXPECT_TRUE(form.rect().contains(where)) << text.toStdString();
    EXPECT_TRUE(testing::hasInk(form, where)) << text.toStdString();
  }
  // Both buttons are dereferenced, so this relies on the App Icon row being present.
  for (QPushButton* button : {screen.appIconRow(), screen.socialButton()}) {
    const QRect where = testing::rectIn(button, content);
    EXPECT_TRUE(form.rect().contains(where));
    EXPECT_TRUE(testing::hasInk(form, where)) << button->text().toStdString();
  }

  QTest::mouseClick(screen.cloudSwitch(), Qt::LeftButton);
  drain();
  ASSERT_NE(alert(), nullptr);
  const QImage note = grab(&window());
  ASSERT_TRUE(testing::saveScreenshot(note, "settings_note_alert.png"));
  for (const QString& text :
       {QString("Note"), QString("Would you like to move all of your locally-stored Velto documents to iCloud?")}) {
    bool shown = false;
    for (auto* label : alert()->view()->findChildren<QLabel*>())
      if (label->text() == text && label->isVisible()) {
        shown = true;
        EXPECT_TRUE(testing::hasInk(note, testing::rectIn(label, &window())));
      }
    EXPECT_TRUE(shown) << text.toStdString();
  }
  for (const QString& title : {QString("Move"), QString("Not Now")}) {
    ASSERT_NE(alert()->buttonFor(title), nullptr);
    EXPECT_TRUE(alert()->buttonFor(title)->isVisible());
  }
  ASSERT_TRUE(alertAction("Not Now"));
  drain();

  // With this current icon name recorded, the picker is expected to mark the second of its two
  // cells.
  services_->iconName = "AppIconBlack";
  tap(screen.appIconRow());
  drain();
  auto* picker = dynamic_cast<ui::HostingController*>(navigation()->viewControllers().back().get());
  auto& pickerScreen = static_cast<AppIconPickerScreen&>(picker->screen());
  const QImage icons = grab(navigation()->view());
  ASSERT_TRUE(testing::saveScreenshot(icons, "settings_app_icon_picker.png"));
  const auto cells = pickerScreen.cells();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_FALSE(cells[0]->isMarked());
  EXPECT_TRUE(cells[1]->isMarked());
  for (auto* cell : cells) {
    const QRect where = testing::rectIn(cell, navigation()->view());
    EXPECT_TRUE(icons.rect().contains(where));
    EXPECT_TRUE(testing::hasInk(icons, where));
    EXPECT_TRUE(cell->caption()->isVisible());
  }
}

}  // namespace
}  // namespace velto
