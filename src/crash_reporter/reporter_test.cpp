#include "crash_reporter/reporter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "crash_reporter/format/report.h"
#include "crash_reporter/testing/child_runner.h"
#include "platform/container.h"
#include "platform/log.h"

namespace {

constexpr const char* kReportKey = "base/com.velto.crashreporter/com.example_app/live_report.crash";

std::shared_ptr<const crash::Report> decode(const std::string& bytes) {
  auto report = crash::Report::createWithData(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.error().description);
  return report.ok() ? *report : nullptr;
}

std::shared_ptr<const crash::ReportThreadInfo> crashedThread(const crash::Report& report) {
  for (const auto& thread : report.threads()) {
    if (thread->crashed()) return thread;
  }
  return nullptr;
}

std::filesystem::path scratch(const std::string& name) {
  auto path = std::filesystem::temp_directory_path() / ("velto_reporter_" + name + std::to_string(::getpid()));
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace

TEST(Reporter, EachSignalInBsdModeWritesADecodableReportAndDiesByIt) {
  const struct {
    const char* kind;
    int signal;
    const char* name;
    const char* code;
  } cases[] = {
      {"abort", SIGABRT, "SIGABRT", "#0"},       {"bus", SIGBUS, "SIGBUS", "BUS_ADRERR"},
      {"divide", SIGFPE, "SIGFPE", "FPE_INTDIV"}, {"trap", SIGILL, "SIGILL", "ILL_ILLOPN"},
      {"null", SIGSEGV, "SIGSEGV", "SEGV_MAPERR"}, {"int3", SIGTRAP, "SIGTRAP", "TRAP_BRKPT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", std::string("bsd:") + c.kind});
    SCOPED_TRACE(child.describe());
    ASSERT_FALSE(child.timedOut);
    EXPECT_TRUE(child.signaled);
    EXPECT_EQ(child.signal, c.signal);
    ASSERT_EQ(child.files.count(kReportKey), 1u);
    const auto report = decode(child.files.at(kReportKey));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->signalInfo()->name(), c.name);
    EXPECT_EQ(report->signalInfo()->code(), c.code);
    EXPECT_FALSE(report->machExceptionInfo());
    const auto crashed = crashedThread(*report);
    ASSERT_TRUE(crashed);
    EXPECT_EQ(crashed->registers().size(), 21u);
    EXPECT_FALSE(crashed->stackFrames().empty());
    EXPECT_EQ(child.files.count("marker"), 1u) << "the callback runs after a successful write";
  }
}

TEST(Reporter, ReportAndFolderModes) {
  // The child runner's home goes with the run, so this child gets a home of its own.
  const auto home = scratch("modes");
  const std::string program = std::string(CRASH_CHILD_PATH);
  const std::string command = "VELTO_HOME=" + home.string() + " " + program + " reporter bsd:null >/dev/null 2>&1";
  EXPECT_NE(std::system(command.c_str()), 0);
  const auto folder = home / "base" / "com.velto.crashreporter" / "com.example_app";
  struct stat info {};
  ASSERT_EQ(::stat((folder / "live_report.crash").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((folder / "queued_reports").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  std::filesystem::remove_all(home);
}

TEST(Reporter, UnopenableReportPathWritesNothingAndStillDies) {
  const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "bsd:blocked"});
  SCOPED_TRACE(child.describe());
  EXPECT_TRUE(child.signaled);
  EXPECT_EQ(child.signal, SIGSEGV);
  EXPECT_EQ(child.files.count("marker"), 0u);
  EXPECT_EQ(child.files.count(kReportKey), 0u);
}

TEST(Reporter, MachModeReportsEachFaultFromTheServerThread) {
  const struct {
    const char* kind;
    int signal;
    std::uint64_t type;
    const char* name;
    const char* code;
  } cases[] = {
      {"null", SIGSEGV, 1, "SIGSEGV", "SEGV_MAPERR"}, {"readonly", SIGSEGV, 1, "SIGBUS", "BUS_ADRERR"},
      {"bus", SIGBUS, 1, "SIGBUS", "BUS_ADRERR"},     {"trap", SIGILL, 2, "SIGILL", nullptr},
      {"divide", SIGFPE, 3, "SIGFPE", nullptr},      {"int3", SIGTRAP, 6, "SIGTRAP", nullptr},
      {"abort", SIGABRT, 0, "SIGABRT", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", std::string("mach:") + c.kind});
    SCOPED_TRACE(child.describe());
    ASSERT_FALSE(child.timedOut);
    EXPECT_TRUE(child.signaled);
    EXPECT_EQ(child.signal, c.signal);
    ASSERT_EQ(child.files.count(kReportKey), 1u);
    const auto report = decode(child.files.at(kReportKey));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->signalInfo()->name(), c.name);
    if (c.code != nullptr) {
      EXPECT_EQ(report->signalInfo()->code(), c.code);
    }
    if (c.type == 0) {
      EXPECT_FALSE(report->machExceptionInfo()) << "abort stays with the signal path";
    } else {
      ASSERT_TRUE(report->machExceptionInfo());
      EXPECT_EQ(report->machExceptionInfo()->type(), c.type);
      EXPECT_EQ(report->machExceptionInfo()->codes().size(), 2u);
      EXPECT_GE(report->threads().size(), 2u) << "the faulting thread and the server thread";
    }
    ASSERT_TRUE(crashedThread(*report));
    EXPECT_EQ(child.files.count("marker"), 1u);
  }
}

TEST(Reporter, UncaughtExceptionIsRecordedAndAborts) {
  const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "bsd:uncaught"});
  SCOPED_TRACE(child.describe());
  EXPECT_TRUE(child.signaled);
  EXPECT_EQ(child.signal, SIGABRT);
  ASSERT_EQ(child.files.count(kReportKey), 1u);
  const auto report = decode(child.files.at(kReportKey));
  ASSERT_TRUE(report);
  ASSERT_TRUE(report->hasExceptionInfo());
  EXPECT_EQ(report->exceptionInfo()->exceptionName(), "TestException");
  EXPECT_EQ(report->exceptionInfo()->exceptionReason(), "a reason");
  ASSERT_TRUE(report->exceptionInfo()->stackFrames());
  EXPECT_EQ(report->exceptionInfo()->stackFrames()->size(), 3u);
  EXPECT_EQ(report->signalInfo()->name(), "SIGABRT");
}

TEST(Reporter, EnableRules) {
  const struct {
    const char* argument;
    std::vector<std::string> lines;
    int signal;
  } cases[] = {
      {"twice",
       {"first -1 ok", "same 3 A CrashReporter instance has already been enabled",
        "other 3 A CrashReporter instance has already been enabled"},
       0},
      {"retry", {"retry 3 A CrashReporter instance has already been enabled"}, 0},
      {"callbacks-after", {"enable -1 ok"}, SIGABRT},
      {"callbacks-version", {}, SIGABRT},
      {"no-uncaught", {"enable -1 ok", "slot empty"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"enable", c.argument});
    SCOPED_TRACE(child.describe());
    for (const auto& line : c.lines) EXPECT_NE(child.out.find(line + "\n"), std::string::npos) << line;
    if (c.signal != 0) {
      EXPECT_TRUE(child.signaled);
      EXPECT_EQ(child.signal, c.signal);
    }
  }
  const auto after = crash::testing::runChild(CRASH_CHILD_PATH, {"enable", "callbacks-after"});
  EXPECT_NE(after.err.find("CrashReporterException: The crash reporter has already been enabled"), std::string::npos);
  const auto other = crash::testing::runChild(CRASH_CHILD_PATH, {"enable", "callbacks-other"});
  EXPECT_EQ(other.files.count("marker"), 1u) << "the last callbacks set win, whichever instance set them";
}

TEST(Reporter, ConcurrentFaultsGiveOneReportWithoutHanging) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "crash scenarios run in the plain build only: the thread sanitizer takes the two "
                  "deliberate faulting writes for a data race and ends the child first";
#endif
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE(run);
    const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "bsd:concurrent"});
    SCOPED_TRACE(child.describe());
    ASSERT_FALSE(child.timedOut);
    ASSERT_TRUE(child.signaled);
    EXPECT_EQ(child.signal, SIGSEGV);
    ASSERT_EQ(child.files.count(kReportKey), 1u);
    const auto report = decode(child.files.at(kReportKey));
    ASSERT_TRUE(report);
    int crashed = 0;
    for (const auto& thread : report->threads()) crashed += thread->crashed() ? 1 : 0;
    EXPECT_EQ(crashed, 1);
  }
}

TEST(Reporter, PathsAndValuesTouchNoDisk) {
  const auto base = scratch("paths") / "not-yet";
  auto config = std::make_shared<crash::ReporterConfig>(base);
  auto reporter = crash::Reporter::createWithApplicationIdentifier("com.example/app", "3", std::nullopt, config);
  EXPECT_EQ(reporter->crashReportDirectory(), base / "com.velto.crashreporter" / "com.example_app");
  EXPECT_EQ(reporter->crashReportPath(), reporter->crashReportDirectory() / "live_report.crash");
  EXPECT_EQ(reporter->queuedCrashReportDirectory(), reporter->crashReportDirectory() / "queued_reports");
  EXPECT_FALSE(std::filesystem::exists(base));
  EXPECT_EQ(crash::Reporter::mapToAsyncSymbolicationStrategy(0xFF), 3u);

  platform::log::Capture capture;
  platform::Bundle::Config bare;
  auto anonymous = crash::Reporter::createWithBundle(platform::Bundle(bare), config);
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->applicationIdentifier(), program_invocation_short_name);
  EXPECT_EQ(anonymous->applicationVersion(), "");
  EXPECT_TRUE(capture.contains(std::string("[CrashReporter] Warning -- bundle identifier, using process name ") +
                               program_invocation_short_name));
  EXPECT_TRUE(capture.contains("[CrashReporter] Warning -- bundle version unavailable"));
  EXPECT_FALSE(std::filesystem::exists(base));
  std::filesystem::remove_all(base.parent_path());
}

TEST(Reporter, PendingReportHasLoadAndPurge) {
  const auto base = scratch("pending");
  auto reporter = crash::Reporter::createWithApplicationIdentifier(
      "app", "1", std::nullopt, std::make_shared<crash::ReporterConfig>(base));
  EXPECT_FALSE(reporter->hasPendingCrashReport());
  EXPECT_FALSE(reporter->loadPendingCrashReportData().ok());
  EXPECT_FALSE(reporter->purgePendingCrashReport().ok());
  std::filesystem::create_directories(reporter->crashReportDirectory());
  std::ofstream(reporter->crashReportPath()) << "bytes";
  EXPECT_TRUE(reporter->hasPendingCrashReport());
  auto data = reporter->loadPendingCrashReportData();
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(std::string(data->begin(), data->end()), "bytes");
  EXPECT_TRUE(reporter->purgePendingCrashReport().ok());
  EXPECT_FALSE(reporter->hasPendingCrashReport());
  std::filesystem::remove_all(base);
}

TEST(Reporter, LiveReportOfTheCallingAndAnotherThread) {
  auto reporter = crash::Reporter::createWithApplicationIdentifier(
      "app", "1", std::nullopt, std::make_shared<crash::ReporterConfig>(scratch("live")));
  reporter->setCustomData(platform::Data{1, 2, 3});
  auto own = reporter->generateLiveReport();
  ASSERT_TRUE(own.ok());
  auto report = crash::Report::createWithData(*own);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ((*report)->signalInfo()->name(), "SIGTRAP");
  EXPECT_EQ((*report)->signalInfo()->code(), "TRAP_TRACE");
  EXPECT_NE((*report)->signalInfo()->address(), 0u);
  ASSERT_TRUE(crashedThread(**report));

  std::atomic<bool> stop{false};
  std::atomic<crash::os::thread_t> tid{0};
  std::thread other([&] {
    tid.store(static_cast<crash::os::thread_t>(::syscall(SYS_gettid)));
    while (!stop.load()) std::this_thread::yield();
  });
  while (tid.load() == 0) std::this_thread::yield();
  auto theirs = reporter->generateLiveReport(tid.load());
  stop.store(true);
  other.join();
  ASSERT_TRUE(theirs.ok());
  auto otherReport = crash::Report::createWithData(*theirs);
  ASSERT_TRUE(otherReport.ok());
  ASSERT_TRUE(crashedThread(**otherReport));
  EXPECT_LT((*otherReport)->threads().size(), (*report)->threads().size() + 1);
  // The temporary files are gone.
  for (const auto& entry : std::filesystem::directory_iterator(platform::Container::tmp()))
    EXPECT_EQ(entry.path().filename().string().rfind("live_crash_report.", 0), std::string::npos);
}
