#include "ui/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/running_process.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/wait.h"
#include "ui/command_line.h"
#include "ui/testing/ending_instance.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstanceName, OneNamePerCanonicalDataRoot) {
  const fs::path root = fs::temp_directory_path();
  EXPECT_EQ(SingleInstance::serverName(root), SingleInstance::serverName(root / "x" / ".."));
  EXPECT_NE(SingleInstance::serverName(root), SingleInstance::serverName(root / "other"));
  EXPECT_TRUE(SingleInstance::serverName(root).startsWith(QString("velto-%1-").arg(::getuid())));
}

// The hang guard of the tests' waits, as the launch's setting takes it.
std::string hangGuardSeconds() {
  return std::to_string(std::chrono::seconds(platform::testing::kRealTimeLimit).count());
}

class SingleInstanceTest : public testing::UiFixture {
 protected:
  // A forward waits for this process's own event loop, which a busy machine can keep away for
  // long: only the tests' hang guard bounds it.
  platform::testing::ScopedEnv answerWait_{SingleInstance::kAcknowledgementHangGuardVariable,
                                           hangGuardSeconds().c_str()};

  // Runs `work` on another thread (it blocks on this one) while this one runs the event loop,
  // after keeping it away from the loop for `busy`.
  void onWorker(const std::function<void()>& work, std::chrono::milliseconds busy = {}) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      work();
      done = true;
    });
    std::this_thread::sleep_for(busy);
    EXPECT_TRUE(platform::testing::waitUntil([&] {
      drain();
      return done.load();
    }));
    worker.join();
    drain();
  }
  // Forwards from another thread while this one runs the event loop.
  SingleInstance::Forwarding forwardFromWorker(const QByteArray& message, std::chrono::milliseconds busy = {}) {
    SingleInstance::Forwarding result = SingleInstance::Forwarding::failed;
    onWorker([&] { result = SingleInstance::forward(name(), message); }, busy);
    return result;
  }
  static QByteArray framed(const QByteArray& body) {
    QByteArray frame(SingleInstance::kHeaderBytes, '\0');
    qToBigEndian<quint32>(quint32(body.size()), frame.data());
    return frame + body;
  }

  QString name() const { return SingleInstance::serverName(dataRoot()); }
};

TEST_F(SingleInstanceTest, HandsTheLaunchOverAndDropsWhatIsNotOne) {
  std::vector<CommandLine> received;
  SingleInstance instance([&](const CommandLine& launch) { received.push_back(launch); });
  EXPECT_EQ(forwardFromWorker("{}"), SingleInstance::Forwarding::noInstance);
  ASSERT_TRUE(instance.listen(name()));

  auto launch = CommandLine::parse({"velto", "--move", "/a/b.vli"}, "/");
  ASSERT_TRUE(launch.ok());
  EXPECT_EQ(forwardFromWorker(launch->forwardedMessage()), SingleInstance::Forwarding::delivered);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].files, std::vector<QUrl>{QUrl::fromLocalFile("/a/b.vli")});
  EXPECT_TRUE(received[0].moveDocumentOnOpen);

  // Not a launch, too long, or cut short: no answer, one log line each, nothing received.
  const int before = logLines().filter("Dropped a message").size();
  QByteArray tooLong(SingleInstance::kHeaderBytes, '\0');
  qToBigEndian<quint32>(quint32(SingleInstance::kMaxMessageBytes + 1), tooLong.data());
  for (const QByteArray& bytes : {framed("[1, 2]"), tooLong + QByteArray(1000, 'x'), framed("{\"files\": []}").left(6)}) {
    QByteArray answer;
    onWorker([&] {
      QLocalSocket socket;
      socket.connectToServer(name());
      if (socket.waitForConnected(5000)) {
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
        if (bytes.size() == 6) socket.disconnectFromServer();  // cut short
        else if (socket.waitForReadyRead(5000)) answer = socket.readAll();
      }
    });
    EXPECT_TRUE(answer.isEmpty());
  }
  EXPECT_TRUE(platform::testing::waitUntil([&] {
    drain();
    return logLines().filter("Dropped a message").size() == before + 3;
  })) << logLines().join('\n').toStdString();
  EXPECT_EQ(received.size(), 1u);
  // Still listening.
  EXPECT_EQ(forwardFromWorker("{}"), SingleInstance::Forwarding::delivered);
  EXPECT_EQ(received.size(), 2u);
}

// The running instance answers from its event loop, which a busy machine can keep away for long:
// the launch waits for the answer as long as the instance keeps the connection, and no longer.
TEST_F(SingleInstanceTest, WaitsForABusyInstanceButNotForOneThatHangsUp) {
  {
    std::vector<CommandLine> received;
    SingleInstance instance([&](const CommandLine& launch) { received.push_back(launch); });
    ASSERT_TRUE(instance.listen(name()));
    // Longer than a launch once waited (ten seconds) before it said the files were not taken.
    EXPECT_EQ(forwardFromWorker("{}", std::chrono::seconds(12)), SingleInstance::Forwarding::delivered);
    EXPECT_EQ(received.size(), 1u);
  }
  // A listener that hangs up unanswered: the launch fails then, not after its hang guard.
  QLocalServer hangsUp;
  hangsUp.setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(name());
  ASSERT_TRUE(hangsUp.listen(name()));
  QObject::connect(&hangsUp, &QLocalServer::newConnection, [&] {
    while (QLocalSocket* socket = hangsUp.nextPendingConnection()) {
      socket->abort();
      socket->deleteLater();
    }
  });
  EXPECT_EQ(forwardFromWorker("{}"), SingleInstance::Forwarding::failed);
}

// A running instance that takes the launch and answers never (stopped, or stuck): the launch says
// so once, after kAnswerNoticeDelay, naming the instance's process, and goes on waiting; it takes
// the answer that comes later. A launch that is answered says nothing.
TEST_F(SingleInstanceTest, ALaunchWithoutAnAnswerSaysItWaitsAndWaitsOn) {
  using namespace std::chrono_literals;
  QLocalServer stopped;
  stopped.setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(name());
  ASSERT_TRUE(stopped.listen(name()));
  QLocalSocket* taken = nullptr;
  QByteArray bytes;
  QObject::connect(&stopped, &QLocalServer::newConnection, [&] {
    taken = stopped.nextPendingConnection();
    QObject::connect(taken, &QLocalSocket::readyRead, [&] { bytes += taken->readAll(); });
  });
  std::atomic<int> notices{0};
  std::atomic<qint64> noticed{0};
  std::atomic<bool> done{false};
  SingleInstance::Forwarding result = SingleInstance::Forwarding::noInstance;
  std::thread launch([&] {
    result = SingleInstance::forward(name(), "{}", [&](qint64 process) {
      noticed = process;
      ++notices;
    });
    done = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return bytes.size() == SingleInstance::kHeaderBytes + 2; }));
  clock().advance(SingleInstance::kAnswerNoticeDelay - 1ms);
  EXPECT_EQ(notices, 0);
  clock().advance(1ms);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(noticed, ::getpid());
  clock().advance(SingleInstance::kAnswerNoticeDelay);
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(done);
  taken->write(SingleInstance::kTaking);
  taken->flush();
  // The launch confirms the taking, and leaves once the instance has closed the connection, as an
  // instance does once it took the request.
  EXPECT_TRUE(pumpUntil([&] { return bytes.endsWith(SingleInstance::kConfirmation); }));
  taken->disconnectFromServer();
  EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
  launch.join();
  EXPECT_EQ(result, SingleInstance::Forwarding::delivered);
  stopped.close();

  SingleInstance answers([](const CommandLine&) {});
  ASSERT_TRUE(answers.listen(name()));
  notices = 0;
  onWorker([&] { result = SingleInstance::forward(name(), "{}", [&](qint64) { ++notices; }); });
  EXPECT_EQ(result, SingleInstance::Forwarding::delivered);
  clock().advance(SingleInstance::kAnswerNoticeDelay);
  EXPECT_EQ(notices, 0);
}

// A launch that waits for the running instance, which then ends before answering (it was quitting
// and held its socket through its last waits, or it was killed): the launch goes on in its place,
// once the instance has ended, and takes over its socket; a later launch hands over to it.
TEST_F(SingleInstanceTest, ALaunchGoesOnInThePlaceOfAnInstanceThatEndsWithoutAnswering) {
  struct Case {
    const char* name;
    testing::EndingInstance::Behaviour behaviour;
    bool killed;
  };
  const Case cases[] = {
      {"ends after reading the launch", {}, false},
      {"killed after reading the launch", {true, false, true}, true},
      {"ends while the launch waits unread (busy quitting)", {false, false, false}, false},
      {"killed while the launch waits unread", {false, false, true}, true},
      {"stops listening, then ends", {true, true, false}, false},
      // Alive, its connection open, until the launch has said that it waits for the end.
      {"answers that it quits, then ends", {true, false, false, true}, false},
      {"answers that it quits, then is killed", {true, false, true, true}, true},
  };
  auto launch = CommandLine::parse({"velto", "/a/b.vli"}, "/");
  ASSERT_TRUE(launch.ok());
  const QByteArray message = launch->forwardedMessage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EndingInstance running(name(), c.behaviour);
    ASSERT_EQ(running.said(), testing::EndingInstance::kListening);
    // An instance that ends may close the connection a moment before its process has ended: any
    // case may say that it waits for the end.
    const auto waitsForTheEnd = [&] { return logLines().filter("no longer listens; waiting for it to end").size(); };
    const auto waitsForTheQuit = [&] { return logLines().filter("is quitting; waiting for it to end").size(); };
    const auto waitedBefore = waitsForTheEnd();
    const auto waitedForQuitsBefore = waitsForTheQuit();
    std::atomic<bool> done{false};
    SingleInstance::Forwarding result = SingleInstance::Forwarding::delivered;
    std::thread forwarding([&] {
      result = SingleInstance::forward(name(), message);
      done = true;
    });
    EXPECT_EQ(running.said(),
              c.behaviour.accepts ? testing::EndingInstance::kRead : testing::EndingInstance::kPending);
    if (c.behaviour.answersQuitting) {
      EXPECT_EQ(running.said(), testing::EndingInstance::kToldQuitting);
      // The launch must not go on while the instance runs: it says it waits for the quit to end.
      EXPECT_TRUE(platform::testing::waitUntil([&] { return done.load() || waitsForTheQuit() > waitedForQuitsBefore; }));
      EXPECT_FALSE(done) << "the launch went on while the quitting instance still ran";
      if (!c.killed) running.letEnd();
    }
    if (c.killed) running.kill();
    if (c.behaviour.stopsListening) {
      EXPECT_EQ(running.said(), testing::EndingInstance::kClosed);
      // The launch must not go on while the instance runs: it says it waits for it to end.
      EXPECT_TRUE(platform::testing::waitUntil([&] { return done.load() || waitsForTheEnd() > waitedBefore; }));
      EXPECT_FALSE(done) << "the launch went on while the instance still ran";
      running.letEnd();
    }
    forwarding.join();
    EXPECT_EQ(result, SingleInstance::Forwarding::instanceEnded);
    // None of its code runs again; the system may take a moment more to end it.
    EXPECT_TRUE(platform::testing::waitUntil([&] { return running.hasEnded(); }));

    std::vector<CommandLine> received;
    SingleInstance instance([&](const CommandLine& later) { received.push_back(later); });
    ASSERT_TRUE(instance.listen(name()));
    EXPECT_EQ(forwardFromWorker(message), SingleInstance::Forwarding::delivered);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].files, launch->files);
  }
}

// A launch that gave up waiting (its hang guard passed while the instance's reader was held: a
// stopped instance, or one whose event loop is busy) has told its person that its files stay where
// they are: the instance that reads its request afterwards does nothing with it.
TEST_F(SingleInstanceTest, ARequestWhoseLaunchGaveUpIsNotTaken) {
  std::vector<CommandLine> received;
  SingleInstance instance([&](const CommandLine& launch) { received.push_back(launch); });
  ASSERT_TRUE(instance.listen(name()));
  auto launch = CommandLine::parse({"velto", "--move", "/a/Sun.vli"}, "/");
  ASSERT_TRUE(launch.ok());
  const auto gaveUp = [&] { return logLines().filter("its launch gave up before it was taken").size(); };
  const auto gaveUpBefore = gaveUp();
  SingleInstance::Forwarding result = SingleInstance::Forwarding::delivered;
  {
    const platform::testing::ScopedEnv shortWait(SingleInstance::kAcknowledgementHangGuardVariable, "1");
    // This thread runs no event loop meanwhile: the instance reads nothing until the launch gave up.
    std::thread waiting([&] { result = SingleInstance::forward(name(), launch->forwardedMessage()); });
    waiting.join();
  }
  EXPECT_EQ(result, SingleInstance::Forwarding::failed);
  EXPECT_TRUE(pumpUntil([&] { return gaveUp() > gaveUpBefore || !received.empty(); }))
      << logLines().join('\n').toStdString();
  EXPECT_TRUE(received.empty()) << "a request was acted on after its launch gave up";
  // Still listening, and a launch that waits is taken.
  EXPECT_EQ(forwardFromWorker(launch->forwardedMessage()), SingleInstance::Forwarding::delivered);
  EXPECT_EQ(received.size(), 1u);
}

// While the instance quits, a launch's request is answered that it quits, and not taken: the launch
// waits for its end. When the quit is called off, the launch that still waits is taken, and hears
// that it was taken then. A confirmation that meets the start of a quit is answered that it quits
// too, and not acted on: the launch, told so, waits on as for any quitting instance, and is taken
// when that quit is called off.
TEST_F(SingleInstanceTest, AQuittingInstanceTakesNoRequestUntilItsQuitIsCalledOff) {
  std::vector<CommandLine> received;
  SingleInstance instance([&](const CommandLine& launch) { received.push_back(launch); });
  ASSERT_TRUE(instance.listen(name()));
  auto launch = CommandLine::parse({"velto", "--move", "/a/Sun.vli"}, "/");
  ASSERT_TRUE(launch.ok());
  const auto waitsForTheQuit = [&] { return logLines().filter("is quitting; waiting for it to end").size(); };
  const auto before = waitsForTheQuit();
  instance.setQuitting(true);
  std::atomic<bool> done{false};
  SingleInstance::Forwarding result = SingleInstance::Forwarding::failed;
  std::thread waiting([&] {
    result = SingleInstance::forward(name(), launch->forwardedMessage());
    done = true;
  });
  EXPECT_TRUE(pumpUntil([&] { return done.load() || waitsForTheQuit() > before; }));
  if (done) {
    waiting.join();
    FAIL() << "a quitting instance answered the request as taken";
  }
  EXPECT_TRUE(received.empty());
  instance.setQuitting(false);
  EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
  waiting.join();
  EXPECT_EQ(result, SingleInstance::Forwarding::deliveredOnceQuitCalledOff);
  EXPECT_TRUE(pumpUntil([&] { return received.size() == 1; }));

  // The instance's side: offered, then the quit begins before the launch's confirmation is read.
  QByteArray answer;
  QLocalSocket socket;
  socket.connectToServer(name());
  ASSERT_TRUE(socket.waitForConnected(platform::testing::kRealTimeLimitMs));
  socket.write(framed(launch->forwardedMessage()));
  socket.flush();
  const auto answered = [&](const QByteArray& expected) {
    return pumpUntil([&] {
      answer += socket.readAll();
      return answer.size() >= expected.size() || socket.state() != QLocalSocket::ConnectedState;
    }) && std::exchange(answer, {}) == expected;
  };
  EXPECT_TRUE(answered(SingleInstance::kTaking));
  instance.setQuitting(true);
  socket.write(SingleInstance::kConfirmation);
  socket.flush();
  ASSERT_TRUE(answered(SingleInstance::kQuitting)) << "a confirmation that met the start of a quit was not answered";
  drain();
  EXPECT_EQ(received.size(), 1u) << "a request confirmed as the quit began was acted on";
  instance.setQuitting(false);
  EXPECT_TRUE(answered(SingleInstance::kTaking));
  socket.write(SingleInstance::kConfirmation);
  socket.flush();
  EXPECT_TRUE(pumpUntil([&] { return received.size() == 2; }));
  EXPECT_TRUE(pumpUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));

  // The launch's side: told after its confirmation that the instance quits, it waits for the end
  // of the quit, and is taken once that is called off.
  QLocalServer quitting;
  quitting.setSocketOptions(QLocalServer::UserAccessOption);
  const QString other = name() + "-quitting";
  QLocalServer::removeServer(other);
  ASSERT_TRUE(quitting.listen(other));
  QLocalSocket* peer = nullptr;
  QByteArray read;
  QObject::connect(&quitting, &QLocalServer::newConnection, [&] {
    peer = quitting.nextPendingConnection();
    QObject::connect(peer, &QLocalSocket::readyRead, [&] { read += peer->readAll(); });
  });
  const QByteArray frame = framed(launch->forwardedMessage());
  done = false;
  const auto waitedBefore = waitsForTheQuit();
  std::thread told([&] {
    result = SingleInstance::forward(other, launch->forwardedMessage());
    done = true;
  });
  const auto answerOn = [&](const QByteArray& expected, const QByteArray& reply) {
    EXPECT_TRUE(pumpUntil([&] { return read.size() >= expected.size() || done.load(); }));
    EXPECT_EQ(std::exchange(read, {}), expected);
    peer->write(reply);
    peer->flush();
  };
  answerOn(frame, SingleInstance::kTaking);
  answerOn(SingleInstance::kConfirmation, SingleInstance::kQuitting);
  EXPECT_TRUE(pumpUntil([&] { return done.load() || waitsForTheQuit() > waitedBefore; }));
  EXPECT_FALSE(done) << "a launch told after its confirmation that the instance quits took itself for taken";
  peer->write(SingleInstance::kTaking);
  peer->flush();
  EXPECT_TRUE(pumpUntil([&] { return read.size() >= SingleInstance::kConfirmation.size() || done.load(); }));
  EXPECT_EQ(read, SingleInstance::kConfirmation);
  peer->disconnectFromServer();
  EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
  told.join();
  EXPECT_EQ(result, SingleInstance::Forwarding::deliveredOnceQuitCalledOff);
}

// A running instance's process has ended for a launch once none of its code can run again: a zombie
// not yet reaped counts, as a gone one does; one that runs does not.
TEST(SingleInstanceProcess, EndedWhenNoneOfItsCodeRunsAgain) {
  EXPECT_FALSE(platform::processHasEnded(::getpid()));
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(go[1]);
    char byte = 0;
    (void)!::read(go[0], &byte, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  EXPECT_FALSE(platform::processHasEnded(child));
  ::close(go[1]);  // it ends
  siginfo_t info = {};
  // Waited for without reaping it: a zombie now.
  ASSERT_EQ(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(platform::processHasEnded(child));
  int status = 0;
  ASSERT_TRUE(platform::testing::waitForChild(child, &status));
  EXPECT_TRUE(platform::processHasEnded(child));
}

// A launch never takes the socket from an instance that listens on it.
TEST_F(SingleInstanceTest, ALaunchNeverTakesTheSocketOfARunningInstance) {
  int firstReceived = 0;
  SingleInstance first([&](const CommandLine&) { ++firstReceived; });
  ASSERT_TRUE(first.listen(name()));
  {
    SingleInstance second([](const CommandLine&) {});
    EXPECT_FALSE(second.listen(name()));
  }
  EXPECT_EQ(forwardFromWorker("{}"), SingleInstance::Forwarding::delivered);
  EXPECT_EQ(firstReceived, 1);
}

// How long a launch waits for an answer at most comes from the environment (a test's program waits
// as long as the test's hang guard), a whole number of seconds from 1 up to a day.
TEST(SingleInstanceSetting, TheAnswerWaitComesFromTheEnvironment) {
  using std::chrono::seconds;
  struct Case {
    const char* environment;  // null: unset
    seconds expected;
    const char* said;  // in the notice: "still waiting, up to ..."
  };
  const seconds standard = SingleInstance::kAcknowledgementHangGuard;
  const Case cases[] = {
      {nullptr, standard, "5 minutes"}, {"600", seconds{600}, "10 minutes"}, {"90", seconds{90}, "90 seconds"},
      {"86400", seconds{86400}, "1440 minutes"}, {"", standard, "5 minutes"}, {"0", standard, "5 minutes"},
      {"-5", standard, "5 minutes"}, {"5s", standard, "5 minutes"}, {"86401", standard, "5 minutes"},
  };
  auto launch = CommandLine::parse({"velto"}, "/");
  ASSERT_TRUE(launch.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment != nullptr ? c.environment : "(unset)");
    platform::testing::ScopedEnv env(SingleInstance::kAcknowledgementHangGuardVariable, c.environment);
    EXPECT_EQ(SingleInstance::acknowledgementHangGuard(), c.expected);
    EXPECT_TRUE(SingleInstance::waitNotice(*launch, 1).endsWith(QString("still waiting, up to %1").arg(c.said)));
  }
}

TEST(SingleInstanceNotice, SaysWhatTheLaunchWaitsFor) {
  struct Case {
    QStringList arguments;
    const char* waitedFor;
    const char* left;  // what a launch whose request was not taken says of its files
  };
  for (const Case& c : {Case{{"velto", "/a/Walk.vli"}, "to open “Walk.vli”", "; “Walk.vli” stays where it is"},
                        Case{{"velto", "/a/Walk.vli", "/b/c.png"}, "to open 2 files", "; the files stay where they are"},
                        Case{{"velto", "--shortcut", "ImageAction"}, "to start the new document", ""},
                        Case{{"velto"}, "to show its window", ""}}) {
    auto launch = CommandLine::parse(c.arguments, "/");
    ASSERT_TRUE(launch.ok()) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(
        SingleInstance::waitNotice(*launch, 4242),
        QString("velto: waiting for the Velto already running (process 4242) %1: no answer after 3 seconds; "
                "still waiting, up to 5 minutes")
            .arg(QString::fromUtf8(c.waitedFor)));
    EXPECT_EQ(SingleInstance::refusalNotice(*launch),
              QString("velto: the running Velto did not take the request %1%2")
                  .arg(QString::fromUtf8(c.waitedFor), QString::fromUtf8(c.left)));
    EXPECT_EQ(SingleInstance::unreachableNotice(*launch, 4242, "/tmp/velto-1-x"),
              QString("velto: the Velto running on this data root (process 4242) takes no requests at /tmp/velto-1-x, "
                      "so the request %1 was not handed over%2")
                  .arg(QString::fromUtf8(c.waitedFor), QString::fromUtf8(c.left)));
    EXPECT_EQ(SingleInstance::noRequestsNotice(*launch, 4242, "only writes a screenshot"),
              QString("velto: the Velto running on this data root (process 4242) takes no requests (it only writes a "
                      "screenshot), so the request %1 was not handed over%2")
                  .arg(QString::fromUtf8(c.waitedFor), QString::fromUtf8(c.left)));
    EXPECT_EQ(SingleInstance::cannotSayNotice(*launch, "“/d/.velto-instance.lock” is a FIFO, not a file"),
              QString("velto: the Velto running on this data root cannot say where it takes requests "
                      "(“/d/.velto-instance.lock” is a FIFO, not a file), so the request %1 was not handed over%2")
                  .arg(QString::fromUtf8(c.waitedFor), QString::fromUtf8(c.left)));
    EXPECT_EQ(SingleInstance::sayWhereNotice(*launch, 4242, "/d/.velto-instance.lock"),
              QString("velto: waiting for the Velto running on this data root (process 4242) to say where it takes "
                      "requests, %1: “/d/.velto-instance.lock” does not say it after 3 seconds; still waiting, up to "
                      "5 minutes")
                  .arg(QString::fromUtf8(c.waitedFor)));
    EXPECT_EQ(SingleInstance::takenOnceQuitCalledOffNotice(*launch),
              QString("velto: the running Velto called its quit off and took the request %1")
                  .arg(QString::fromUtf8(c.waitedFor)));
  }
}

}  // namespace
}  // namespace ui
