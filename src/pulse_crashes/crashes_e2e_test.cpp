// The crash service end to end, in child processes against the loopback ingestion server: run 1
// starts the telemetry with the crash service, sets a session, leaves three logs unstored and
// crashes for real; run 2 on the same data root picks the report up, answers that the last run
// crashed, re-sends the buffered logs through "CrashesBuffer", each exactly once, and sends the
// report as an "appleError" log of run 1's process and session, after which its file is gone.
// A kill between storing that log and deleting the file loses nothing; a wrapper SDK's saved
// exception travels with the report of its process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "crash_reporter/format/report.h"
#include "crash_reporter/testing/child_runner.h"
#include "crash_reporter/testing/sanitized.h"
#include "platform/testing/build_path.h"
#include "pulse/testing/ingestion_server.h"
#include "pulse/testing/pulse_test_support.h"
#include "pulse/util/json.h"

namespace tlm {
namespace {

namespace fs = std::filesystem;

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The value a child printed as "<key>=<value>" on a line of its own; empty when none.
std::string printed(const crash::testing::ChildResult& run, const std::string& key) {
  const auto at = run.out.find(key + "=");
  if (at == std::string::npos || (at > 0 && run.out[at - 1] != '\n')) return {};
  const auto begin = at + key.size() + 1;
  return run.out.substr(begin, run.out.find('\n', begin) - begin);
}

struct LeftFiles {
  std::string pendingReport;  // the reporter's "live_report.crash"; empty when none
  std::map<std::string, std::string> stored;  // "crashes/<name>" -> bytes
  std::size_t bufferFiles = 0;
  std::size_t nonEmptyBufferFiles = 0;
};

LeftFiles classify(const crash::testing::ChildResult& run) {
  LeftFiles left;
  for (const auto& [path, bytes] : run.files) {
    if (endsWith(path, "/live_report.crash")) left.pendingReport = bytes;
    if (path.find("/crashes/") != std::string::npos) left.stored[path] = bytes;
    if (endsWith(path, ".mscrasheslogbuffer")) {
      ++left.bufferFiles;
      left.nonEmptyBufferFiles += bytes.empty() ? 0 : 1;
    }
  }
  return left;
}

class CrashesEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef CRASH_TESTING_SANITIZED
    GTEST_SKIP() << "the children install their own signal handlers and C++ throw entry";
#endif
    root_ = fs::temp_directory_path() / ("crashes-e2e-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    ::setenv("VELTO_PULSE_APP_SECRET", testing::kTestAppSecret, 1);
    ::setenv("VELTO_PULSE_LOG_URL", server_.url("").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VELTO_PULSE_APP_SECRET");
    ::unsetenv("VELTO_PULSE_LOG_URL");
    fs::remove_all(root_);
  }
  crash::testing::ChildResult run(const std::vector<std::string>& args) {
    return crash::testing::runChild(PULSE_CRASHES_CHILD_PATH, args, crash::testing::kChildTimeLimit, root_);
  }
  std::vector<Json> receivedLogsOfType(const std::string& type) const {
    std::vector<Json> logs;
    for (const auto& request : server_.requests()) {
      if (request.path != "/logs") continue;
      const auto body = Json::parse(request.body, nullptr, false);
      if (body.is_discarded()) continue;
      for (const auto& log : body["logs"]) {
        if (log.value("type", "") == type) logs.push_back(log);
      }
    }
    return logs;
  }
  // "seq" of every received "e2e" log, with how often it arrived.
  std::map<std::string, int> receivedTags() const {
    std::map<std::string, int> tags;
    for (const auto& request : server_.requests()) {
      if (request.path != "/logs") continue;
      const auto body = Json::parse(request.body, nullptr, false);
      if (body.is_discarded()) continue;
      for (const auto& log : body["logs"]) {
        if (log.value("type", "") == "e2e") ++tags[log["properties"].value("seq", "")];
      }
    }
    return tags;
  }

  testing::IngestionServer server_;
  fs::path root_;
};

TEST_F(CrashesEndToEndTest, ACrashLeavesTheReportAndTheBufferTheNextStartResendsEachLogOnce) {
  struct Row {
    const char* scenario;
    int signal;
    const char* signalName;
    // Run 2's variant: "other-handler" replaces the uncaught-exception handler after the start,
    // which processing warns about.
    const char* relaunchVariant;
  };
  for (const Row& row : {Row{"null", SIGSEGV, "SIGSEGV", ""}, Row{"abort", SIGABRT, "SIGABRT", "other-handler"},
                         Row{"runtime_error", SIGABRT, "SIGABRT", ""}, Row{"testcrash", SIGILL, "SIGILL", ""},
                         Row{"exception", SIGABRT, "SIGABRT", ""}, Row{"mach", SIGSEGV, "SIGSEGV", ""}}) {
    SCOPED_TRACE(row.scenario);
    fs::remove_all(root_);

    const auto crashed = run({"service", "crash", row.scenario});
    SCOPED_TRACE(crashed.describe());
    ASSERT_TRUE(crashed.signaled);
    EXPECT_EQ(crashed.signal, row.signal);
    const auto afterCrash = classify(crashed);
    ASSERT_FALSE(afterCrash.pendingReport.empty());
    const auto report = crash::Report::createWithData(
        reinterpret_cast<const std::uint8_t*>(afterCrash.pendingReport.data()), afterCrash.pendingReport.size());
    ASSERT_TRUE(report.ok());
    if (std::string(row.scenario) == "mach") EXPECT_TRUE((*report)->machExceptionInfo());
    if (std::string(row.scenario) == "exception") {
      ASSERT_TRUE((*report)->exceptionInfo());
      EXPECT_EQ((*report)->exceptionInfo()->exceptionName(), "VeltoTestException");
      EXPECT_EQ((*report)->exceptionInfo()->exceptionReason(), "reported by the app");
    }
    EXPECT_EQ(afterCrash.bufferFiles, 60u);
    EXPECT_EQ(afterCrash.nonEmptyBufferFiles, 3u);

    const int pid = std::atoi(printed(crashed, "pid").c_str());
    const std::string sid = printed(crashed, "sid");
    ASSERT_FALSE(sid.empty());
    const std::size_t errorsBefore = receivedLogsOfType("appleError").size();

    const auto relaunched = run({"service", "relaunch", row.relaunchVariant});
    SCOPED_TRACE(relaunched.describe());
    ASSERT_TRUE(relaunched.exited);
    EXPECT_EQ(relaunched.exitCode, 0);
    EXPECT_NE(relaunched.out.find("crashed=1"), std::string::npos);
    const auto afterRelaunch = classify(relaunched);
    EXPECT_TRUE(afterRelaunch.pendingReport.empty());
    EXPECT_TRUE(afterRelaunch.stored.empty()) << "sent and stored: the report file went";
    const auto errors = receivedLogsOfType("appleError");
    ASSERT_EQ(errors.size(), errorsBefore + 1);
    EXPECT_EQ(errors.back().value("processId", -1), pid);
    EXPECT_EQ(errors.back().value("sid", ""), sid) << "the crashed run's session";
    EXPECT_EQ(errors.back().value("osExceptionType", ""), row.signalName);
    EXPECT_EQ(errors.back().value("fatal", false), true);
    const bool warned = relaunched.err.find("Another exception handler was added. If this invokes any kind of exit() "
                                            "after processing the exception") != std::string::npos;
    EXPECT_EQ(warned, std::string(row.relaunchVariant) == "other-handler")
        << "warned only when someone else's handler took the slot";
    EXPECT_EQ(relaunched.err.find("ERROR"), std::string::npos) << "nothing is wrong at the launch after a crash";
    EXPECT_EQ(afterRelaunch.bufferFiles, 60u);
    EXPECT_EQ(afterRelaunch.nonEmptyBufferFiles, 0u);
    const auto tags = receivedTags();
    for (int i = 0; i < 3; ++i) {
      const auto tag = std::string(row.scenario) + "-" + std::to_string(i);
      EXPECT_EQ(tags.count(tag) ? tags.at(tag) : 0, 1) << tag;
    }
  }
}

// A kill after the crash error log is stored but before the service deletes the report file: the
// file survives, so the next run sends the report (the stored log and the report's second
// processing carry one id: at least once, never lost), and a run after that sends nothing more.
TEST_F(CrashesEndToEndTest, AKillBetweenStoringTheCrashLogAndDeletingItsFileLosesNothing) {
  const auto crashed = run({"service", "crash", "abort"});
  SCOPED_TRACE(crashed.describe());
  ASSERT_TRUE(crashed.signaled);
  const int pid = std::atoi(printed(crashed, "pid").c_str());

  const auto killed = run({"service", "relaunch", "kill-after-store"});
  SCOPED_TRACE(killed.describe());
  ASSERT_TRUE(killed.signaled);
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_NE(killed.out.find("killed after the store"), std::string::npos);
  EXPECT_EQ(classify(killed).stored.size(), 1u) << "the report file outlived the kill";
  EXPECT_TRUE(receivedLogsOfType("appleError").empty());

  const auto relaunched = run({"service", "relaunch"});
  SCOPED_TRACE(relaunched.describe());
  ASSERT_TRUE(relaunched.exited);
  EXPECT_EQ(relaunched.exitCode, 0);
  const auto errors = receivedLogsOfType("appleError");
  ASSERT_FALSE(errors.empty());
  EXPECT_LE(errors.size(), 2u);
  for (const auto& error : errors) {
    EXPECT_EQ(error.value("id", ""), errors.front().value("id", ""));
    EXPECT_EQ(error.value("processId", -1), pid);
  }
  EXPECT_TRUE(classify(relaunched).stored.empty());

  const auto third = run({"service", "relaunch"});
  SCOPED_TRACE(third.describe());
  EXPECT_EQ(third.exitCode, 0);
  EXPECT_EQ(receivedLogsOfType("appleError").size(), errors.size());
}

// A wrapper SDK saves its exception with a live report of its own process and exits; the next
// run sends the report with the wrapper's model as "exception", then the saved exception goes.
TEST_F(CrashesEndToEndTest, AWrapperExceptionTravelsWithTheReportOfItsProcess) {
  auto wrapperFiles = [](const crash::testing::ChildResult& result) {
    std::size_t count = 0;
    for (const auto& [path, bytes] : result.files) count += path.find("/crasheswrapperexceptions/") != std::string::npos;
    return count;
  };
  const auto saved = run({"service", "wrapper"});
  SCOPED_TRACE(saved.describe());
  ASSERT_TRUE(saved.exited);
  EXPECT_EQ(saved.exitCode, 0);
  EXPECT_FALSE(classify(saved).pendingReport.empty());
  EXPECT_EQ(wrapperFiles(saved), 1u);
  const int pid = std::atoi(printed(saved, "pid").c_str());

  const auto relaunched = run({"service", "relaunch"});
  SCOPED_TRACE(relaunched.describe());
  ASSERT_TRUE(relaunched.exited);
  EXPECT_EQ(relaunched.exitCode, 0);
  const auto errors = receivedLogsOfType("appleError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].value("processId", -1), pid);
  ASSERT_TRUE(errors[0].contains("exception"));
  EXPECT_EQ(errors[0]["exception"].value("type", ""), "WrapperError");
  EXPECT_EQ(errors[0]["exception"].value("message", ""), "raised by the wrapper");
  EXPECT_EQ(errors[0]["exception"].value("wrapperSdkName", ""), "velto.wrapper");
  EXPECT_EQ(wrapperFiles(relaunched), 0u);
  EXPECT_TRUE(classify(relaunched).stored.empty());
}

TEST_F(CrashesEndToEndTest, UncaughtExceptionSlotCheckAndASecondEnablingInstallNothingMore) {
  struct Row {
    const char* variant;
    const char* slot;
    const char* message;
  };
  for (const Row& row : {Row{"default", "reporter", "Exception handler successfully initialized."},
                         Row{"wrapper-kept", "other",
                             "Exception handler successfully initialized but it has not been registered due to the "
                             "wrapper SDK."},
                         Row{"wrapper-none", "none",
                             "Exception handler could not be set. Make sure there is no other exception handler set "
                             "up!"}}) {
    SCOPED_TRACE(row.variant);
    fs::remove_all(root_);
    const auto result = run({"service", "setup", row.variant});
    SCOPED_TRACE(result.describe());
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.out.find("cxx handlers=1\n"), std::string::npos);
    EXPECT_NE(result.out.find(std::string("slot=") + row.slot), std::string::npos);
    EXPECT_NE(result.err.find(row.message), std::string::npos);
    EXPECT_NE(result.err.find("Already configured CrashReporter."), std::string::npos);
  }
}

TEST_F(CrashesEndToEndTest, AStoreBuildOnlyWarnsAtATestCrash) {
  const auto result = run({"service", "crash", "store"});
  SCOPED_TRACE(result.describe());
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("test crash ignored"), std::string::npos);
  EXPECT_NE(result.err.find("GenerateTestCrash was just called in an App Store environment. The call will be ignored."),
            std::string::npos);
  EXPECT_TRUE(classify(result).pendingReport.empty());
}

}  // namespace
}  // namespace tlm
