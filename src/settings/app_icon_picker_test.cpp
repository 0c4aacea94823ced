/*
 * Tests the app icon picker pushed on a navigation controller, using recording application
 * services that log each icon request and can hold back its answer. The tests check that the
 * capsule and the telemetry follow only the platform's answer, that a failure is tracked and
 * printed, and that an answer arriving after the picker is gone still counts. They also cover the
 * keyboard, the column layout and the window icon set by the desktop services. Each test starts
 * from fresh recording services, and TearDown removes the services and the window's root.
 */
#include "settings/app_icon_picker_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QScrollArea>

#include "documents/telemetry.h"
#include "documents/testing/recording_telemetry.h"
#include "platform/application.h"
#include "platform/log.h"
#include "platform/testing/recording_application_services.h"
#include "platform/user_defaults.h"
#include "ui/controls.h"
#include "ui/desktop_services.h"
#include "ui/navigation_controller.h"
#include "ui/symbol_image.h"
#include "ui/testing/grid_keys.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

class AppIconPickerTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    services_ = std::make_shared<platform::testing::RecordingApplicationServices>();
    platform::Application::shared().setServices(services_);
  }
  void TearDown() override {
    window().setRootViewController(nullptr);
    drain();
    platform::Application::shared().setServices(nullptr);
    UiFixture::TearDown();
  }

  // The picker pushed on a navigation controller in the window; the picker's screen.
  AppIconPickerScreen& show() {
    auto root = std::make_shared<ui::ViewController>();
    navigation_ = std::make_shared<ui::NavigationController>(root);
    window().setRootViewController(navigation_);
    picker_ = makeAppIconPickerController();
    navigation_->push(picker_, false);
    drain();
    // The hosting controller came from makeAppIconPickerController, whose screen is an
    // AppIconPickerScreen.
    return static_cast<AppIconPickerScreen&>(picker_->screen());
  }
  // Which captions carry the capsule.
  std::vector<bool> marks(AppIconPickerScreen& screen) {
    std::vector<bool> marked;
    for (auto* cell : screen.cells()) marked.push_back(cell->isMarked());
    return marked;
  }

  std::shared_ptr<platform::testing::RecordingApplicationServices> services_;
  std::shared_ptr<ui::NavigationController> navigation_;
  std::shared_ptr<ui::HostingController> picker_;
};

TEST_F(AppIconPickerTest, TapsAskThePlatformAndTheCapsuleFollowsItsAnswer) {
  testing::RecordingTelemetry telemetry;
  AppIconPickerScreen& screen = show();
  auto cells = screen.cells();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0]->caption()->text(), "Default");
  EXPECT_EQ(cells[1]->caption()->text(), "Black");
  // Default starts in use.
  EXPECT_EQ(marks(screen), (std::vector<bool>{true, false}));

  // Holding the answers lets the test observe the state between the request and the answer.
  services_->holdIconAnswers = true;
  tap(cells[1]);
  // A request carries the icon's asset name; the default icon is requested as nullopt, as the
  // later check shows.
  ASSERT_EQ(services_->iconRequests, (std::vector<std::optional<std::string>>{"AppIconBlack"}));
  drain();
  // Until the answer arrives, neither the capsule nor the telemetry moves.
  EXPECT_EQ(marks(screen), (std::vector<bool>{true, false}));  // no answer yet
  EXPECT_TRUE(telemetry.calls().empty());
  services_->releaseIconAnswers();
  drain();
  EXPECT_EQ(marks(screen), (std::vector<bool>{false, true}));
  ASSERT_EQ(telemetry.calls().size(), 1u);
  EXPECT_EQ(telemetry.calls()[0].name, "ChangedAppIcon");
  EXPECT_EQ(telemetry.calls()[0].properties, (TelemetryProperties{{"name", "Black"}}));

  services_->holdIconAnswers = false;
  tap(cells[1]);  // the current icon asks and tracks again
  drain();
  tap(cells[0]);
  drain();
  // Black twice, including the repeat of the current icon, then the default as nullopt; that makes
  // three successes.
  EXPECT_EQ(services_->iconRequests,
            (std::vector<std::optional<std::string>>{"AppIconBlack", "AppIconBlack", std::nullopt}));
  EXPECT_EQ(telemetry.eventCount("ChangedAppIcon"), 3u);
  EXPECT_EQ(marks(screen), (std::vector<bool>{true, false}));
}

TEST_F(AppIconPickerTest, AFailureIsTrackedAndPrintedAndLeavesTheCapsule) {
  testing::RecordingTelemetry telemetry;
  platform::log::Capture capture;
  services_->iconError = platform::Error{"test", 3, "The icon could not be changed."};
  AppIconPickerScreen& screen = show();
  tap(screen.cells()[1]);
  drain();
  // The capsule stays on Default after the failure.
  EXPECT_EQ(marks(screen), (std::vector<bool>{true, false}));
  ASSERT_EQ(telemetry.calls().size(), 1u);
  EXPECT_EQ(telemetry.calls()[0].name, "FailedToChangeAppIcon");
  // The failure event carries no properties at all, not even an empty map.
  EXPECT_FALSE(telemetry.calls()[0].properties.has_value());
  // The error's text goes to standard output exactly once.
  EXPECT_EQ(capture.outTexts(), (std::vector<std::string>{"The icon could not be changed."}));
}

TEST_F(AppIconPickerTest, AnAnswerAfterThePickerWasPoppedIsStillTracked) {
  testing::RecordingTelemetry telemetry;
  AppIconPickerScreen& screen = show();
  services_->holdIconAnswers = true;
  tap(screen.cells()[1]);
  navigation_->pop(false);
  // Once the picker is popped and reset, the test holds no reference to it, yet the released
  // answer is still counted.
  picker_.reset();
  drain();
  services_->releaseIconAnswers();
  drain();
  EXPECT_EQ(telemetry.eventCount("ChangedAppIcon"), 1u);
}

// The grid answers the keyboard as every grid does: one Tab stop, the arrows by row and column,
// Home, End and the page keys; Return and Space ask for the ringed icon as a click does.
TEST_F(AppIconPickerTest, TheGridAnswersTheKeyboardAsEveryGridDoes) {
  AppIconPickerScreen& screen = show();
  std::vector<QWidget*> items;
  for (auto* cell : screen.cells()) items.push_back(cell);
  ASSERT_EQ(items.size(), 2u);
  // Checks the shared grid key behaviour over the two cells.
  ASSERT_TRUE(ui::testing::walkGridKeys(window(), screen.grid()->parentWidget(), items));
  ui::testing::typeKey(window(), Qt::Key_Right);
  // Return and Space request whichever icon is ringed, so the expected requests show that Right
  // rings Black and Home returns to Default.
  ui::testing::typeKey(window(), Qt::Key_Return);
  drain();
  ui::testing::typeKey(window(), Qt::Key_Home);
  ui::testing::typeKey(window(), Qt::Key_Space);
  drain();
  EXPECT_EQ(services_->iconRequests, (std::vector<std::optional<std::string>>{"AppIconBlack", std::nullopt}));
}

TEST_F(AppIconPickerTest, TheGridFitsAsManyColumnsAsTheWidthHolds) {
  AppIconPickerScreen& screen = show();
  for (int width : {200, 320, 600}) {
    // For example: 200 gives (200 + 20) / 96 = 2, 320 gives 340 / 96 = 3 and 600 gives 620 / 96 =
    // 6.
    const int columns = screen.grid()->columnsFor(width);
    // As many 76-point columns, 20 apart, as fit, each no wider than 96.
    const int fit = (width + 20) / (76 + 20);
    EXPECT_EQ(columns, fit) << width;
    screen.grid()->setGeometry(QRect(0, 0, width, 400));
    const auto cells = screen.cells();
    for (auto* cell : cells) {
      EXPECT_GE(cell->width(), 76) << width;
      EXPECT_LE(cell->width(), 96) << width;
    }
    // QRect::right() is x + width - 1, so the -1 makes this the number of pixels between the two
    // cells.
    if (columns >= 2) EXPECT_GE(cells[1]->x() - cells[0]->geometry().right() - 1, 20) << width;
  }
}

TEST_F(AppIconPickerTest, TheDesktopServicesChangeTheWindowIcon) {
  auto desktop = std::make_shared<ui::DesktopServices>();
  // Real desktop services replace the recording ones for this test only.
  platform::Application::shared().setServices(desktop);
  testing::RecordingTelemetry telemetry;
  AppIconPickerScreen& screen = show();
  tap(screen.cells()[1]);
  drain();
  EXPECT_EQ(telemetry.eventCount("ChangedAppIcon"), 1u);
  // The window icon is the asset drawn at 256 points.
  auto pixels = [](const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); };
  const QImage shown = pixels(QApplication::windowIcon().pixmap(256).toImage());
  const QImage expected = pixels(ui::AssetImage::named("AppIconBlack", QSize(256, 256)));
  ASSERT_FALSE(expected.isNull());
  EXPECT_EQ(shown, expected);
  // The shown icon must also differ from the default asset, so the equality above is not trivially
  // true.
  EXPECT_NE(shown, pixels(ui::AssetImage::named("Icon76", QSize(256, 256))));
  EXPECT_EQ(platform::UserDefaults::standard().string(ui::DesktopServices::kAlternateIconKey), "AppIconBlack");
  tap(screen.cells()[0]);
  drain();
}

}  // namespace
}  // namespace velto
