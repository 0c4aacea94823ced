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

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

#include "platform/device.h"
#include "platform/document.h"
#include "platform/instance_lock.h"
#include "platform/testing/build_path.h"
#include "platform/testing/running_child.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/wait.h"
#include "ui/command_line.h"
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
  // `line` (`times` times in all); false when it ended first.
  bool waitToSay(const QString& line, int times = 1) {
    platform::testing::waitUntil(
        [&] { return said().count(line + "\n") >= times || process_.state() == QProcess::NotRunning; });
    return said().count(line + "\n") >= times;
  }
  // The same, for the first of `lines` it says; false when it ended first.
  bool waitToSayAny(const QStringList& lines) {
    const auto saidOne = [&] {
      return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return said().contains(line + "\n"); });
    };
    platform::testing::waitUntil([&] { return saidOne() || process_.state() == QProcess::NotRunning; });
    return saidOne();
  }
  // Writes `text` to its standard input.
  void write(const QByteArray& text) {
    process_.write(text);
    process_.waitForBytesWritten(platform::testing::kRealTimeLimitMs);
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

// Waits until `later` has ended or launched as a second instance (beside `first`, when given),
// whichever comes first; the test fails at once on the latter, the programs ended.
bool runsBeside(HostRun& later, HostRun* first) {
  platform::testing::waitUntil([&] { return later.said().contains("launched\n") || later.ended(); });
  if (!later.said().contains("launched\n")) return false;
  ADD_FAILURE() << "a second instance runs on the data root";
  later.terminate();
  later.finish();
  if (first != nullptr) {
    first->terminate();
    first->finish();
  }
  return true;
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
  const auto runsAsSecondInstance = [&first](HostRun& later) { return runsBeside(later, &first); };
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
// says its file stays where it is, and the instance, once it goes on, does nothing with it. While
// the window's own quit is under way (a document it cannot write, and the person asked), the
// instance answers that it quits: the launch waits. Cancel calls the quit off: the waiting launch is
// taken after all, and says so. A launch waiting for a quit that ends goes on in its place.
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
    const QString dropped = "Dropped a message from another launch: its launch gave up before it was taken";
    EXPECT_TRUE(first.waitToSayAny({dropped, "opened " + sunUrl})) << first.said().toStdString();
    EXPECT_TRUE(first.said().contains(dropped + "\n")) << first.said().toStdString();
    EXPECT_FALSE(first.said().contains("opened " + sunUrl)) << "the instance took a request its launch gave up";
  }
  const QString waitsForTheQuit =
      QString("The running Velto (process %1) is quitting; waiting for it to end").arg(first.processId());
  {
    // The window's quit begins, as when the person closes it, and asks about a document it cannot
    // write.
    HostRun quit(home.path(), {QDir(home.path()).filePath("Begin.quit")});
    EXPECT_EQ(quit.finish(), 0) << quit.said().toStdString();
    // The quit guard says that the quit began before it asks.
    const QString asking = "Asking “Quit Without Saving?” about “Unsaved”";
    ASSERT_TRUE(first.waitToSayAny({"quitting", asking})) << first.said().toStdString();
    ASSERT_TRUE(first.said().contains("quitting\n")) << first.said().toStdString();
    HostRun later(home.path(), {"--move", sun});
    ASSERT_TRUE(later.waitToSay(waitsForTheQuit)) << later.said().toStdString();
    ASSERT_TRUE(first.waitToSay(asking)) << first.said().toStdString();
    EXPECT_FALSE(first.said().contains("opened " + sunUrl)) << "a quitting instance took the request";
    first.write("cancel\n");
    EXPECT_TRUE(first.waitToSay("quit called off")) << first.said().toStdString();
    EXPECT_EQ(later.finish(), 0) << later.said().toStdString();
    EXPECT_TRUE(later.said().contains(
        "velto: the running Velto called its quit off and took the request to open “Sun.png”\n"))
        << later.said().toStdString();
    EXPECT_TRUE(first.waitToSay("opened " + sunUrl)) << first.said().toStdString();
  }
  {
    // It quits again, and ends while a launch waits.
    HostRun quit(home.path(), {QDir(home.path()).filePath("Again.quit")});
    EXPECT_EQ(quit.finish(), 0) << quit.said().toStdString();
    ASSERT_TRUE(first.waitToSay("quitting", 2)) << first.said().toStdString();
    HostRun later(home.path(), {"--move", sun});
    ASSERT_TRUE(later.waitToSay(waitsForTheQuit)) << later.said().toStdString();
    first.terminate();
    EXPECT_EQ(first.finish(), 0) << first.said().toStdString();
    EXPECT_EQ(first.said().count("opened " + sunUrl + "\n"), 1) << "a quitting instance took the request";
    // In its place: the file is its own to open.
    EXPECT_TRUE(later.waitToSay("launched")) << later.said().toStdString();
    EXPECT_TRUE(later.waitToSay("opened " + sunUrl)) << later.said().toStdString();
    later.terminate();
    EXPECT_EQ(later.finish(), 0) << later.said().toStdString();
  }
}

// What a person or another program may do at the lock file's name: remove it, move it away, put a
// new empty file there (a sync tool restoring the folder), or put something else there (a
// dot-file manager's symbolic link, a folder, a FIFO).
enum class AtLockName { removed, movedAway, newEmptyFile, symbolicLink, folder, fifo };

void putAtLockName(AtLockName what, const QString& home) {
  const QDir root(home);
  const QString name = root.filePath(platform::InstanceLock::kFileName);
  if (what != AtLockName::movedAway) QFile::remove(name);
  switch (what) {
    case AtLockName::removed:
      break;
    case AtLockName::movedAway:
      ASSERT_TRUE(QFile::rename(name, root.filePath("tidied.lock")));
      break;
    case AtLockName::newEmptyFile: {
      QFile restored(root.filePath("restored"));
      ASSERT_TRUE(restored.open(QIODevice::WriteOnly));
      restored.close();
      ASSERT_EQ(::rename(QFile::encodeName(restored.fileName()).constData(), QFile::encodeName(name).constData()), 0);
      break;
    }
    case AtLockName::symbolicLink: {
      QFile target(root.filePath("dotfiles.lock"));
      ASSERT_TRUE(target.open(QIODevice::WriteOnly));
      target.write("the dot-file manager's own\n");
      target.close();
      ASSERT_TRUE(QFile::link(target.fileName(), name));
      break;
    }
    case AtLockName::folder:
      ASSERT_TRUE(root.mkdir(platform::InstanceLock::kFileName));
      break;
    case AtLockName::fifo:
      ASSERT_EQ(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
      break;
  }
}

// Whatever is done at the lock file's name, before the instance started or while it runs, one
// instance runs on the data root: a launch from another temporary folder hands its file over (the
// instance puts back what it says when its file goes), or says at once why it cannot (what lies at
// the name is no file, so the instance cannot say where it listens) and leaves its file where it
// is, never waiting on what lies there. A launch from the instance's own temporary folder finds it
// under the data root's socket name.
TEST(ApplicationHostLaunches, NothingAtTheLockFilesNameMakesASecondInstance) {
  testing::ensureApplication();
  struct Case {
    const char* name;
    AtLockName what;
    bool beforeTheInstance;
    const char* said;  // what lies at the name, said by a launch that cannot hand over; null: it hands over
  };
  const Case cases[] = {
      {"removed", AtLockName::removed, false, nullptr},
      {"moved away", AtLockName::movedAway, false, nullptr},
      {"replaced by a new empty file", AtLockName::newEmptyFile, false, nullptr},
      {"a symbolic link put there while it runs", AtLockName::symbolicLink, false, "a symbolic link"},
      {"a symbolic link there before it started", AtLockName::symbolicLink, true, "a symbolic link"},
      {"a folder put there while it runs", AtLockName::folder, false, "a folder"},
      {"a folder there before it started", AtLockName::folder, true, "a folder"},
      {"a FIFO put there while it runs", AtLockName::fifo, false, "a FIFO"},
      {"a FIFO there before it started", AtLockName::fifo, true, "a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir home;
    QTemporaryDir firstTemporary;
    QTemporaryDir secondTemporary;
    ASSERT_TRUE(home.isValid() && firstTemporary.isValid() && secondTemporary.isValid());
    const QString picture = QDir(home.path()).filePath("Picture.png");
    const QString opened = "opened " + QUrl::fromLocalFile(picture).toString();
    QProcessEnvironment inFirst;
    inFirst.insert("TMPDIR", firstTemporary.path());
    QProcessEnvironment inSecond;
    inSecond.insert("TMPDIR", secondTemporary.path());
    if (c.beforeTheInstance) putAtLockName(c.what, home.path());
    HostRun first(home.path(), {}, inFirst);
    ASSERT_TRUE(first.waitToSay("launched")) << first.said().toStdString();
    if (!c.beforeTheInstance) putAtLockName(c.what, home.path());
    {
      HostRun second(home.path(), {picture}, inSecond);
      if (runsBeside(second, &first)) return;
      if (c.said == nullptr) {
        const int exitCode = second.finish();
        EXPECT_EQ(exitCode, 0) << second.said().toStdString();
        if (exitCode == 0) EXPECT_TRUE(first.waitToSay(opened)) << first.said().toStdString();
      } else {
        EXPECT_EQ(second.finish(), 1) << second.said().toStdString();
        EXPECT_TRUE(second.said().contains(
            QString("velto: the Velto running on this data root cannot say where it takes requests (“%1” is %2, not a "
                    "file), so the request to open “Picture.png” was not handed over; “Picture.png” stays where it "
                    "is\n")
                .arg(QDir(home.path()).filePath(platform::InstanceLock::kFileName), c.said)))
            << second.said().toStdString();
      }
    }
    if (c.said != nullptr) {
      HostRun third(home.path(), {picture}, inFirst);
      if (runsBeside(third, &first)) return;
      const int exitCode = third.finish();
      EXPECT_EQ(exitCode, 0) << third.said().toStdString();
      if (exitCode == 0) EXPECT_TRUE(first.waitToSay(opened)) << first.said().toStdString();
    }
    if (c.what == AtLockName::symbolicLink) {
      QFile target(QDir(home.path()).filePath("dotfiles.lock"));
      ASSERT_TRUE(target.open(QIODevice::ReadOnly));
      EXPECT_EQ(target.readAll(), "the dot-file manager's own\n") << "the link at the lock file's name was followed";
    }
    first.terminate();
    EXPECT_EQ(first.finish(), 0) << first.said().toStdString();
  }
}

// A launch is never left waiting in silence for the holder of the data root (here the test's own
// process): one that said it takes no requests is told at once; one that has not said where it
// listens is looked for under the data root's socket name, and else waited for with a notice, up to
// the launch's bound. A launch that holds the lock but finds another instance listening under the
// data root's socket name (a Velto that holds no lock on the folder) hands over to it.
TEST(ApplicationHostLaunches, ALaunchIsNeverLeftWaitingInSilence) {
  testing::ensureApplication();
  enum class Holder {
    refuses,
    saysNothing,
    listensUnsaid,
    listensWithoutLock,
    namesAnotherDataRootsSocket,  // its lock file copied from another data root, whose Velto listens
    runsInAnotherPidNamespace,    // its process id names no process here
  };
  struct Case {
    const char* name;
    Holder holder;
    int exitCode;
    std::vector<const char*> said;  // %1: the holder's process, %2: the lock file
  };
  const std::vector<Case> cases = {
      {"it takes no requests", Holder::refuses, 1,
       {"velto: the Velto running on this data root (process %1) takes no requests (it only writes a screenshot), so "
        "the request to open “Picture.png” was not handed over; “Picture.png” stays where it is\n"}},
      {"it has not said where it listens", Holder::saysNothing, 1,
       {"velto: waiting for the Velto running on this data root (process %1) to say where it takes requests, to open "
        "“Picture.png”: “%2” does not say it after 3 seconds; still waiting, up to 5 seconds\n",
        "velto: the Velto running on this data root has not said where it takes requests, so the request to open "
        "“Picture.png” was not handed over; “Picture.png” stays where it is\n"}},
      {"it listens under the data root's name, unsaid", Holder::listensUnsaid, 0, {}},
      {"it listens under the data root's name and holds no lock", Holder::listensWithoutLock, 0, {}},
      {"its lock file names another data root's socket", Holder::namesAnotherDataRootsSocket, 0, {}},
      {"it runs in a pid namespace of its own, the launch with another TMPDIR", Holder::runsInAnotherPidNamespace, 0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString picture = QDir(home.path()).filePath("Picture.png");
    std::unique_ptr<platform::InstanceLock> lock;
    if (c.holder != Holder::listensWithoutLock) {
      lock = platform::InstanceLock::take(home.path().toStdString());
      ASSERT_NE(lock, nullptr);
    }
    if (c.holder == Holder::refuses) ASSERT_TRUE(lock->refuse("only writes a screenshot"));
    std::vector<CommandLine> received;
    std::optional<SingleInstance> listening;
    if (c.holder != Holder::refuses && c.holder != Holder::saysNothing) {
      listening.emplace([&](const CommandLine& launch) { received.push_back(launch); });
      ASSERT_TRUE(listening->listen(SingleInstance::serverName(home.path().toStdString())));
    }
    QTemporaryDir otherRoot;
    ASSERT_TRUE(otherRoot.isValid());
    std::vector<CommandLine> receivedElsewhere;
    std::optional<SingleInstance> elsewhere;
    if (c.holder == Holder::namesAnotherDataRootsSocket) {
      elsewhere.emplace([&](const CommandLine& launch) { receivedElsewhere.push_back(launch); });
      ASSERT_TRUE(elsewhere->listen(SingleInstance::serverName(otherRoot.path().toStdString())));
      ASSERT_TRUE(lock->announce(elsewhere->fullServerName().toStdString()));
    }
    QTemporaryDir otherTemporaryFolder;
    ASSERT_TRUE(otherTemporaryFolder.isValid());
    if (c.holder == Holder::runsInAnotherPidNamespace) {
      // Said by a process that has ended here; the launch finds the socket only where it was said.
      platform::testing::RunningChild ended;
      ASSERT_TRUE(ended.end());
      ASSERT_TRUE(lock->announceFor(ended.pid(), listening->fullServerName().toStdString()));
    }
    // A holder that never says where it listens is waited for up to the launch's bound: longer than
    // the notice's delay, so that the launch says it waits before it gives up. The others are waited
    // for as long as the test waits for anything (the test's own event loop answers).
    QProcessEnvironment wait;
    if (c.holder == Holder::saysNothing) wait.insert(SingleInstance::kAcknowledgementHangGuardVariable, "5");
    if (c.holder == Holder::runsInAnotherPidNamespace) {
      wait.insert("TMPDIR", otherTemporaryFolder.path());
      wait.insert(SingleInstance::kAcknowledgementHangGuardVariable, "60");
    }
    HostRun launch(home.path(), {picture}, wait);
    if (runsBeside(launch, nullptr)) return;
    EXPECT_EQ(launch.finish(), c.exitCode) << launch.said().toStdString();
    qsizetype from = 0;
    for (const char* line : c.said) {
      const QString expected = QString(line)
                                   .replace("%1", QString::number(::getpid()))
                                   .replace("%2", QDir(home.path()).filePath(platform::InstanceLock::kFileName));
      const qsizetype at = launch.said().indexOf(expected, from);
      EXPECT_GE(at, 0) << expected.toStdString() << "\nin:\n" << launch.said().toStdString();
      from = std::max(from, at);
    }
    if (listening) {
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(received[0].files, std::vector<QUrl>{QUrl::fromLocalFile(picture)});
    }
    EXPECT_TRUE(receivedElsewhere.empty()) << "another data root's Velto took the request";
  }
}

// A launch waiting for the running Velto to say where it takes requests ends at once on SIGTERM or
// SIGINT (Ctrl+C in its terminal), its file left where it is.
TEST(ApplicationHostLaunches, AWaitingLaunchEndsWhenItIsTerminatedOrInterrupted) {
  testing::ensureApplication();
  for (const int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGINT");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString picture = QDir(home.path()).filePath("Picture.png");
    // A holder that never says where it listens: the launch waits for it up to a bound it never
    // reaches before its signal, after which it would give up with 1.
    const auto lock = platform::InstanceLock::take(home.path().toStdString());
    ASSERT_NE(lock, nullptr);
    QProcessEnvironment wait;
    wait.insert(SingleInstance::kAcknowledgementHangGuardVariable, "60");
    HostRun launch(home.path(), {picture}, wait);
    ASSERT_TRUE(platform::testing::waitUntil([&] {
      return launch.said().contains("velto: waiting for the Velto running on this data root") || launch.ended();
    })) << launch.said().toStdString();
    ASSERT_FALSE(launch.ended()) << launch.said().toStdString();
    launch.signal(number);
    EXPECT_EQ(launch.finish(), -1) << "a waiting launch outlived its signal\n" << launch.said().toStdString();
  }
}

}  // namespace
}  // namespace ui
