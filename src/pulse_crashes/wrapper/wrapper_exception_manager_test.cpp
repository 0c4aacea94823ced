// The wrapper-exception store, the live report a wrapper saves, the setup-delegate helper and
// the application forwarder's switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "crash_reporter/format/report.h"
#include "crash_reporter/reporter.h"
#include "crash_reporter/testing/report_fixtures.h"
#include "platform/bundle.h"
#include "platform/testing/build_path.h"
#include "pulse/util/utility.h"
#include "pulse_crashes/crashes_util.h"
#include "pulse_crashes/error_log_formatter.h"
#include "pulse_crashes/model/crash_test_support.h"
#include "pulse_crashes/testing/crashes_fixture.h"
#include "pulse_crashes/wrapper/wrapper_exception_manager.h"

namespace tlm {
namespace {

using Manager = WrapperExceptionManager;

// Builds a wrapper exception with a fixed type, message, single frame and wrapper SDK name. The
// process id is what correlation compares against a report's. withInner decides whether
// innerExceptions is an empty list or absent altogether, and JsonAndArchive checks both forms.
std::shared_ptr<WrapperException> wrapperException(std::uint64_t pid, bool withInner = true) {
  auto model = std::make_shared<WrapperExceptionModel>();
  model->type = "System.Exception";
  model->message = "managed";
  model->frames = StackFrames{testing::frameAt(0)};
  model->wrapperSdkName = "wrapper.sdk";
  if (withInner) model->innerExceptions = std::vector<std::shared_ptr<const ExceptionModel>>{};
  auto exception = std::make_shared<WrapperException>();
  exception->modelException = model;
  exception->exceptionData = platform::Data{1, 2, 3};
  exception->processId = pid;
  return exception;
}

// Only the incident identifier and the process id matter to correlation; the other fields are
// fixed or empty.
std::shared_ptr<const ErrorReport> reportFor(const std::string& id, std::uint64_t pid) {
  return std::make_shared<ErrorReport>(id, "key", "SIGABRT", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "???",
                                       "???", std::nullopt, std::nullopt, std::nullopt, nullptr, pid);
}

class WrapperExceptionManagerTest : public testing::CrashesFixture {
 protected:
  // Where a wrapper exception with that base name lives: the wrapper-exceptions folder under the
  // pulse directory. Tests use it to check the files directly rather than through the manager.
  std::filesystem::path fileFor(const std::string& name) {
    return Utility::pulseDirectoryURL() / CrashesUtil::wrapperExceptionsDir() / name;
  }
};

// Covers two forms. In the JSON dictionary an empty inner list serializes as [] and a missing one
// leaves the key out. The keyed archive's round trip must restore the derived
// WrapperExceptionModel type, not just equal fields.
TEST_F(WrapperExceptionManagerTest, JsonAndArchive) {
  auto exception = wrapperException(7);
  auto json = nlohmann::json::parse(dumpJson(exception->serializeToDictionary()));
  EXPECT_EQ(json["modelException"]["innerExceptions"], nlohmann::json::array());
  EXPECT_EQ(json["modelException"]["wrapperSdkName"], "wrapper.sdk");
  EXPECT_EQ(json["processId"], 7);
  // With withInner false the key must be absent, not null or an empty array.
  EXPECT_FALSE(nlohmann::json::parse(dumpJson(wrapperException(7, false)->modelException->serializeToDictionary()))
                   .contains("innerExceptions"));
  // dynamic_pointer_cast yields null if unarchiving produces another type, and ASSERT_TRUE stops
  // there before isEqual dereferences it.
  auto restored = std::dynamic_pointer_cast<WrapperException>(Utility::unarchiveKeyedData(Utility::archiveKeyedData(exception)));
  ASSERT_TRUE(restored);
  EXPECT_TRUE(restored->isEqual(*exception));
  EXPECT_TRUE(std::dynamic_pointer_cast<const WrapperExceptionModel>(restored->modelException));
}

TEST_F(WrapperExceptionManagerTest, CorrelationTiesTheLastExceptionToItsProcessReport) {
  // Nothing saved, the normal case after a crash: nothing changes, nothing is said.
  Manager::correlateLastSavedWrapperExceptionToReport({reportFor("A", 7)});
  EXPECT_FALSE(std::filesystem::exists(fileFor("A")));
  // Nor does a report's lookup by its incident identifier, which every report gets.
  EXPECT_EQ(Manager::loadWrapperExceptionWithUUIDString("A"), nullptr);
  // Both quiet paths must leave the log empty; this check comes before the base-name lookup, which
  // does log.
  EXPECT_TRUE(loggedLines().empty());
  // Asked for by name, a missing file is an error.
  EXPECT_EQ(Manager::loadWrapperExceptionWithBaseFilename("A"), nullptr);
  // Exactly one, which also shows that the lookup by identifier above logged nothing of its own.
  EXPECT_EQ(countLogged(LogLevel::Error, "Exception data report doesn't exist on disk. File name: A"), 1u);

  // Saved by another process: deleted, not cached.
  Manager::saveWrapperException(wrapperException(9));
  EXPECT_TRUE(std::filesystem::exists(fileFor("last_saved_wrapper_exception")));
  // The last saved exception is from process 9 and the only report is from process 7. With no
  // match, the file is removed and nothing is stored under A.
  Manager::correlateLastSavedWrapperExceptionToReport({reportFor("A", 7)});
  EXPECT_FALSE(std::filesystem::exists(fileFor("last_saved_wrapper_exception")));
  EXPECT_FALSE(std::filesystem::exists(fileFor("A")));

  // Saved by the crashed process: cached and saved under the incident identifier.
  auto exception = wrapperException(7);
  Manager::saveWrapperException(exception);
  // Only A shares process 7, so the exception goes to A even though B is listed first.
  Manager::correlateLastSavedWrapperExceptionToReport({reportFor("B", 8), reportFor("A", 7)});
  EXPECT_TRUE(std::filesystem::exists(fileFor("A")));
  EXPECT_FALSE(std::filesystem::exists(fileFor("last_saved_wrapper_exception")));
  // Deleting the file keeps the cache entry, so the lookup below still returns the exception from
  // memory.
  Manager::deleteWrapperExceptionWithUUIDString("A");
  EXPECT_FALSE(std::filesystem::exists(fileFor("A")));
  auto cached = Manager::loadWrapperExceptionWithUUIDString("A");
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->isEqual(*exception));
}

// Two bytes that do not unarchive. The load returns null, logs the file name and removes the file.
TEST_F(WrapperExceptionManagerTest, AnUnreadableFileIsLoggedAndDeleted) {
  Utility::createFileAtPathComponent(CrashesUtil::wrapperExceptionsDir() + "/C", platform::Data{'x', 'y'}, true, true);
  EXPECT_FALSE(Manager::loadWrapperExceptionWithBaseFilename("C"));
  EXPECT_TRUE(logged(LogLevel::Error, "Could not read exception data stored on disk with file name C"));
  EXPECT_FALSE(std::filesystem::exists(fileFor("C")));
  // deleteAllWrapperExceptions removes files saved under any name, not only the last-saved one.
  Manager::saveWrapperException(wrapperException(1), "D");
  Manager::deleteAllWrapperExceptions();
  EXPECT_FALSE(std::filesystem::exists(fileFor("D")));
}

TEST_F(WrapperExceptionManagerTest, TheFormatterAttachesTheCachedModel) {
  auto exception = wrapperException(7);
  // The formatter must find this model while building the log from the report, since the log's
  // exception is required to equal it.
  Manager::saveWrapperException(exception, "01234567-89AB-CDEF-FEDC-BA9876543210");
  std::ifstream in(std::string(PULSE_CRASHES_TESTDATA_DIR) + "/formatter_base.txtpb");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Replaces the 7-character THREADS marker with one crashed thread holding a single frame, and
  // removes the 9-character EXCEPTION marker entirely.
  text.replace(text.find("THREADS"), 7, "threads { thread_number: 0 crashed: true frames { pc: 0x401234 } }");
  text.replace(text.find("EXCEPTION"), 9, "");
  const auto bytes = crash::testing::encodeReportText(text);
  auto report = crash::Report::createWithData(bytes);
  // On failure the decoder's error description is printed with the assertion.
  ASSERT_TRUE(report.ok()) << report.error().description;
  auto log = ErrorLogFormatter::errorLogFromCrashReport(**report);
  ASSERT_TRUE(log->exception);
  EXPECT_TRUE(log->exception->isEqual(*exception->modelException));
}

TEST_F(WrapperExceptionManagerTest, SavingAReportNeedsAReporterAndItsFolder) {
  // Without a reporter, nothing is written, not even the wrapper exception file, as the check two
  // lines down shows.
  Manager::saveWrapperExceptionAndCrashReport(wrapperException(1));
  EXPECT_TRUE(logged(LogLevel::Error, "Failed to save the crash report. CrashReporter wasn't initialized."));
  EXPECT_FALSE(std::filesystem::exists(fileFor("last_saved_wrapper_exception")));

  auto config = std::make_shared<crash::ReporterConfig>(dataRoot() / "reports");
  // The reporter's configuration points under the fixture's data root, and crashReportPath is
  // where the live report lands.
  auto reporter = crash::Reporter::createWithApplicationIdentifier("com.velto.editor", "1", std::nullopt, config);
  ASSERT_TRUE(reporter);
  Manager::setCrashReporter(reporter);
  Manager::saveWrapperExceptionAndCrashReport(wrapperException(1));
  EXPECT_TRUE(std::filesystem::exists(fileFor("last_saved_wrapper_exception")));
  std::ifstream in(reporter->crashReportPath(), std::ios::binary);
  const platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(crash::Report::createWithData(bytes).ok());
  // The success message is logged at error level, and that is the level logged() is asked to
  // match.
  EXPECT_TRUE(logged(LogLevel::Error, "Crash report was saved successfully at path " + reporter->crashReportPath().string()));

  // A regular file where the report folder should be.
  std::filesystem::remove_all(reporter->crashReportPath().parent_path());
  // A regular file where the report folder belongs makes directory creation fail. The wrapper
  // exception file is removed first so the final check proves it is saved again despite that
  // failure.
  std::ofstream(reporter->crashReportPath().parent_path()) << "x";
  std::filesystem::remove(fileFor("last_saved_wrapper_exception"));
  Manager::saveWrapperExceptionAndCrashReport(wrapperException(1));
  EXPECT_TRUE(logged(LogLevel::Error, "Couldn't create a directory at path " + reporter->crashReportPath().parent_path().string()));
  EXPECT_TRUE(std::filesystem::exists(fileFor("last_saved_wrapper_exception")));
}

// Overrides nothing, so every hook keeps its default, such as shouldEnableUncaughtExceptionHandler
// returning true.
class Delegate : public CrashHandlerSetupDelegate {};

TEST_F(WrapperExceptionManagerTest, HelperHoldsTheDelegateWeakly) {
  EXPECT_EQ(WrapperCrashesHelper::sharedInstance(), WrapperCrashesHelper::sharedInstance());
  auto delegate = std::make_shared<Delegate>();
  EXPECT_TRUE(delegate->shouldEnableUncaughtExceptionHandler());
  WrapperCrashesHelper::setCrashHandlerSetupDelegate(delegate);
  EXPECT_EQ(WrapperCrashesHelper::crashHandlerSetupDelegate(), delegate);
  EXPECT_EQ(WrapperCrashesHelper::getCrashHandlerSetupDelegate(), delegate);
  // The helper holds the delegate only weakly, so releasing the test's last strong reference
  // leaves it empty.
  delegate.reset();
  EXPECT_FALSE(WrapperCrashesHelper::crashHandlerSetupDelegate());
}

TEST_F(WrapperExceptionManagerTest, ForwarderOnlyLogsItsSwitch) {
  const std::string enabled = "Application forwarder for info.plist key 'PulseApplicationForwarderEnabled' enabled. It may use swizzling.";
  const std::string disabled = "Application forwarder for info.plist key 'PulseApplicationForwarderEnabled' disabled. It won't use swizzling.";
  auto config = platform::Bundle::builtInConfig();
  // With the key removed, the switch counts as enabled.
  config.info.remove(ApplicationForwarder::kEnabledKey);
  auto previous = platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(config));
  ApplicationForwarder::registerForwarding();
  EXPECT_TRUE(logged(LogLevel::Debug, enabled));
  clearLogged();
  config.info.set(ApplicationForwarder::kEnabledKey, false);
  platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(config));
  ApplicationForwarder::registerForwarding();
  EXPECT_TRUE(logged(LogLevel::Debug, disabled));
  // The log was cleared before, so the enabled message must not show up for the false value.
  EXPECT_FALSE(logged(LogLevel::Debug, enabled));
  // Restores the earlier main bundle for the tests that follow.
  platform::Bundle::setMainForTesting(previous);
}

}  // namespace
}  // namespace tlm
