#include "app/app_delegate.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "app/documents_view_controller.h"
#include "documents/telemetry.h"
#include "documents/testing/recording_telemetry.h"
#include "crash_reporter/testing/sanitized.h"
#include "platform/testing/build_path.h"
#include "platform/testing/ci.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/wait.h"
#include "platform/plist_value.h"
#include "platform/user_defaults.h"
#include "pulse/channel/channel_group_default.h"
#include "pulse/http/reachability.h"
#include "pulse/testing/ingestion_server.h"
#include "pulse/util/json.h"
#include "pulse_analytics/analytics.h"
#include "tessellum/core/values.h"
#include "hud/progress_hud.h"
#include "ui/brief_message.h"
#include "ui/single_instance.h"
#include "ui/window_frame.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

using testing::RecordingTelemetry;
using testing::TelemetryCall;

// ---- The program itself ------------------------------------------------------------------------

// How long a step of the program (starting, running, ending) may take before the test calls it
// hung: a guard against a hang, never a measure of the program.
constexpr int kWait = platform::testing::kRealTimeLimitMs;

// The built program on a data root of its own, headless, with telemetry pointed at the loopback.
class Velto {
 public:
  explicit Velto(const QString& home, const QString& workingDirectory = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELTO_HOME", home);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("VELTO_PULSE_LOG_URL", "http://127.0.0.1:9/");
    // Its usage logs leave at the shortest interval the telemetry takes: a wait for them is a wait
    // for the program's work, not for a clock of its own.
    environment.insert(AppDelegate::kTransmissionIntervalVariable, QString::number(tlm::Analytics::kMinFlushInterval));
    // A launch that hands its files over waits for the running one's answer as long as the test
    // waits for anything: a busy machine can keep that answer away for minutes.
    environment.insert(ui::SingleInstance::kAcknowledgementHangGuardVariable,
                       QString::number(std::chrono::seconds(platform::testing::kRealTimeLimit).count()));
    process_.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty()) process_.setWorkingDirectory(workingDirectory);
    home_ = home;
  }
  ~Velto() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(kWait);
    }
  }
  void setVariable(const QString& name, const QString& value) {
    QProcessEnvironment environment = process_.processEnvironment();
    environment.insert(name, value);
    process_.setProcessEnvironment(environment);
  }
  void start(const QStringList& arguments = {}) {
    process_.start(VELTO_EXECUTABLE, arguments);
    EXPECT_TRUE(process_.waitForStarted(kWait)) << process_.errorString().toStdString();
  }
  // Runs to the end; the exit code, or -1 when it crashed or hung.
  int run(const QStringList& arguments) {
    start(arguments);
    if (!process_.waitForFinished(kWait) || process_.exitStatus() != QProcess::NormalExit) return -1;
    return process_.exitCode();
  }
  // Whether the instance of this data root answers on its socket (a connection is taken, or
  // refused, at once: the bound only guards against a hang).
  bool answers() const {
    QLocalSocket socket;
    socket.connectToServer(ui::SingleInstance::serverName(home_.toStdString()));
    const bool connected = socket.waitForConnected(kWait);
    socket.abort();
    return connected;
  }
  bool waitUntilAnswering() {
    return platform::testing::waitUntil([&] { return process_.state() == QProcess::Running && answers(); });
  }
  // What it wrote on stderr so far.
  QString errors() {
    errors_ += QString::fromUtf8(process_.readAllStandardError());
    return errors_;
  }
  bool waitForError(const QString& text) {
    return platform::testing::waitUntil([&] {
      process_.waitForReadyRead(10);
      return errors().contains(text);
    });
  }
  // What it wrote on stdout so far.
  QString output() {
    output_ += QString::fromUtf8(process_.readAllStandardOutput());
    return output_;
  }
  bool waitForOutput(const QString& text) {
    return platform::testing::waitUntil([&] {
      process_.waitForReadyRead(10);
      return output().contains(text);
    });
  }
  // SIGTERM, then the exit code (-1 for a crash or a hang).
  int terminate() {
    process_.terminate();
    if (!process_.waitForFinished(kWait) || process_.exitStatus() != QProcess::NormalExit) return -1;
    return process_.exitCode();
  }
  QProcess& process() { return process_; }

 private:
  QProcess process_;
  QString home_;
  QString errors_;
  QString output_;
};

TEST(Shell, ScreenshotOfTheWindowIsWrittenOffscreen) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString shot = home.filePath("shot.png");
  Velto velto(home.path());
  ASSERT_EQ(velto.run({"--screenshot", shot}), 0) << velto.errors().toStdString();

  QImage image(shot);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(1024, 768));
  // A black bar over the empty browser's grey, and a black toolbar below it.
  EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(Qt::black));
  EXPECT_EQ(QColor(image.pixel(512, 384)), QColor(0x3A, 0x3A, 0x3C));
  EXPECT_EQ(QColor(image.pixel(5, 763)), QColor(Qt::black));
}

// Every log the server received of this type, in order, each once: a request whose answer a busy
// machine kept away past the program's limit is sent again, and its logs arrive twice, the same.
std::vector<tlm::Json> receivedOfType(const tlm::testing::IngestionServer& server, const std::string& type) {
  std::vector<tlm::Json> logs;
  std::set<std::string> seen;
  for (const auto& request : server.requests()) {
    const auto body = tlm::Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.contains("logs")) continue;
    for (const auto& log : body["logs"]) {
      if (log.value("type", "") == type && seen.insert(log.dump()).second) logs.push_back(log);
    }
  }
  return logs;
}

// Waits until the server holds `count` logs of the type (the bound only guards against a hang:
// each request the program sends starts it again).
bool waitForLogs(const tlm::testing::IngestionServer& server, const std::string& type, std::size_t count) {
  for (std::size_t n = server.requests().size() + 1; receivedOfType(server, type).size() < count; ++n) {
    if (!server.waitForRequests(n)) return false;
  }
  return true;
}

// The running program starts the telemetry with usage analytics: the loopback ingestion receives
// the start-service log naming "Analytics" and the first session's start-session log (sent when
// the analytics unit's interval is up).
TEST(Shell, TheProgramSendsItsStartAndFirstSessionToTheIngestion) {
  if (tlm::Reachability::reachabilityForInternetConnection()->currentReachabilityStatus() ==
      tlm::NetworkStatus::notReachable) {
    VELTO_SKIP_OUTSIDE_CI("this machine's network monitor reports no network: the program would send nothing");
  }
  tlm::testing::IngestionServer server;
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  Velto velto(home.path());
  velto.setVariable("VELTO_PULSE_LOG_URL", QString::fromStdString(server.url("")));
  velto.start();
  auto received = [&](const std::string& type) { return receivedOfType(server, type); };
  // Two units send them, each on its own timer: either may come first.
  ASSERT_TRUE(waitForLogs(server, "startService", 1)) << velto.errors().toStdString();
  ASSERT_TRUE(waitForLogs(server, "startSession", 1)) << velto.errors().toStdString();
  const auto services = received("startService");
  EXPECT_EQ(services[0]["services"], tlm::Json::parse(R"(["Crashes","Analytics"])"));
  EXPECT_EQ(received("startSession").size(), 1u);
  EXPECT_EQ(velto.terminate(), 0);
}

std::string commandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

// Files under `folder` (recursively) whose name ends with `suffix`.
QStringList filesUnder(const QString& folder, const QString& suffix = {}) {
  QStringList found;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (suffix.isEmpty() || path.endsWith(suffix)) found << path;
  }
  return found;
}

// A crash anywhere in the program leaves a report; the next launch sends it as an "appleError"
// log with the crashed run's session, device and process, the program's build id and a first
// frame that addr2line places in our function, and a third launch sends nothing more.
TEST(Shell, ACrashIsSentByTheNextLaunchAsAnAppleError) {
#ifdef CRASH_TESTING_SANITIZED
  GTEST_SKIP() << "the program installs its own signal handlers and C++ throw entry";
#endif
  if (tlm::Reachability::reachabilityForInternetConnection()->currentReachabilityStatus() ==
      tlm::NetworkStatus::notReachable) {
    VELTO_SKIP_OUTSIDE_CI("this machine's network monitor reports no network: the program would send nothing");
  }
  // The program exports its own C++ throw entry.
  EXPECT_NE(commandOutput(std::string("nm ") + VELTO_EXECUTABLE + " | grep ' T __cxa_throw$'").find("__cxa_throw"),
            std::string::npos);
  EXPECT_NE(commandOutput(std::string("nm -D ") + VELTO_EXECUTABLE + " | grep ' T __cxa_throw$'").find("__cxa_throw"),
            std::string::npos);

  // The program's build id (lld writes it), as its binary image names it: the first 32 hex digits.
  const std::string notes = commandOutput(std::string("readelf -n ") + VELTO_EXECUTABLE);
  const auto buildIdAt = notes.find("Build ID: ");
  ASSERT_NE(buildIdAt, std::string::npos) << notes;
  const std::string buildId = notes.substr(buildIdAt + 10, 32);

  struct Row {
    const char* kind;
    const char* signal;
    bool checkSession;
    // Where addr2line places the first frame: of the crashed thread for a signal, of the thrown
    // exception's stack (a return address, so one byte back) for an uncaught exception.
    const char* firstFunction;
  };
  for (const Row& row : {Row{"segv", "SIGSEGV", true, "velto::testing::crashForTesting()"},
                         Row{"cxx", "SIGABRT", false, "velto::testing::throwForTesting()"}}) {
    SCOPED_TRACE(row.kind);
    tlm::testing::IngestionServer server;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString pendingFolder = home.filePath("Library/Caches/com.velto.crashreporter");
    const QString crashesFolder = home.filePath("Library/Application Support/com.velto.pulse/crashes");

    Velto crashing(home.path());
    crashing.setVariable("VELTO_PULSE_LOG_URL", QString::fromStdString(server.url("")));
    crashing.setVariable("VELTO_TEST_CRASH", row.kind);
    crashing.start();
    const auto crashedPid = crashing.process().processId();
    ASSERT_TRUE(crashing.process().waitForFinished(kWait));
    EXPECT_EQ(crashing.process().exitStatus(), QProcess::CrashExit) << crashing.errors().toStdString();
    ASSERT_EQ(filesUnder(pendingFolder, "/live_report.crash").size(), 1) << crashing.errors().toStdString();

    Velto relaunched(home.path());
    relaunched.setVariable("VELTO_PULSE_LOG_URL", QString::fromStdString(server.url("")));
    relaunched.start();
    ASSERT_TRUE(waitForLogs(server, "appleError", 1)) << relaunched.errors().toStdString();
    const auto error = receivedOfType(server, "appleError").front();
    EXPECT_EQ(error.value("processId", -1), crashedPid);
    EXPECT_EQ(error.value("processName", ""), "velto");
    EXPECT_EQ(error.value("applicationPath", ""), std::filesystem::canonical(VELTO_EXECUTABLE).string());
    EXPECT_EQ(error.value("osExceptionType", ""), row.signal);
    EXPECT_EQ(error.value("fatal", false), true);
    EXPECT_EQ(error.value("primaryArchitectureId", 0), 16777223);
    if (std::string(row.kind) == "segv") {
      EXPECT_EQ(error.value("osExceptionCode", ""), "SEGV_MAPERR");
      EXPECT_EQ(error.value("osExceptionAddress", ""), "0x10");
    } else {
      EXPECT_EQ(error.value("exceptionType", ""), "std::runtime_error");
      EXPECT_EQ(error.value("exceptionReason", ""), "crash for testing");
    }
    // The program's image carries its build id; the first frame lies in our function.
    std::uint64_t programStart = 0;
    bool programFound = false;
    for (const auto& binary : error["binaries"]) {
      if (binary.value("name", "") != "velto") continue;
      programFound = true;
      EXPECT_EQ(binary.value("id", ""), buildId);
      programStart = std::stoull(binary.value("startAddress", "0"), nullptr, 16);
    }
    ASSERT_TRUE(programFound) << error["binaries"].dump();
    tlm::Json frames;
    for (const auto& thread : error["threads"]) {
      if (thread.value("id", -1) != error.value("errorThreadId", -2)) continue;
      frames = std::string(row.kind) == "segv" ? thread["frames"] : thread["exception"]["frames"];
    }
    ASSERT_TRUE(frames.is_array() && !frames.empty()) << error.dump();
    std::uint64_t offset = std::stoull(frames[0].value("address", "0"), nullptr, 16) - programStart;
    if (std::string(row.kind) == "cxx") --offset;
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(offset));
    const std::string place = commandOutput(std::string("addr2line -f -C -e ") + VELTO_EXECUTABLE + " " + hex);
    EXPECT_EQ(place.substr(0, place.find('\n')), row.firstFunction) << place;
    EXPECT_NE(place.find("app_delegate.cpp:"), std::string::npos) << place;

    if (row.checkSession) {
      // Run 1's own start-session log goes out with run 2: stored before the crash, or else still
      // in the crash-time log buffer, which took it on the main thread before the crash came there.
      ASSERT_TRUE(waitForLogs(server, "startSession", 2)) << relaunched.errors().toStdString();
      const auto sessions = receivedOfType(server, "startSession");
      std::vector<std::string> sids;
      for (const auto& session : sessions) sids.push_back(session.value("sid", ""));
      ASSERT_TRUE(error.contains("sid"));
      EXPECT_NE(std::find(sids.begin(), sids.end(), error["sid"].get<std::string>()), sids.end());
      // The new run's session is the one that started last, whichever unit sent which first.
      std::string latest;
      for (const auto& session : sessions) latest = std::max(latest, session.value("timestamp", std::string()));
      for (const auto& session : sessions) {
        if (session.value("sid", "") != error.value("sid", "")) continue;
        EXPECT_EQ(session["device"], error["device"]);
        EXPECT_LT(session.value("timestamp", std::string()), latest) << "the crashed run's session, not the new one";
      }
    }
    EXPECT_EQ(relaunched.terminate(), 0) << relaunched.errors().toStdString();
    EXPECT_TRUE(filesUnder(pendingFolder, "/live_report.crash").isEmpty());
    EXPECT_TRUE(filesUnder(crashesFolder).isEmpty());

    Velto third(home.path());
    third.setVariable("VELTO_PULSE_LOG_URL", QString::fromStdString(server.url("")));
    third.start();
    ASSERT_TRUE(third.waitUntilAnswering()) << third.errors().toStdString();
    EXPECT_EQ(third.terminate(), 0);
    EXPECT_EQ(receivedOfType(server, "appleError").size(), 1u);
    // Another reader takes every body the program sent.
    const auto requests = server.requests();
    std::string bodies;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const QString path = home.filePath(QString("body-%1.json").arg(i));
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      const std::string& body = requests[i].body;
      file.write(body.data(), static_cast<qint64>(body.size()));
      bodies += " '" + path.toStdString() + "'";
    }
    EXPECT_EQ(commandOutput("python3 -c 'import json, sys; [json.load(open(f)) for f in sys.argv[1:]]; "
                            "print(len(sys.argv) - 1)'" + bodies + " 2>&1"),
              std::to_string(requests.size()) + "\n");
  }
}

TEST(Shell, BadCommandLineFailsWithUsage) {
  QTemporaryDir home;
  for (const QStringList& arguments : {QStringList{"--screenshot"}, QStringList{"--frobnicate"}}) {
    Velto velto(home.path());
    EXPECT_EQ(velto.run(arguments), 2);
    EXPECT_TRUE(velto.errors().contains("usage: velto")) << velto.errors().toStdString();
  }
}

// The smoke run: it comes up, answers on its socket and quits cleanly on SIGTERM.
TEST(Shell, RunsUntilTerminated) {
  QTemporaryDir home;
  Velto velto(home.path());
  velto.start();
  ASSERT_TRUE(velto.waitUntilAnswering()) << velto.errors().toStdString();
  EXPECT_EQ(velto.terminate(), 0) << velto.errors().toStdString();
}

// The telemetry's folder in a data root.
QDir telemetryFolder(const QTemporaryDir& home) {
  return QDir(home.filePath("Library/Application Support/com.velto.pulse"));
}

// A quit closes the telemetry's store: its write-ahead log and the log's index go, and the file
// stays, with the logs not sent yet.
TEST(Shell, AQuitLeavesTheTelemetryStoreWithoutItsWriteAheadLogAndIndex) {
  QTemporaryDir home;
  Velto velto(home.path());
  // The end of the process waits for the store's close as long as the test waits for anything: a
  // busy machine can keep the telemetry's queue away from it for seconds.
  velto.setVariable(tlm::ChannelGroupDefault::kTerminationWaitVariable,
                    QString::number(std::chrono::seconds(platform::testing::kRealTimeLimit).count()));
  velto.start();
  const QDir telemetry = telemetryFolder(home);
  // The store took the first logs: its log and index are there while the program runs (SQLite
  // makes the one, then the other).
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] { return telemetry.exists("Logs.sqlite-wal") && telemetry.exists("Logs.sqlite-shm"); }))
      << velto.errors().toStdString();
  EXPECT_EQ(velto.terminate(), 0) << velto.errors().toStdString();
  EXPECT_EQ(telemetry.entryList({"Logs.sqlite*"}, QDir::Files).join(", ").toStdString(), "Logs.sqlite");
}

// A store the telemetry cannot open (a file where its folder belongs) stops nothing: the program
// runs and quits as ever, and says on standard error that it runs without telemetry.
TEST(Shell, WithoutAStoreForTheTelemetryTheProgramRunsAndSaysSo) {
  QTemporaryDir home;
  ASSERT_TRUE(QDir(home.path()).mkpath("Library/Application Support"));
  QFile blocker(telemetryFolder(home).path());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.write("a file where the telemetry's folder belongs");
  blocker.close();
  Velto velto(home.path());
  velto.start();
  ASSERT_TRUE(velto.waitUntilAnswering()) << velto.errors().toStdString();
  EXPECT_EQ(velto.terminate(), 0) << velto.errors().toStdString();
  EXPECT_TRUE(velto.errors().contains("cannot be opened (unable to open database file): the program runs without "
                                      "telemetry"))
      << velto.errors().toStdString();
}

// A worker that still writes the user defaults while the program ends (a telemetry timer may)
// finds them there: SIGTERM ends the program cleanly, each of several times.
TEST(Shell, EndsCleanlyWhileAWorkerStillWritesTheUserDefaults) {
  for (int launch = 1; launch <= 3; ++launch) {
    SCOPED_TRACE("launch " + std::to_string(launch));
    QTemporaryDir home;
    Velto velto(home.path());
    velto.setVariable(AppDelegate::kTestWorkAtExitVariable, "defaults");
    velto.start();
    ASSERT_TRUE(velto.waitUntilAnswering()) << velto.errors().toStdString();
    // The worker has written at least once: it runs as the program ends.
    const QString defaults = QDir(home.path()).filePath("Library/Preferences/defaults.json");
    ASSERT_TRUE(platform::testing::waitUntil([&] {
      QFile file(defaults);
      return file.open(QIODevice::ReadOnly) && file.readAll().contains(AppDelegate::kTestWorkAtExitKey);
    })) << velto.errors().toStdString();
    EXPECT_EQ(velto.terminate(), 0) << velto.errors().toStdString();
  }
}

// The window's frame as the program kept it in the data root's user defaults; none when it kept none.
std::optional<QRect> keptWindowFrame(const QString& home, bool* maximized = nullptr) {
  QFile file(QDir(home).filePath("Library/Preferences/defaults.json"));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const auto values = platform::defaults::decodeJson(file.readAll().toStdString());
  const platform::plist::Value* frame = values ? values->find(AppDelegate::kWindowFrameKey) : nullptr;
  if (frame == nullptr || !frame->isDict()) return std::nullopt;
  auto number = [&](const char* name) {
    const platform::plist::Value* value = frame->dict().find(name);
    return value != nullptr && value->isInteger() ? int(value->integer()) : -1;
  };
  if (maximized != nullptr) {
    const platform::plist::Value* flag = frame->dict().find("maximized");
    *maximized = flag != nullptr && flag->isBoolean() && flag->boolean();
  }
  return QRect(number("x"), number("y"), number("width"), number("height"));
}

void keepWindowFrame(const QString& home, const QRect& frame) {
  QDir(home).mkpath("Library/Preferences");
  platform::plist::Dict dict;
  dict.set("x", frame.x());
  dict.set("y", frame.y());
  dict.set("width", frame.width());
  dict.set("height", frame.height());
  dict.set("maximized", false);
  platform::plist::Dict values;
  values.set(AppDelegate::kWindowFrameKey, std::move(dict));
  QFile file(QDir(home).filePath("Library/Preferences/defaults.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(QByteArray::fromStdString(platform::defaults::encodeJson(values)));
}

// On the offscreen platform's one screen (800 points high, too small for 1024 x 768 and a title
// bar): the first launch's window lies within the screen, maximised; the frame it quits with comes
// back at the next launch; a kept frame off the screen comes back onto it; a screenshot is of the
// fixed size and keeps no frame.
TEST(Shell, TheWindowFitsTheScreenAndComesBackAsItWasLeft) {
  ui::testing::ensureApplication();  // the program runs on the same platform as this process
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_LT(screen.height(), 768 + ui::kWindowDecorationAllowance.height());
  QTemporaryDir home;
  auto launchAndQuit = [&] {
    Velto velto(home.path());
    velto.start();
    ASSERT_TRUE(velto.waitUntilAnswering()) << velto.errors().toStdString();
    EXPECT_EQ(velto.terminate(), 0) << velto.errors().toStdString();
  };
  launchAndQuit();
  bool maximized = false;
  const std::optional<QRect> first = keptWindowFrame(home.path(), &maximized);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(screen.contains(*first)) << first->x() << "," << first->y() << " " << first->width() << "x" << first->height();
  EXPECT_TRUE(maximized);

  const QRect left(40, 30, 500, 400);
  keepWindowFrame(home.path(), left);
  launchAndQuit();
  EXPECT_EQ(keptWindowFrame(home.path(), &maximized), left);
  EXPECT_FALSE(maximized);

  keepWindowFrame(home.path(), QRect(3000, -2000, 500, 400));
  launchAndQuit();
  const std::optional<QRect> brought = keptWindowFrame(home.path());
  ASSERT_TRUE(brought.has_value());
  EXPECT_TRUE(screen.contains(*brought)) << brought->x() << "," << brought->y();
  EXPECT_EQ(brought->size(), QSize(500, 400));

  const QString shot = home.filePath("shot.png");
  Velto screenshot(home.path());
  ASSERT_EQ(screenshot.run({"--screenshot", shot}), 0) << screenshot.errors().toStdString();
  EXPECT_EQ(QImage(shot).size(), QSize(1024, 768));
  EXPECT_EQ(keptWindowFrame(home.path()), brought);
}

TEST(Shell, SecondLaunchHandsItsFilesToTheRunningOne) {
  QTemporaryDir home;
  QTemporaryDir elsewhere;
  Velto first(home.path());
  first.start();
  ASSERT_TRUE(first.waitUntilAnswering()) << first.errors().toStdString();

  // A picture handed over with a move becomes a document and goes; a broken one stays.
  const QImage picture = [] {
    QImage image(6, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
  }();
  ASSERT_TRUE(picture.save(QDir(elsewhere.path()).filePath("pic.png"), "PNG"));
  {
    QFile broken(QDir(elsewhere.path()).filePath("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
  }
  Velto second(home.path(), elsewhere.path());
  EXPECT_EQ(second.run({"--move", "pic.png", "broken.png"}), 0) << second.errors().toStdString();
  const QString made = QDir(home.path()).filePath("Documents/pic.vli");
  EXPECT_TRUE(platform::testing::waitUntil([&] {
    return QFileInfo::exists(made) && !QFileInfo::exists(QDir(elsewhere.path()).filePath("pic.png"));
  })) << first.errors().toStdString();
  const QString failed = "Could not import file: " + QDir(elsewhere.path()).filePath("broken.png");
  EXPECT_TRUE(first.waitForOutput(failed)) << first.output().toStdString();
  EXPECT_TRUE(QFileInfo::exists(QDir(elsewhere.path()).filePath("broken.png")));

  // A screenshot run on the same data root runs its own window and leaves the running one's
  // temporary files alone.
  const QString kept = QDir(home.path()).filePath("tmp/kept.txt");
  {
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  Velto screenshot(home.path());
  EXPECT_EQ(screenshot.run({"--screenshot", QDir(elsewhere.path()).filePath("s.png")}), 0)
      << screenshot.errors().toStdString();
  EXPECT_TRUE(QFileInfo::exists(kept));
  EXPECT_TRUE(first.answers());

  // Another data root has an instance of its own.
  QTemporaryDir otherHome;
  Velto other(otherHome.path());
  other.start();
  EXPECT_TRUE(other.waitUntilAnswering()) << other.errors().toStdString();
  EXPECT_EQ(other.terminate(), 0);
  EXPECT_EQ(first.terminate(), 0) << first.errors().toStdString();
}

// The desktop entry the install puts in place is valid, and the document types it names map the
// native extensions.
TEST(Shell, DesktopEntryAndDocumentTypesAreValid) {
  const QString data = VELTO_DATA_DIR;
  for (const char* program : {"desktop-file-validate", "update-mime-database"}) {
    if (QStandardPaths::findExecutable(program).isEmpty()) VELTO_SKIP_OUTSIDE_CI(program + std::string(" is not installed"));
  }
  QProcess validate;
  validate.start("desktop-file-validate", {QDir(data).filePath("velto.desktop")});
  ASSERT_TRUE(validate.waitForFinished(kWait)) << validate.errorString().toStdString();
  EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString()
                                    << validate.readAllStandardError().toStdString();

  QTemporaryDir mime;
  ASSERT_TRUE(QDir(mime.path()).mkpath("packages"));
  ASSERT_TRUE(QFile::copy(QDir(data).filePath("velto-mime.xml"), QDir(mime.path()).filePath("packages/velto.xml")));
  QProcess update;
  update.start("update-mime-database", {mime.path()});
  ASSERT_TRUE(update.waitForFinished(kWait)) << update.errorString().toStdString();
  ASSERT_EQ(update.exitCode(), 0) << update.readAllStandardError().toStdString();
  QFile globs(QDir(mime.path()).filePath("globs2"));
  ASSERT_TRUE(globs.open(QIODevice::ReadOnly));
  const QString table = QString::fromUtf8(globs.readAll());
  EXPECT_TRUE(table.contains("application/x-velto-image:*.vli")) << table.toStdString();
  EXPECT_TRUE(table.contains("application/x-velto-animation:*.vla")) << table.toStdString();
}

TEST(Shell, RunningInstanceDropsBadMessagesAndTakesOverAStaleSocket) {
  QTemporaryDir home;
  const QString name = ui::SingleInstance::serverName(home.path().toStdString());
  // What a crashed instance leaves: a socket file nobody listens on.
  const QString stale = QDir(QDir::tempPath()).filePath(name);
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = stale.toLocal8Bit();
    ASSERT_LT(std::size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(QFileInfo::exists(stale));

  Velto velto(home.path());
  velto.start();
  ASSERT_TRUE(velto.waitUntilAnswering()) << velto.errors().toStdString();

  auto send = [&](const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(name);
    ASSERT_TRUE(socket.waitForConnected(kWait));
    socket.write(bytes);
    // No acknowledgement comes: the instance closes the connection (which may cut the write short).
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(kWait)) {
    }
    EXPECT_TRUE(socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(kWait));
    EXPECT_FALSE(socket.readAll().contains("ok"));
    socket.abort();
  };
  send("garbage that is not a launch");
  QByteArray huge(4, '\0');
  const quint32 size = 10u << 20;
  huge[0] = char(size >> 24);
  huge[1] = char(size >> 16);
  huge[2] = char(size >> 8);
  huge[3] = char(size);
  huge += QByteArray(int(size), '{');
  send(huge);
  QByteArray wrongKind("\0\0\0\x0b[\"--help\"]", 15);
  send(wrongKind);
  EXPECT_TRUE(platform::testing::waitUntil([&] {
    velto.process().waitForReadyRead(10);
    return velto.errors().count("Dropped a message from another launch") >= 3;
  })) << velto.errors().toStdString();

  // Still there, and still taking launches.
  EXPECT_EQ(velto.process().state(), QProcess::Running);
  Velto second(home.path());
  EXPECT_EQ(second.run({"--shortcut", "ImageAction"}), 0) << second.errors().toStdString();
  EXPECT_EQ(velto.terminate(), 0) << velto.errors().toStdString();
}

// ---- The delegate in this process --------------------------------------------------------------

class RecordingDelegate final : public AppDelegate {
 public:
  void performShortcut(const std::string& type) override {
    shortcuts.push_back(type);
    windowVisibleAtShortcut = isWindowLoaded() && mainWindow().isVisible();
  }
  std::vector<std::string> shortcuts;
  bool windowVisibleAtShortcut = false;
};

class AppDelegateTest : public ui::testing::UiFixture {
 protected:
  void TearDown() override {
    vl::RegisterAlertHandler(nullptr);
    ui::setBriefMessagePresenter(nullptr);
    ::unsetenv(AppDelegate::kSecretEnvironmentVariable);
    UiFixture::TearDown();
  }
};

TEST_F(AppDelegateTest, TelemetryStartsBeforeTheWindowAndTheShortcutRunsOnceItIsShown) {
  for (const bool withShortcut : {false, true}) {
    SCOPED_TRACE(withShortcut);
    RecordingTelemetry telemetry;
    RecordingDelegate delegate;
    platform::LaunchOptions options;
    if (withShortcut) options.shortcutType = "ImageAction";
    ASSERT_TRUE(delegate.willFinishLaunching(platform::Application::shared(), options));
    EXPECT_FALSE(delegate.isWindowLoaded());
    TelemetryCall interval;
    interval.kind = TelemetryCall::Kind::transmissionInterval;
    interval.seconds = 30;
    TelemetryCall start;
    start.kind = TelemetryCall::Kind::start;
    start.secret = AppDelegate::builtInTelemetrySecret();
    start.services = {TelemetryService::analytics, TelemetryService::crashes};
    EXPECT_EQ(telemetry.calls(), (std::vector<TelemetryCall>{interval, start}));

    EXPECT_TRUE(delegate.didFinishLaunching(platform::Application::shared(), options));
    drain();
    EXPECT_EQ(delegate.shortcuts, withShortcut ? std::vector<std::string>{"ImageAction"} : std::vector<std::string>{});
    EXPECT_EQ(delegate.windowVisibleAtShortcut, withShortcut);
    EXPECT_EQ(telemetry.calls().size(), 2u);
  }
}

// The transmission interval the launch gives the telemetry: the setting when the usage-analytics
// service takes it, else 30 seconds and a warning naming the setting.
TEST_F(AppDelegateTest, TransmissionIntervalComesFromItsSetting) {
  struct Case {
    const char* environment;
    const char* defaults;
    unsigned expected;
    bool warned;
  };
  const Case cases[] = {
      {nullptr, nullptr, 30, false},  {"6", nullptr, 6, false},     {nullptr, "86400", 86400, false},
      {"12", "40", 12, false},        {"", "40", 40, false},        {"5", nullptr, 30, true},
      {"86401", nullptr, 30, true},   {"7.5", nullptr, 30, true},   {nullptr, "soon", 30, true},
      {"-6", nullptr, 30, true},      {"99999999999", nullptr, 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.environment ? c.environment : "(unset)") + " / " + (c.defaults ? c.defaults : "(unset)"));
    platform::testing::ScopedEnv environment(AppDelegate::kTransmissionIntervalVariable, c.environment);
    if (c.defaults != nullptr) {
      platform::UserDefaults::standard().set(AppDelegate::kTransmissionIntervalKey, std::string(c.defaults));
    } else {
      platform::UserDefaults::standard().remove(AppDelegate::kTransmissionIntervalKey);
    }
    RecordingTelemetry telemetry;
    platform::log::Capture capture;
    AppDelegate delegate;
    ASSERT_TRUE(delegate.willFinishLaunching(platform::Application::shared(), {}));
    const auto calls = telemetry.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().kind, TelemetryCall::Kind::transmissionInterval);
    EXPECT_EQ(calls.front().seconds, c.expected);
    bool warned = false;
    for (const auto& line : capture.lines()) {
      warned = warned || line.text.find(AppDelegate::kTransmissionIntervalVariable) != std::string::npos;
    }
    EXPECT_EQ(warned, c.warned);
  }
  platform::UserDefaults::standard().remove(AppDelegate::kTransmissionIntervalKey);
}

TEST_F(AppDelegateTest, SecretComesFromTheEnvironmentThenTheDefaultsThenTheBuild) {
  const std::string built = AppDelegate::builtInTelemetrySecret();
  EXPECT_EQ(built.size(), 36u);
  struct Case {
    const char* environment;
    const char* defaults;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, built},
      {nullptr, "11111111-2222-3333-4444-555555555555", "11111111-2222-3333-4444-555555555555"},
      {"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "11111111-2222-3333-4444-555555555555",
       "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"},
      {"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", nullptr, "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"},
      {"", "", built},  // empty values count as unset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.environment != nullptr) {
      ::setenv(AppDelegate::kSecretEnvironmentVariable, c.environment, 1);
    } else {
      ::unsetenv(AppDelegate::kSecretEnvironmentVariable);
    }
    if (c.defaults != nullptr) {
      platform::UserDefaults::standard().set(AppDelegate::kSecretDefaultsKey, std::string(c.defaults));
    } else {
      platform::UserDefaults::standard().remove(AppDelegate::kSecretDefaultsKey);
    }
    EXPECT_EQ(AppDelegate::telemetrySecret(), c.expected);

    // The default backend starts once and never writes the secret.
    platform::log::Capture capture;
    AppDelegate delegate;
    delegate.willFinishLaunching(platform::Application::shared(), {});
    for (const auto& line : capture.lines()) {
      EXPECT_EQ(line.text.find(c.expected), std::string::npos) << line.text;
    }
  }
}

TEST_F(AppDelegateTest, CoreAlertsFromAWorkerBecomeOneDismissablePanelEach) {
  AppDelegate delegate;
  ASSERT_TRUE(delegate.didFinishLaunching(platform::Application::shared(), {}));
  drain();
  std::thread worker([] {
    vl::detail::reportAlert("Not Enough Memory", "There is not enough memory to complete this operation.");
    vl::detail::reportAlert("Error", "Second");
  });
  worker.join();
  drain();
  const std::vector<QWidget*> panels = delegate.mainWindow().legacyAlerts();
  ASSERT_EQ(panels.size(), 2u);
  const std::pair<QString, QString> expected[] = {
      {"Not Enough Memory", "There is not enough memory to complete this operation."}, {"Error", "Second"}};
  for (std::size_t i = 0; i < panels.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(panels[i]->findChild<QLabel*>("title")->text(), expected[i].first);
    EXPECT_EQ(panels[i]->findChild<QLabel*>("message")->text(), expected[i].second);
    const auto buttons = panels[i]->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "Dismiss");
  }
}

TEST_F(AppDelegateTest, BuildsTheWindowTreeOnce) {
  AppDelegate delegate;
  ASSERT_TRUE(delegate.didFinishLaunching(platform::Application::shared(), platform::LaunchOptions{}));
  drain();
  ui::Window& window = delegate.mainWindow();
  EXPECT_EQ(&delegate.mainWindow(), &window);
  EXPECT_TRUE(window.isVisible());
  // 1024 x 768 where that fits; on the offscreen platform's smaller screen, within the screen.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize room = screen.size() - ui::kWindowDecorationAllowance;
  if (room.width() >= 1024 && room.height() >= 768) {
    EXPECT_EQ(window.size(), QSize(1024, 768));
  } else {
    EXPECT_TRUE(screen.contains(window.geometry()));
  }
  EXPECT_EQ(window.windowTitle(), "Velto");
  ui::NavigationController& navigation = delegate.projectsNavigationController();
  EXPECT_EQ(window.rootViewController(), &navigation);
  EXPECT_FALSE(navigation.isToolbarHidden());
  EXPECT_EQ(navigation.barStyle(), ui::BarStyle::black);
  const auto browser = delegate.documentsViewController();
  EXPECT_EQ(delegate.documentsViewController(), browser);
  ASSERT_EQ(navigation.viewControllers().size(), 1u);
  EXPECT_EQ(navigation.viewControllers()[0], browser);
  EXPECT_EQ(ui::testing::presented(window), QStringList({"UINavigationController"}));
}

// What a save says (where it wrote) shows as the program's text overlay once it has launched.
TEST_F(AppDelegateTest, BriefMessagesAreTheProgramsTextOverlays) {
  AppDelegate delegate;
  ASSERT_TRUE(delegate.didFinishLaunching(platform::Application::shared(), {}));
  drain();
  QWidget* browser = delegate.documentsViewController()->view();
  ui::showBriefMessage(browser, "Saved", "~/Pictures/Walk.gif");
  kh::ProgressHUD* hud = kh::ProgressHUD::HUDForView(browser);
  ASSERT_NE(hud, nullptr);
  EXPECT_EQ(hud->mode(), kh::ProgressHUD::text);
  EXPECT_EQ(hud->label()->text(), "Saved");
  EXPECT_EQ(hud->detailsLabel()->text(), "~/Pictures/Walk.gif");
}

}  // namespace
}  // namespace velto
