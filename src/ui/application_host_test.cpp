#include "ui/application_host.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>

#include <signal.h>
#include <sys/stat.h>

#include "platform/device.h"
#include "platform/document.h"
#include "platform/instance_lock.h"
#include "platform/testing/build_path.h"
#include "platform/testing/scoped_env.h"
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
  // `more`: variables of its environment in place of the test's (its TMPDIR, its answer wait).
  HostRun(const QString& home, const QStringList& arguments, const QProcessEnvironment& more = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELTO_HOME", home);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // A launch that hands over waits for the first one's answer as long as the test waits for it.
    environment.insert(SingleInstance::kAcknowledgementHangGuardVariable,
                       QString::number(std::chrono::seconds(platform::testing::kRealTimeLimit).count()));
    for (const QString& key : more.keys()) environment.insert(key, more.value(key));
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
  qint64 processId() const { return process_.processId(); }
  // Whether it has ended, without waiting.
  bool ended() {
    said();
    return process_.state() == QProcess::NotRunning;
  }
  void signal(int number) { ::kill(pid_t(process_.processId()), number); }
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
    testing::EndingInstance first(SingleInstance::serverName(otherHome.path().toStdString()), {true, false, true},
                                  otherHome.path().toStdString());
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
    const auto lock = platform::InstanceLock::take(otherHome.path().toStdString());
    ASSERT_NE(lock, nullptr);
    ASSERT_TRUE(lock->announce(silent.fullServerName().toStdString()));
    QObject::connect(&silent, &QLocalServer::newConnection, [&silent] {
      while (QLocalSocket* socket = silent.nextPendingConnection()) socket->abort();
    });
    HostRun run(otherHome.path(), {picture});
    expectEnded("a running launch that takes nothing", run, 1, false);
  }
}

// One instance per data root, held by the lock inside it: a launch with another temporary folder
// (a terminal's TMPDIR), where the socket's name would lie elsewhere, hands its file to the holder
// at the socket the holder wrote; one whose holder's socket file was removed (a temporary-folder
// cleaner) says so and leaves. Neither runs as a second instance.
TEST(ApplicationHostLaunches, OneInstancePerDataRootWhateverTheTemporaryFolder) {
  testing::ensureApplication();
  QTemporaryDir home;
  QTemporaryDir firstTemporary;
  QTemporaryDir secondTemporary;
  ASSERT_TRUE(home.isValid() && firstTemporary.isValid() && secondTemporary.isValid());
  const QString picture = QDir(home.path()).filePath("Picture.png");
  QProcessEnvironment inFirst;
  inFirst.insert("TMPDIR", firstTemporary.path());
  QProcessEnvironment inSecond;
  inSecond.insert("TMPDIR", secondTemporary.path());
  HostRun first(home.path(), {}, inFirst);
  ASSERT_TRUE(first.waitToSay("launched")) << first.said().toStdString();
  // The running instance's temporary file: a launch that holds no lock leaves tmp/ alone.
  ASSERT_TRUE(QDir(home.path()).mkpath("tmp"));
  const QString temporary = QDir(home.path()).filePath("tmp/Writing");
  {
    QFile file(temporary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("held");
  }
  // Waits until `later` has ended or launched as a second instance, whichever comes first; the
  // test fails at once on the latter, both programs ended.
  const auto runsAsSecondInstance = [&first](HostRun& later) {
    platform::testing::waitUntil([&] { return later.said().contains("launched\n") || later.ended(); });
    if (!later.said().contains("launched\n")) return false;
    ADD_FAILURE() << "a second instance runs on the data root";
    later.terminate();
    first.terminate();
    later.finish();
    first.finish();
    return true;
  };
  {
    HostRun second(home.path(), {picture}, inSecond);
    if (runsAsSecondInstance(second)) return;
    EXPECT_EQ(second.finish(), 0) << second.said().toStdString();
    EXPECT_TRUE(first.waitToSay("opened " + QUrl::fromLocalFile(picture).toString())) << first.said().toStdString();
  }
  {
    const auto holder = platform::InstanceLock::holder(home.path().toStdString());
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->process, first.processId());
    ASSERT_EQ(::unlink(holder->socket.c_str()), 0) << holder->socket;
    HostRun second(home.path(), {picture}, inSecond);
    if (runsAsSecondInstance(second)) return;
    EXPECT_EQ(second.finish(), 1) << second.said().toStdString();
    EXPECT_TRUE(second.said().contains(QString("takes no requests at %1, so the request to open “Picture.png” was not "
                                               "handed over; “Picture.png” stays where it is\n")
                                           .arg(QString::fromStdString(holder->socket))))
        << second.said().toStdString();
  }
  EXPECT_TRUE(QFile::exists(temporary)) << "a launch that holds no lock emptied tmp/";
  first.terminate();
  EXPECT_EQ(first.finish(), 0) << first.said().toStdString();
}

// The data root's real path is learnt when its lock is taken: a quit names the temporary recovery
// folder by it without asking the data root's disk again (it may have stopped answering), so the
// folder is the one the next launch on that real path looks in, even when the path the run was
// given, a symbolic link, leads elsewhere by the time it quits.
TEST(ApplicationHostLaunches, AQuitNamesTheTemporaryRecoveryFolderByThePathLearntAtTheLock) {
  testing::ensureApplication();
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  const std::filesystem::path real = std::filesystem::canonical(base.path().toStdString());
  const std::filesystem::path root = real / "Root";
  const std::filesystem::path link = real / "Link";
  const std::filesystem::path temporary = real / "Temporary";
  for (const char* folder : {"Root", "Other", "Temporary"}) std::filesystem::create_directory(real / folder);
  std::filesystem::create_directory_symlink(root, link);
  QProcessEnvironment inTemporary;
  inTemporary.insert("TMPDIR", QString::fromStdString(temporary.string()));
  HostRun run(QString::fromStdString(link.string()), {}, inTemporary);
  ASSERT_TRUE(run.waitToSay("launched")) << run.said().toStdString();
  std::filesystem::remove(link);
  std::filesystem::create_directory_symlink(real / "Other", link);
  run.terminate();
  EXPECT_EQ(run.finish(), 0) << run.said().toStdString();
  std::filesystem::path expected;
  {
    platform::testing::ScopedEnv home("VELTO_HOME", root.c_str());
    platform::testing::ScopedEnv inside("TMPDIR", temporary.c_str());
    expected = platform::Document::temporaryRecoveryFolder();
  }
  EXPECT_TRUE(run.said().contains(QString::fromStdString("temporary recovery folder: " + expected.string() + "\n")))
      << "expected " << expected << " in:\n"
      << run.said().toStdString();
}

// A launch's request is taken only while the launch waits: one that gave up on a stopped instance
// says its file stays where it is, and the instance, once it goes on, does nothing with it. A
// quitting instance answers that it quits: the launch waits for it to end and goes on in its place.
TEST(ApplicationHostLaunches, ARequestIsTakenOnlyWhileItsLaunchWaits) {
  testing::ensureApplication();
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString sun = QDir(home.path()).filePath("Sun.png");
  const QString sunUrl = QUrl::fromLocalFile(sun).toString();
  HostRun first(home.path(), {});
  ASSERT_TRUE(first.waitToSay("launched")) << first.said().toStdString();
  {
    first.signal(SIGSTOP);
    QProcessEnvironment shortWait;
    shortWait.insert(SingleInstance::kAcknowledgementHangGuardVariable, "1");
    HostRun second(home.path(), {"--move", sun}, shortWait);
    EXPECT_EQ(second.finish(), 1) << second.said().toStdString();
    EXPECT_TRUE(second.said().contains("velto: the running Velto did not take the request to open “Sun.png”; "
                                       "“Sun.png” stays where it is\n"))
        << second.said().toStdString();
    first.signal(SIGCONT);
    EXPECT_TRUE(first.waitToSay("Dropped a message from another launch: its launch gave up before it was taken"))
        << first.said().toStdString();
    EXPECT_FALSE(first.said().contains("opened " + sunUrl)) << "the instance took a request its launch gave up";
  }
  {
    // The first begins a quit that waits (as while it saves): a launch's request now is not taken.
    HostRun quit(home.path(), {QDir(home.path()).filePath("Begin.quit")});
    EXPECT_EQ(quit.finish(), 0) << quit.said().toStdString();
    ASSERT_TRUE(first.waitToSay("quitting")) << first.said().toStdString();
    HostRun later(home.path(), {"--move", sun});
    ASSERT_TRUE(later.waitToSay(QString("The running Velto (process %1) is quitting; waiting for it to end")
                                    .arg(first.processId())))
        << later.said().toStdString();
    first.terminate();
    EXPECT_EQ(first.finish(), 0) << first.said().toStdString();
    EXPECT_FALSE(first.said().contains("opened " + sunUrl)) << "a quitting instance took the request";
    // In its place: the file is its own to open.
    EXPECT_TRUE(later.waitToSay("launched")) << later.said().toStdString();
    EXPECT_TRUE(later.waitToSay("opened " + sunUrl)) << later.said().toStdString();
    later.terminate();
    EXPECT_EQ(later.finish(), 0) << later.said().toStdString();
  }
}

}  // namespace
}  // namespace ui
