#include "app/app_delegate.h"

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

TEST(Shell, ScreenshotOfTheWindowIsWrittenOffscreen) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString shot = home.filePath("shot.png");
  QProcess velto;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("VELTO_HOME", home.path());
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  velto.setProcessEnvironment(environment);
  velto.start(VELTO_EXECUTABLE, {"--screenshot", shot});
  ASSERT_TRUE(velto.waitForFinished(60000));
  EXPECT_EQ(velto.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(velto.exitCode(), 0) << velto.readAllStandardError().toStdString();

  QImage image(shot);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(1024, 768));
  // A black bar over the empty browser's grey, and a black toolbar below it.
  EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(Qt::black));
  EXPECT_EQ(QColor(image.pixel(512, 384)), QColor(0x3A, 0x3A, 0x3C));
  EXPECT_EQ(QColor(image.pixel(5, 763)), QColor(Qt::black));
}

TEST(Shell, BadCommandLineFailsWithUsage) {
  QTemporaryDir home;
  QProcess velto;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("VELTO_HOME", home.path());
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  velto.setProcessEnvironment(environment);
  velto.start(VELTO_EXECUTABLE, {"--screenshot"});
  ASSERT_TRUE(velto.waitForFinished(60000));
  EXPECT_EQ(velto.exitCode(), 2);
  EXPECT_TRUE(velto.readAllStandardError().contains("usage: velto"));
}

class AppDelegateTest : public ui::testing::UiFixture {};

TEST_F(AppDelegateTest, BuildsTheShellWindow) {
  AppDelegate delegate;
  ASSERT_TRUE(delegate.didFinishLaunching(platform::Application::shared(), platform::LaunchOptions{}));
  drain();
  ui::Window& window = delegate.mainWindow();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.size(), QSize(1024, 768));
  EXPECT_EQ(window.windowTitle(), "Velto");
  EXPECT_EQ(window.rootViewController(), &delegate.projectsNavigationController());
  EXPECT_FALSE(delegate.projectsNavigationController().isToolbarHidden());
  EXPECT_EQ(delegate.projectsNavigationController().barStyle(), ui::BarStyle::black);
  EXPECT_EQ(ui::testing::presented(window), QStringList({"UINavigationController"}));
}

}  // namespace
}  // namespace velto
