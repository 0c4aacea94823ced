#include "ui/application_host.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <chrono>

#include "platform/device.h"
#include "platform/testing/build_path.h"
#include "platform/testing/wait.h"
#include "ui/single_instance.h"
#include "ui/testing/ending_instance.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

class ApplicationHostTest : public testing::UiFixture {};

TEST_F(ApplicationHostTest, ReportsThePrimaryScreenToTheDevice) {
  platform::Device::setScreenSize(std::nullopt);
  ApplicationHost::reportScreen();
  const auto size = platform::Device::screenSize();
  ASSERT_TRUE(size.has_value());
  const QScreen* screen = QGuiApplication::primaryScreen();
  EXPECT_EQ(size->width, qRound(screen->size().width() * screen->devicePixelRatio()));
  EXPECT_GT(size->height, 0);
  platform::Device::setScreenSize(std::nullopt);
}

// The brightest pixel in a horizontal band of a rendered menu: the item's text.
int brightestIn(const QImage& image, const QRect& band) {
  int best = 0;
  for (int y = band.top(); y <= band.bottom(); ++y)
    for (int x = band.left(); x <= band.right(); ++x) best = std::max(best, qGray(image.pixel(x, y)));
  return best;
}

TEST_F(ApplicationHostTest, DisabledMenuItemsReadDimmerThanEnabledOnes) {
  const QPalette saved = QApplication::palette();
  ApplicationHost::applyLook();
  QMenu menu;
  menu.addAction("Copy Selection");
  menu.addAction("Paste")->setEnabled(false);
  menu.adjustSize();
  const QImage image = menu.grab().toImage();
  const QRect enabled = menu.actionGeometry(menu.actions()[0]).intersected(image.rect());
  const QRect disabled = menu.actionGeometry(menu.actions()[1]).intersected(image.rect());
  const int enabledText = brightestIn(image, enabled);
  const int disabledText = brightestIn(image, disabled);
  EXPECT_GT(enabledText, 200);
  EXPECT_LT(disabledText, enabledText - 60) << "a disabled item must not look as bright as an enabled one";
  QApplication::setPalette(saved);
}

// The application host run to its end in a program of its own (testing/host_ending.cpp) on a data
// root of the test's, and what that program said.
class HostRun {
 public:
  HostRun(const QString& home, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELTO_HOME", home);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // A launch that hands over waits for the first one's answer as long as the test waits for it.
    environment.insert(SingleInstance::kAcknowledgementHangGuardVariable,
                       QString::number(std::chrono::seconds(platform::testing::kRealTimeLimit).count()));
    process_.setProcessEnvironment(environment);
    process_.start(UI_HOST_ENDING_PATH, arguments);
  }
  // Runs the test's own event loop (it may serve the program's socket) until the program has said
  // `line`; false when it ended first.
  bool waitToSay(const QString& line) {
    platform::testing::waitUntil(
        [&] { return said().contains(line + "\n") || process_.state() == QProcess::NotRunning; });
    return said().contains(line + "\n");
  }
  // Runs the test's own event loop until the program has ended; its exit code, -1 when it crashed.
  int finish() {
    const bool ended = platform::testing::waitUntil([&] {
      said();
      return process_.state() == QProcess::NotRunning;
    });
    if (!ended) return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  void terminate() { process_.terminate(); }
  // Everything it said so far, on standard output and standard error.
  const QString& said() {
    testing::drain();
    said_ += QString::fromLocal8Bit(process_.readAllStandardOutput() + process_.readAllStandardError());
    return said_;
  }

 private:
  QProcess process_;
  QString said_;
};

// Ends `run` and checks how: its exit code, the main queue's run-loop driver put aside before the
// application went and, where the run launched, the driver it installed closed.
void expectEnded(const char* way, HostRun& run, int exitCode, bool launched) {
  SCOPED_TRACE(way);
  EXPECT_EQ(run.finish(), exitCode) << run.said().toStdString();
  EXPECT_TRUE(run.said().contains("driver put aside: yes\n")) << run.said().toStdString();
  if (launched) EXPECT_TRUE(run.said().contains("driver closed: yes\n")) << run.said().toStdString();
}

// Every way the host's run ends puts the run-loop driver aside and closes it before the
// application goes: a worker's block queued from then on waits instead of posting into an
// application being destroyed, and the driver posts into no application made after it.
TEST(ApplicationHostEnding, EveryWayOutPutsTheRunLoopDriverAsideAndClosesIt) {
  testing::ensureApplication();  // the test's event loop serves the socket of a launch that takes nothing
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString picture = QDir(home.path()).filePath("Picture.png");
  {
    HostRun run(home.path(), {"--frobnicate"});
    expectEnded("a bad command line", run, 2, false);
  }
  {
    HostRun run(home.path(), {"--quit-when-shown"});
    expectEnded("quit once shown", run, 0, true);
  }
  {
    // The first launch on the data root runs until SIGTERM; a second one hands it a file and leaves.
    HostRun first(home.path(), {});
    ASSERT_TRUE(first.waitToSay("launched")) << first.said().toStdString();
    HostRun second(home.path(), {picture});
    expectEnded("a file handed to the running launch", second, 0, false);
    first.terminate();
    expectEnded("SIGTERM", first, 0, true);
  }
  {
    // The running launch is killed after it took the second's request, before answering (as when
    // it was quitting, its socket held through its last waits): the second goes on in its place.
    QTemporaryDir otherHome;
    ASSERT_TRUE(otherHome.isValid());
    testing::EndingInstance first(SingleInstance::serverName(otherHome.path().toStdString()), {true, false, true});
    ASSERT_EQ(first.said(), testing::EndingInstance::kListening);
    HostRun second(otherHome.path(), {picture});
    ASSERT_EQ(first.said(), testing::EndingInstance::kRead);
    first.kill();
    ASSERT_TRUE(second.waitToSay("launched")) << second.said().toStdString();
    EXPECT_TRUE(second.said().contains(
        "velto: the running Velto ended before it took the request to open “Picture.png”; this launch goes on in its "
        "place\n"))
        << second.said().toStdString();
    second.terminate();
    expectEnded("in the place of a running launch that was killed", second, 0, true);
  }
  {
    // What listens on the data root's socket takes each connection and closes it unanswered.
    QTemporaryDir otherHome;
    ASSERT_TRUE(otherHome.isValid());
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(SingleInstance::serverName(otherHome.path().toStdString())));
    QObject::connect(&silent, &QLocalServer::newConnection, [&silent] {
      while (QLocalSocket* socket = silent.nextPendingConnection()) socket->abort();
    });
    HostRun run(otherHome.path(), {picture});
    expectEnded("a running launch that takes nothing", run, 1, false);
  }
}

}  // namespace
}  // namespace ui
