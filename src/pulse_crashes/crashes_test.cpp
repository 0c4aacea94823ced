// The crash service in process: start order, legacy settings and names, the pickup of the last
// run's report, the stored-report listing, delayed processing, disabling, the buffer through the
// channel pipeline, memory warnings and send notifications. The debugger check answers YES here,
// so nothing is installed in the test process (pending reports are still read).
#include "pulse_crashes/crashes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <thread>

#include "crash_reporter/reporter.h"
#include "crash_reporter/testing/child_runner.h"
#include "crash_reporter/testing/report_fixtures.h"
#include "crash_reporter/testing/tool_output.h"
#include "platform/application.h"
#include "platform/base64.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/memory_pressure_source.h"
#include "platform/testing/build_path.h"
#include "platform/testing/wait.h"
#include "platform/user_defaults.h"
#include "pulse/channel/channel_unit_default.h"
#include "pulse/context/session_context.h"
#include "pulse/context/user_id_context.h"
#include "pulse/model/model_test_support.h"
#include "pulse/testing/pulse_test_support.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse_crashes/buffer/crashes_log_buffer.h"
#include "pulse_crashes/crashes_util.h"
#include "pulse_crashes/error_log_formatter.h"
#include "crash_reporter/format/report.h"
#include "pulse_crashes/cxx/cxx_exception_handler.h"
#include "pulse_crashes/model/crash_test_support.h"
#include "pulse_crashes/testing/crashes_fixture.h"
#include "pulse_crashes/wrapper/wrapper_exception_manager.h"

namespace tlm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the file in binary mode into one string through stream iterators; a file that cannot be
// opened yields an empty range, so the result is an empty string rather than an exception.
std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  // Parent folders are created first, so a test can place files in folders the service has not
  // made yet. An empty `bytes` still leaves an empty file, which is how markers are written.
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the bytes are flushed before
  // the caller checks or reads the file. Binary mode keeps every byte unchanged.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Waits for work another thread does; never for a timer. The bound only guards against a hang.
template <typename Predicate>
bool eventually(Predicate predicate) {
  // The deadline uses the real steady clock, not the test's fake clock that `advance` moves, so it
  // bounds wall time spent polling.
  const auto deadline = std::chrono::steady_clock::now() + platform::testing::kRealTimeLimit;
  while (!predicate()) {
    // Timing out returns false instead of failing here; callers wrap the call in ASSERT_TRUE so a
    // hang is reported at their line.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A real report, written once per test binary by the crash reporter's child (a null write).
const std::string& realReport() {
  // A function-local static, so the child process runs once per test binary however many tests
  // ask; C++ makes this first initialization thread-safe.
  static const std::string bytes = [] {
    const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "bsd:null"});
    const auto found = child.files.find(crash::testing::kChildReportKey);
    // A run that left no report under the expected key gives an empty string. The pickup test
    // asserts non-empty before using it, so a broken child fails there and not in confusing later
    // checks.
    return found == child.files.end() ? std::string() : found->second;
  }();
  return bytes;
}

// Records every send callback as "kind:incident", with the " (off main)" suffix when it ran off
// the main queue. A test comparing against suffix-free strings therefore also proves main-thread
// delivery.
class RecordingDelegate final : public CrashesDelegate {
 public:
  void willSendErrorReport(Crashes&, const std::shared_ptr<const ErrorReport>& report) override {
    // A report without an incident identifier records just "will:", so an expected string built
    // from a real id would not match.
    calls.push_back("will:" + report->incidentIdentifier().value_or("") + onMain());
  }
  void didSucceedSendingErrorReport(Crashes&, const std::shared_ptr<const ErrorReport>& report) override {
    calls.push_back("succeeded:" + report->incidentIdentifier().value_or("") + onMain());
  }
  void didFailSendingErrorReport(Crashes&, const std::shared_ptr<const ErrorReport>& report,
                                 const std::optional<platform::Error>& error) override {
    // The ":error" or ":none" part tells whether the failure came with an error object; the
    // refusal test only checks the prefix, so either form passes.
    calls.push_back("failed:" + report->incidentIdentifier().value_or("") + (error ? ":error" : ":none") + onMain());
  }
  static std::string onMain() { return platform::DispatchQueue::main()->isCurrent() ? "" : " (off main)"; }
  std::vector<std::string> calls;
};

// Adds the crash service's folders, start and relaunch steps and a wait for sent batches on top of
// the entry fixture.
class CrashesServiceTest : public testing::CrashesEntryFixture {
 protected:
  // A wrapper SDK's exception saved for a report, as a crashed run leaves it; returns its file.
  static fs::path saveWrapperException(const std::string& incident) {
    auto wrapper = std::make_shared<WrapperException>();
    // A non-zero process id and an empty model are enough for the manager to write a file; tests
    // only check whether that file exists or is removed.
    wrapper->processId = 5;
    wrapper->modelException = std::make_shared<WrapperExceptionModel>();
    WrapperExceptionManager::saveWrapperException(wrapper, incident);
    // The file is named by the incident under the wrapper-exceptions folder; processing and
    // disabling are expected to delete exactly this path.
    return Utility::pulseDirectoryURL() / CrashesUtil::kWrapperExceptionsDir / incident;
  }
  void TearDown() override {
    // The base teardown runs while the bundle override is still in place, and only then is it
    // cleared. The next test then sees the default main bundle again, after the extension test
    // changed it.
    CrashesEntryFixture::TearDown();
    platform::Bundle::setMainForTesting(nullptr);
  }

  static fs::path crashesFolder() { return Utility::pulseDirectoryURL() / CrashesUtil::kCrashesDir; }
  static fs::path bufferFile(std::size_t i) {
    // One file per slot index; for example, slot 0 is "0.mscrasheslogbuffer" in the buffer
    // directory.
    return Utility::pulseDirectoryURL() / kCrashesLogBufferDirectory / (std::to_string(i) + ".mscrasheslogbuffer");
  }
  // Where the reporter the service creates keeps its pending report.
  static fs::path pendingReportPath() {
    // Builds a throwaway reporter with the current main bundle and default configuration only to
    // ask where it keeps its pending report. The path follows any bundle override the test has
    // set.
    return crash::Reporter::createWithBundle(*platform::Bundle::main(), crash::ReporterConfig::defaultConfiguration())
        ->crashReportPath();
  }
  void start() { startWithServer({Crashes::serviceClass()}); }
  // The next launch in the same data root: the entry point, the service and the buffer's memory
  // go; the stored settings, files and log store stay.
  void relaunch() {
    // Draining first lets every queued log reach the log store before the entry point is torn
    // down, so nothing the previous "launch" enqueued is lost or leaks into the next.
    drain();
    Pulse::resetSharedInstance();
    Crashes::resetSharedInstance();
    crashes_buffer::resetForTesting();
    // The device tracker gets a fresh fake provider, as a new process would build its device info
    // anew.
    DeviceTracker::setSharedProviderForTesting(std::make_shared<testing::FakeDeviceInfoProvider>());
  }
  // Waits until the "Crashes" unit has no batch in flight: whatever it sent has reached the server
  // (which records a request before it answers it) and has been answered.
  static bool crashBatchesAnswered() {
    const auto unit = std::dynamic_pointer_cast<ChannelUnitDefault>(Crashes::sharedInstance()->channelUnit());
    // A unit that is not the default channel unit has no batch list to watch, so the wait is
    // treated as already done.
    if (!unit) return true;
    return eventually([&] {
      bool answered = false;
      // The pending batch ids are read inside a synchronous task on the unit's own logs queue, so
      // the read is ordered with the queue's updates to that list.
      unit->logsDispatchQueue()->sync([&] { answered = unit->pendingBatchIds().empty(); });
      return answered;
    });
  }
  // Returns the index of the first logged line containing `text`, or the line count when none
  // does. Comparing two results thus orders first occurrences, and a missing line counts as after
  // every found one.
  std::size_t linesIndex(std::string_view text) const {
    const auto lines = loggedLines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].text.find(text) != std::string::npos) return i;
    }
    return lines.size();
  }
};

TEST_F(CrashesServiceTest, StartAddsBothUnitsInOrderAndConfiguresTheReporterFirst) {
  start();
  std::vector<std::string> units;
  // Channel units are collected in the group's order, so comparing the positions of the two group
  // ids below checks the order they were added in.
  for (const auto& unit : group()->channels()) units.push_back(unit->configuration()->groupId);
  const auto crashes = std::find(units.begin(), units.end(), "Crashes");
  const auto buffer = std::find(units.begin(), units.end(), "CrashesBuffer");
  ASSERT_NE(crashes, units.end());
  ASSERT_NE(buffer, units.end());
  // Iterator order: "Crashes" must come before "CrashesBuffer" in the group.
  EXPECT_LT(crashes, buffer);
  const auto unit = Crashes::sharedInstance()->channelUnit()->configuration();
  // The crash unit sends each log in its own batch (limit 1), flushes after one second and keeps
  // at most three batches in flight. The processing tests rely on the one-second flush when they
  // advance the clock by a second.
  EXPECT_EQ(unit->priority, 2);
  EXPECT_EQ(unit->flushInterval, 1u);
  EXPECT_EQ(unit->batchSizeLimit, 1u);
  EXPECT_EQ(unit->pendingBatchesLimit, 3u);
  const auto bufferUnit = Crashes::sharedInstance()->bufferChannelUnit()->configuration();
  // The buffer unit may gather up to 50 logs per batch but keeps only one batch in flight.
  EXPECT_EQ(bufferUnit->batchSizeLimit, 50u);
  EXPECT_EQ(bufferUnit->pendingBatchesLimit, 1u);

  EXPECT_TRUE(Crashes::sharedInstance()->crashReporter());
  // The reporter is configured before the service reports itself started.
  EXPECT_LT(linesIndex("EnableUncaughtExceptionHandler is set to YES"), linesIndex("Started crash service."));
  EXPECT_TRUE(logged(LogLevel::Warning, "Detecting crashes is NOT enabled due to running the app with a debugger attached."));
  EXPECT_TRUE(logged(LogLevel::Info, "Crashes service has been enabled but the service cannot detect crashes due to "
                                     "running the application with a debugger attached."));
  EXPECT_TRUE(logged(LogLevel::Verbose, "Started crash service."));
  // Nothing installed with a debugger attached.
  EXPECT_EQ(CrashesUncaughtCXXExceptionHandlerManager::countCXXExceptionHandler(), 0u);
  // The reporter exists but is not enabled, since the debugger check answers yes in this process.
  EXPECT_FALSE(Crashes::sharedInstance()->crashReporter()->enabled());
  EXPECT_FALSE(Crashes::sharedInstance()->isMachExceptionHandlerEnabled());
}

TEST_F(CrashesServiceTest, LegacySettingsMoveOnceAndLegacyNamesDecode) {
  auto& defaults = platform::UserDefaults::standard();
  // The old keys are written to the standard defaults before the service is first constructed, as
  // an earlier install would have left them.
  defaults.set("kTLCrashesIsEnabledKey", platform::plist::Value(false));
  defaults.set("TLAppDidReceiveMemoryWarning", platform::plist::Value(true));
  defaults.set("TLUserConfirmation", platform::plist::Value(true));
  Crashes::sharedInstance();
  // Construction moves each old value to its new key and removes the old key.
  EXPECT_FALSE(defaults.object("kTLCrashesIsEnabledKey"));
  EXPECT_FALSE(defaults.object("TLAppDidReceiveMemoryWarning"));
  EXPECT_FALSE(defaults.object("TLUserConfirmation"));
  EXPECT_FALSE(Crashes::sharedInstance()->isEnabled());
  EXPECT_TRUE(PulseUserDefaults::shared()->boolForKey(Crashes::kMemoryWarningKey, false));
  EXPECT_TRUE(PulseUserDefaults::shared()->boolForKey(Crashes::kUserConfirmationKey, false));
  // Once: a new old-style value written later is not moved by the next construction.
  defaults.set("kTLCrashesIsEnabledKey", platform::plist::Value(true));
  Crashes::resetSharedInstance();
  Crashes::sharedInstance();
  EXPECT_FALSE(Crashes::sharedInstance()->isEnabled());

  // Each legacy class name is archived under that name through the renaming wrapper. Unarchiving
  // must give back an object of the current class, compared by class name.
  for (const auto& [legacy, object] : std::vector<std::pair<std::string, std::shared_ptr<SerializableObject>>>{
           {"TLAppleErrorLog", testing::fullAppleErrorLog(1, 1, 1)},
           {"TLStackFrame", testing::frameAt(1)},
           {"TLBinary", testing::binaryAt(2)},
           {"TLMException", std::make_shared<WrapperExceptionModel>()},
           {"TLException", std::make_shared<WrapperExceptionModel>()}}) {
    const auto archived = Utility::archiveKeyedData(std::make_shared<testing::Renamed>(legacy, object));
    ASSERT_TRUE(archived) << legacy;
    const auto restored = std::dynamic_pointer_cast<SerializableObject>(Utility::unarchiveKeyedData(archived));
    ASSERT_TRUE(restored) << legacy;
    EXPECT_EQ(restored->className(), object->className()) << legacy;
  }
}

TEST_F(CrashesServiceTest, PickupOfThePendingReport) {
  ASSERT_FALSE(realReport().empty());
  // One row per state of the reporter's pending report at start. `pending` is written to the
  // reporter's path; `marker` leaves the analyzer file from an interrupted earlier run;
  // `disabledAtStart` stores NO first; `copied` says whether a copy lands in the crashes folder;
  // `message` is an expected log line or null.
  struct Row {
    const char* name;
    std::string pending;
    bool marker;
    bool disabledAtStart;
    bool copied;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"real report", realReport(), false, false, true, "The application crashed in the last session."},
      {"leftover marker", realReport(), true, false, false, "Error on loading the crash report, it will be purged."},
      {"garbage", "not a crash report", false, false, false, "Couldn't parse crash report: "},
      {"stored NO, then enabled", realReport(), false, true, false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The fixture's teardown and setup run again for each row, so a row starts as a separate test
    // would and does not see the previous row's files or service.
    TearDown();
    SetUp();
    writeFile(pendingReportPath(), row.pending);
    if (row.marker) writeFile(crashesFolder() / Crashes::kAnalyzerFileName, "");
    // Written under the raw stored key before the service starts, so the service comes up
    // disabled.
    if (row.disabledAtStart) PulseUserDefaults::shared()->setObject(platform::plist::Value(false), "CrashesIsEnabled");
    start();
    if (row.disabledAtStart) {
      // While disabled at start, the pending report is left where the reporter wrote it.
      EXPECT_TRUE(fs::exists(pendingReportPath()));
      // Enabling afterwards must still remove the pending report. Per this row's expectations it
      // copies nothing and loads no last-session report.
      Crashes::sharedInstance()->setEnabled(true);
    }
    // The name under which the copy of the pending report is expected in the crashes folder.
    const auto copy = crashesFolder() / "725760000";
    EXPECT_EQ(fs::exists(copy), row.copied);
    if (row.copied) {
      EXPECT_EQ(readWholeFile(copy), row.pending);
      // The copy is the only crash file the service holds, and its last-session report carries an
      // incident identifier.
      EXPECT_EQ(Crashes::sharedInstance()->crashFiles(), std::vector<fs::path>{copy});
      EXPECT_TRUE(Crashes::hasCrashedInLastSession());
      ASSERT_TRUE(Crashes::lastSessionCrashReport());
      EXPECT_TRUE(Crashes::lastSessionCrashReport()->incidentIdentifier());
    } else {
      EXPECT_TRUE(Crashes::sharedInstance()->crashFiles().empty());
      EXPECT_FALSE(Crashes::lastSessionCrashReport());
    }
    // In every row the pending report and the analyzer marker are gone after start, whether the
    // report was copied, rejected or skipped.
    EXPECT_FALSE(fs::exists(pendingReportPath()));
    EXPECT_FALSE(fs::exists(crashesFolder() / Crashes::kAnalyzerFileName));
    // The expected level is chosen per row. A copy logs at Debug; a leftover marker at Error;
    // anything else at Warning. For example, the garbage row (not copied, no marker) expects a
    // Warning starting "Couldn't parse crash report: ".
    if (row.message) EXPECT_TRUE(loggedContaining(row.copied ? LogLevel::Debug : (row.marker ? LogLevel::Error : LogLevel::Warning), row.message));
  }
}

TEST_F(CrashesServiceTest, PersistedReportsLeaveOutExcludedEmptyAndFolders) {
  const auto crashes = Crashes::sharedInstance();
  // Names with excluded extensions, and the analyzer file, must be skipped even though they hold
  // data.
  for (const char* name : {"1.DS_Store", "2.analyzer", "3.plist", "4.data", "5.meta", "6.desc", "TLCrashes.analyzer"}) {
    writeFile(crashesFolder() / name, "x");
  }
  // An empty file and a folder (even a non-empty one) are left out as well.
  writeFile(crashesFolder() / "7", "");
  fs::create_directories(crashesFolder() / "8");
  writeFile(crashesFolder() / "8" / "inner", "x");
  writeFile(crashesFolder() / "9", "x");
  writeFile(crashesFolder() / "10.crash", "x");
  // Only "9" and "10.crash" count as reports. The vector comparison also checks order, with
  // "10.crash" first.
  EXPECT_EQ(crashes->persistedCrashReports(), (std::vector<fs::path>{crashesFolder() / "10.crash", crashesFolder() / "9"}));
  // With the folder gone, the listing is empty and an error is logged instead of anything being
  // thrown.
  fs::remove_all(crashesFolder());
  EXPECT_TRUE(crashes->persistedCrashReports().empty());
  EXPECT_TRUE(logged(LogLevel::Error, "No persisted crashes found."));
}

TEST_F(CrashesServiceTest, DelayedProcessingRunsOnceASecondLaterAndWaitsForTheForeground) {
  writeFile(crashesFolder() / "725000000", realReport());
  // In the background at start, so the one-second timer fires but processing must wait for the
  // foreground.
  platform::Application::shared().setState(platform::ApplicationState::Background);
  start();
  auto& semaphore = Crashes::sharedInstance()->delayedProcessingSemaphore();
  // A zero wait only tests the gate: it is still closed right after start.
  EXPECT_FALSE(semaphore.waitFor(platform::Duration::zero()));
  advance(1);
  ASSERT_TRUE(eventually([&] {
    return logged(LogLevel::Warning, "Crashes will not be processed because the application is in the background.");
  }));
  EXPECT_FALSE(logged(LogLevel::Debug, "Start delayed CrashManager processing"));

  // Becoming active schedules processing one second later; the half-second steps show it does not
  // run earlier.
  platform::Application::shared().setState(platform::ApplicationState::Active);  // will enter foreground
  advance(0.5);
  EXPECT_FALSE(logged(LogLevel::Debug, "Start delayed CrashManager processing"));
  advance(0.5);
  // A successful zero wait takes the gate's count, so it is signalled back below for any later
  // waiter.
  ASSERT_TRUE(eventually([&] { return semaphore.waitFor(platform::Duration::zero()); }));
  semaphore.signal();
  EXPECT_EQ(countLogged(LogLevel::Debug, "Start delayed CrashManager processing"), 1u);

  // Processing runs at most once per process, so a second schedule plus two more seconds adds no
  // second "Start" line.
  Crashes::sharedInstance()->startDelayedCrashProcessing();  // a second schedule does nothing
  advance(2);
  ASSERT_TRUE(eventually([&] { return semaphore.waitFor(platform::Duration::zero()); }));
  EXPECT_EQ(countLogged(LogLevel::Debug, "Start delayed CrashManager processing"), 1u);
}

TEST_F(CrashesServiceTest, NothingStoredOpensTheGateAtOnceAndClearsTheHistories) {
  SessionContext::sharedInstance()->setSessionId("s1");
  // Moving the clock one second makes s2 later than s1 in the session history.
  advance(1);
  // The reset keeps s1 in the stored history, as a previous launch's session would be kept.
  SessionContext::resetSharedInstance();  // an earlier launch's session stays in the history
  SessionContext::sharedInstance()->setSessionId("s2");
  ASSERT_GE(SessionContext::sharedInstance()->sessionHistory().size(), 2u);
  start();
  // With no stored reports there is nothing to process, so the gate is open right after start,
  // without advancing the clock.
  EXPECT_TRUE(Crashes::sharedInstance()->delayedProcessingSemaphore().waitFor(platform::Duration::zero()));
  const auto history = SessionContext::sharedInstance()->sessionHistory();
  // The histories are trimmed to the current session once there is nothing left to attribute.
  ASSERT_EQ(history.size(), 1u) << "only the current session is kept";
}

TEST_F(CrashesServiceTest, DisablingCleansUpAndASecondEnablingConfiguresNothing) {
  start();
  const auto crashes = Crashes::sharedInstance();
  // A stored report, an analyzer marker, a pending reporter report, a wrapper exception, a filled
  // buffer file with its target token, and the memory-warning flag: everything disabling is
  // expected to clean up.
  writeFile(crashesFolder() / "725000000", realReport());
  writeFile(crashesFolder() / Crashes::kAnalyzerFileName, "");
  writeFile(pendingReportPath(), realReport());
  const auto wrapperFile = saveWrapperException("abc");
  ASSERT_TRUE(fs::exists(wrapperFile));
  const auto token = Utility::pulseDirectoryURL() / kCrashesLogBufferDirectory / "0.targettoken";
  writeFile(bufferFile(0), "left by a crash");
  writeFile(token, "token");
  PulseUserDefaults::shared()->setObject(platform::plist::Value(true), Crashes::kMemoryWarningKey);

  crashes->setEnabled(false);
  EXPECT_FALSE(fs::exists(crashesFolder() / "725000000"));
  EXPECT_FALSE(fs::exists(crashesFolder() / Crashes::kAnalyzerFileName));
  EXPECT_FALSE(fs::exists(pendingReportPath()));
  EXPECT_FALSE(fs::exists(wrapperFile));
  // The buffer file is emptied, not deleted, and the token beside it stays.
  EXPECT_EQ(fs::file_size(bufferFile(0)), 0u);
  EXPECT_TRUE(fs::exists(token));
  EXPECT_TRUE(crashes->crashFiles().empty());
  EXPECT_FALSE(PulseUserDefaults::shared()->objectForKey(Crashes::kMemoryWarningKey));
  EXPECT_TRUE(logged(LogLevel::Debug, "Cleaning up all crash files."));
  EXPECT_TRUE(logged(LogLevel::Info, "Crashes service has been disabled."));

  // The reporter was configured at the first start, so enabling again only logs that and does not
  // turn on the exception handler a second time (the YES line appears once).
  crashes->setEnabled(true);
  EXPECT_TRUE(logged(LogLevel::Debug, "Already configured CrashReporter."));
  EXPECT_EQ(countLogged(LogLevel::Debug, "EnableUncaughtExceptionHandler is set to YES"), 1u);
}

TEST_F(CrashesServiceTest, BufferFollowsThePipelineAndStoredLogsLoseTheirFiles) {
  start();
  // Storing the start-service log first keeps it from occupying a buffer slot during the counts
  // below.
  drain();  // the start-service log is stored
  const auto crashes = Crashes::sharedInstance();
  // Held logs queue: three logs prepared, none stored.
  auto hold = [&] {
    // Blocks the group's logs queue with a task that waits on the returned promise. Logs enqueued
    // meanwhile are prepared (given a buffer slot) but not stored until the promise is set. The
    // future is shared so the task can be copied.
    auto release = std::make_shared<std::promise<void>>();
    group()->logsDispatchQueue()->async([released = release->get_future().share()] { released.wait(); });
    return release;
  };
  auto countFilled = [] {
    // Counts buffer slots whose in-memory buffer currently holds bytes.
    std::size_t filled = 0;
    for (const auto& slot : tlmCrashesLogBuffer) filled += slot.buffer.length > 0 ? 1 : 0;
    return filled;
  };
  // Without a crash: prepared logs fill slots, stored ones leave them.
  auto release = hold();
  auto first = std::make_shared<StartServiceLog>();
  first->services = std::vector<std::string>{"first"};
  crashes->channelUnit()->enqueueItem(first, Crashes::kFlagsNormal);
  // A prepared log occupies one slot, and releasing the queue and draining stores it and frees the
  // slot.
  EXPECT_EQ(countFilled(), 1u);
  release->set_value();
  drain();
  EXPECT_EQ(countFilled(), 0u);

  release = hold();
  for (const char* sid : {"a", "b", "c"}) {
    auto log = std::make_shared<StartServiceLog>();
    log->sid = sid;
    log->services = std::vector<std::string>{std::string("Service-") + sid};
    crashes->channelUnit()->enqueueItem(log, Crashes::kFlagsNormal);
  }
  // The crash error log and the attachment never enter.
  crashes->channelUnit()->enqueueItem(testing::fullAppleErrorLog(1, 1, 1), Crashes::kFlagsCritical);
  EXPECT_EQ(countFilled(), 3u);
  // The crash-time writer runs while they wait; then they are stored after all.
  ASSERT_EQ(tlm_save_log_buffer(), 0);
  release->set_value();
  drain();
  // Once the writer has run, storing the logs no longer clears slot memory, so all three slots
  // stay filled.
  EXPECT_EQ(countFilled(), 3u) << "once the writer started, slot memory is left alone";
  std::size_t nonEmpty = 0;
  // Counts slot files that exist and hold bytes; storing each held log after the writer ran must
  // have removed or emptied its file.
  for (std::size_t i = 0; i < kCrashesLogBufferSize; ++i) nonEmpty += fs::exists(bufferFile(i)) && fs::file_size(bufferFile(i)) > 0;
  EXPECT_EQ(nonEmpty, 0u) << "stored after the writer started: their files went";
}

TEST_F(CrashesServiceTest, ACrashsBufferFilesAreResentThroughCrashesBuffer) {
  // Three unstored logs at crash time, written by the crash-time writer.
  Crashes::sharedInstance();  // sets the buffer up
  Encrypter encrypter;
  for (const char* sid : {"a", "b", "c"}) {
    auto log = std::make_shared<StartServiceLog>();
    log->sid = sid;
    log->services = std::vector<std::string>{std::string("Service-") + sid};
    log->device = DeviceTracker::sharedInstance()->device();
    log->timestamp = platform::Clock::shared()->wallNow();
    // Each log goes into the buffer under its own id with the given encrypter, as an unsent log
    // would be at crash time.
    crashes_buffer::storeLog(log, std::string("id-") + sid, encrypter);
  }
  // Writes the three buffered logs to slot files; relaunch then drops the in-memory buffer but
  // keeps these files.
  ASSERT_EQ(tlm_save_log_buffer(), 0);
  relaunch();
  start();
  // One second of fake time lets the buffer unit flush what the new launch read back from the
  // files.
  advance(1);
  EXPECT_EQ(Crashes::sharedInstance()->bufferChannelUnit()->configuration()->groupId, "CrashesBuffer");
  ASSERT_TRUE(eventually([&] {
    std::size_t found = 0;
    // Only start-service logs that carry a sid count; the new launch's own start-service log has
    // none.
    for (const auto& log : receivedLogs()) found += log.value("type", "") == "startService" && log.contains("sid") ? 1 : 0;
    return found >= 3;
  }));
  std::vector<std::string> sids;
  for (const auto& log : receivedLogs()) {
    if (log.value("type", "") == "startService" && log.contains("sid")) sids.push_back(log["sid"]);
  }
  // Arrival order is not fixed, so the sids are sorted before comparing.
  std::sort(sids.begin(), sids.end());
  EXPECT_EQ(sids, (std::vector<std::string>{"a", "b", "c"}));
  // Every slot file is empty once its log has been resent.
  for (std::size_t i = 0; i < kCrashesLogBufferSize; ++i) EXPECT_EQ(fs::file_size(bufferFile(i)), 0u) << i;
}

TEST_F(CrashesServiceTest, MemoryWarningIsReportedAtTheNextStart) {
  start();
  platform::Application::shared().postMemoryWarning();
  // The warning is stored at once, but it describes this session, not the last one.
  EXPECT_TRUE(PulseUserDefaults::shared()->boolForKey(Crashes::kMemoryWarningKey, false));
  EXPECT_FALSE(Crashes::hasReceivedMemoryWarningInLastSession());
  relaunch();
  start();
  // After a relaunch the stored flag becomes the last-session answer and the key is removed, so a
  // third launch would not report it again.
  EXPECT_TRUE(Crashes::hasReceivedMemoryWarningInLastSession());
  EXPECT_FALSE(PulseUserDefaults::shared()->objectForKey(Crashes::kMemoryWarningKey));
  EXPECT_TRUE(logged(LogLevel::Debug, "The application received a low memory warning in the last session."));
}

TEST_F(CrashesServiceTest, InAnExtensionThePressureSourceStandsInForTheNotification) {
  auto config = platform::Bundle::builtInConfig();
  // An executable inside an ".appex" folder makes the main bundle an extension, where the service
  // watches a memory-pressure source instead of the application's warning.
  config.executablePath = "/opt/velto/Share.appex/share";
  platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(config));
  start();
  const auto source = Crashes::sharedInstance()->memoryPressureSource();
  ASSERT_TRUE(source);
  EXPECT_EQ(source->mask(), platform::MemoryPressureSource::kWarning | platform::MemoryPressureSource::kCritical);
  platform::Application::shared().postMemoryWarning();
  // The application's memory warning is ignored in an extension: no flag is stored.
  EXPECT_FALSE(PulseUserDefaults::shared()->objectForKey(Crashes::kMemoryWarningKey));
  source->fireForTesting(platform::MemoryPressureSource::kCritical);
  // The source's handler runs through the run loop, so it is run until idle before the flag is
  // checked.
  runLoop().runUntilIdle();
  EXPECT_TRUE(PulseUserDefaults::shared()->boolForKey(Crashes::kMemoryWarningKey, false));
  Crashes::sharedInstance()->setEnabled(false);
  // Disabling cancels the source and drops the service's reference to it.
  EXPECT_TRUE(source->isCancelled());
  EXPECT_FALSE(Crashes::sharedInstance()->memoryPressureSource());
}

TEST_F(CrashesServiceTest, SendNotificationsOnlyForCrashErrorLogsOnMain) {
  start();
  const auto delegate = std::make_shared<RecordingDelegate>();
  Crashes::setDelegate(delegate);
  const auto crashes = Crashes::sharedInstance();
  auto errorLog = testing::fullAppleErrorLog(1, 1, 1);
  // A crash error log (critical) and a plain log (normal) are enqueued; only the first may reach
  // the delegate.
  crashes->channelUnit()->enqueueItem(errorLog, Crashes::kFlagsCritical);
  auto other = std::make_shared<StartServiceLog>();
  other->services = std::vector<std::string>{"x"};
  crashes->channelUnit()->enqueueItem(other, Crashes::kFlagsNormal);
  advance(1);
  ASSERT_TRUE(eventually([&] {
    // Delegate calls are delivered on the main queue, so the run loop is pumped inside the wait.
    runLoop().runUntilIdle();
    return delegate->calls.size() >= 2;
  }));
  // Exactly will-send then succeeded for the crash log, both without the off-main suffix; the
  // other log produced no call.
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"will:" + *errorLog->errorId, "succeeded:" + *errorLog->errorId}));
  // The other log went in a batch of its own, which may still be on its way: the refusal below
  // must not reach it, or the unit shuts down on it and drops the next batch in flight without
  // a notice (as a unit that deletes its logs does).
  ASSERT_TRUE(crashBatchesAnswered());

  // A refusing server (a status that is not retried): will-send, then did-fail.
  delegate->calls.clear();
  // Every later request to "/logs" gets status 400, which the unit does not retry.
  server_.script("/logs", testing::ScriptedAnswer{{400}});
  auto failing = testing::fullAppleErrorLog(1, 1, 1);
  failing->errorId = "F0000000-0000-0000-0000-000000000000";
  crashes->channelUnit()->enqueueItem(failing, Crashes::kFlagsCritical);
  advance(1);
  ASSERT_TRUE(eventually([&] {
    runLoop().runUntilIdle();
    return delegate->calls.size() >= 2;
  }));
  EXPECT_EQ(delegate->calls.front(), "will:" + *failing->errorId);
  // Prefix test through rfind at position 0, since the recorded entry ends in ":error" or ":none"
  // and may carry the off-main suffix.
  EXPECT_EQ(delegate->calls.back().rfind("failed:" + *failing->errorId, 0), 0u) << delegate->calls.back();
  // Held weakly.
  Crashes::setDelegate(std::make_shared<RecordingDelegate>());
  EXPECT_FALSE(Crashes::delegate());
}

// ---- Processing at the next launch

// A delegate whose filter and attachments a test sets.
class ProcessingDelegate final : public CrashesDelegate {
 public:
  // The filter's answer; false makes processing discard the report.
  bool shouldProcessErrorReport(Crashes&, const std::shared_ptr<const ErrorReport>&) override { return process; }
  std::optional<std::vector<std::shared_ptr<ErrorAttachmentLog>>> attachmentsWithCrashes(
      Crashes&, const std::shared_ptr<const ErrorReport>&) override {
    return attachments;
  }
  bool process = true;
  // Returned to processing as the report's attachments; nullopt means none.
  std::optional<std::vector<std::shared_ptr<ErrorAttachmentLog>>> attachments;
};

class CrashesProcessingTest : public CrashesServiceTest {
 protected:
  // Writes a report file into the crashes folder under `name`, by default the real report, and
  // returns its path for existence checks.
  static fs::path storeReport(const std::string& name, const std::string& bytes = realReport()) {
    writeFile(crashesFolder() / name, bytes);
    return crashesFolder() / name;
  }
  static platform::WallTime crashTime() {
    const auto report = crash::Report::createWithData(reinterpret_cast<const std::uint8_t*>(realReport().data()),
                                                      realReport().size());
    // Both dereferences assume the real report parses and carries a crash time.
    return *ErrorLogFormatter::getCrashTimeFromReport(**report);
  }
  static std::string incidentOf(const std::string& bytes = realReport()) {
    const auto report = crash::Report::createWithData(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The incident identifier processing will send under, or an empty string when the formatter
    // gives none.
    return ErrorLogFormatter::errorReportFromCrashReport(*report)->incidentIdentifier().value_or("");
  }
  // Processing, one second after the start, has run (the gate is open).
  void runProcessing() {
    // The one-second step fires the delayed processing scheduled at start.
    advance(1);
    auto& gate = Crashes::sharedInstance()->delayedProcessingSemaphore();
    ASSERT_TRUE(eventually([&] {
      // Processing finishes on the main queue, so the run loop is pumped until the gate opens.
      runLoop().runUntilIdle();
      return gate.waitFor(platform::Duration::zero());
    }));
    // The zero wait consumed the gate, so it is signalled back; drain then stores whatever
    // processing enqueued.
    gate.signal();
    drain();
  }
  std::vector<Json> received(const std::string& type) const {
    std::vector<Json> logs;
    for (const auto& log : receivedLogs()) {
      if (log.value("type", "") == type) logs.push_back(log);
    }
    return logs;
  }
  // Sends what the "Crashes" unit holds and waits for `count` logs of the type.
  bool sent(const std::string& type, std::size_t count) {
    // One second matches the crash unit's flush interval, so what it holds goes out, and the wait
    // then counts arrivals of that type.
    advance(1);
    return eventually([&] { return received(type).size() >= count; });
  }
};

// The launch that crashed had s1/u1; this launch has s2/u2. The report knows the crash time to
// the second only (the log carries it as that second's .999). Rows: s1/u1 set long before the
// crash or in the crash's second after its .999 (the last microsecond the history keeps); this
// launch began 100 s after the crash or within the crash's own second.
TEST_F(CrashesProcessingTest, AStoredReportIsSentWithTheCrashTimesSessionAndUserThenItsFileGoes) {
  using namespace std::chrono_literals;
  struct Row {
    const char* name;
    // Fields are offsets from the report's crash time: when s1/u1 were set and when this launch
    // (s2/u2) began.
    platform::Duration setFromCrash;  // when s1/u1 were set, from the log's crash time
    platform::Duration launchFromCrash;
  };
  const auto crashedAt = crashTime();
  for (const Row& row : {Row{"set long before, launched in a later second", -100s, 100s},
                         Row{"set long before, launched in the crash's second", -100s, -500ms},
                         Row{"set in the crash's last millisecond, launched in a later second", 999us, 100s}}) {
    SCOPED_TRACE(row.name);
    // For example, row two launches 500 ms before the log's crash time. Since that time is the
    // crash second's .999, this is still within the crash's own second.
    const auto thisLaunch = crashedAt + row.launchFromCrash;
    relaunch();
    // s1/u1 are set at their row's time, then the contexts are reset so they remain only in the
    // histories, as a previous launch would leave them.
    clock().setWallTime(crashedAt + row.setFromCrash);
    SessionContext::resetSharedInstance();
    UserIdContext::resetSharedInstance();
    SessionContext::sharedInstance()->setSessionId("s1");
    UserIdContext::sharedInstance()->setUserId("u1");
    SessionContext::resetSharedInstance();
    UserIdContext::resetSharedInstance();
    clock().setWallTime(thisLaunch);
    SessionContext::sharedInstance()->setSessionId("s2");
    UserIdContext::sharedInstance()->setUserId("u2");
    const auto file = storeReport("725000000");
    // The server keeps logs across rows, so later checks count from this row's starting number.
    const std::size_t before = received("appleError").size();

    start();
    runProcessing();
    ASSERT_TRUE(sent("appleError", before + 1));
    const auto error = received("appleError").back();
    // In every row the error carries the crashed launch's session and user, picked from the
    // histories by crash time, not this launch's s2/u2.
    EXPECT_EQ(error.value("sid", ""), "s1");
    EXPECT_EQ(error.value("userId", ""), "u1");
    EXPECT_EQ(error.value("id", ""), incidentOf());
    EXPECT_EQ(SessionContext::sharedInstance()->sessionHistory().size(), 1u) << "histories cleared";
    drain();
    // Once the log is stored, the report file and the service's record of it are gone.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(Crashes::sharedInstance()->crashFiles().empty());
  }
}

TEST_F(CrashesProcessingTest, ConfirmationRules) {
  struct Row {
    // `storedAlways` pre-stores the always-send choice; `handlerAnswer` is the confirmation
    // handler's return; `notify` is passed to notifyWithUserConfirmation; the last two are whether
    // the error is sent and whether always-send is stored afterwards.
    const char* name;
    bool storedAlways;
    std::optional<bool> handlerAnswer;  // none: no handler
    std::optional<std::uint64_t> notify;
    bool sentExpected;
    bool alwaysAfter;
  };
  const std::vector<Row> rows = {
      {"always stored", true, true, std::nullopt, true, true},
      {"handler NO", false, false, std::nullopt, true, false},
      {"handler YES, notify 0", false, true, 0, false, false},
      {"handler YES, notify 1", false, true, 1, true, false},
      {"handler YES, notify 2", false, true, 2, true, true},
      {"handler YES, notify 7", false, true, 7, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    if (row.storedAlways) PulseUserDefaults::shared()->setObject(platform::plist::Value(true), Crashes::kUserConfirmationKey);
    // Atomics, since the handler may run on another thread than the test body.
    std::atomic<int> calls{0};
    std::atomic<bool> handlerOnMain{false};
    if (row.handlerAnswer) {
      const bool answer = *row.handlerAnswer;
      Crashes::setUserConfirmationHandler([&, answer](const std::vector<std::shared_ptr<const ErrorReport>>& reports) {
        ++calls;
        // Records whether the handler ran on the main thread and got exactly the one stored
        // report.
        handlerOnMain = platform::MainQueue::isMainThread() && reports.size() == 1;
        return answer;
      });
    }
    const auto file = storeReport("725000000");
    const std::size_t before = received("appleError").size();  // the server outlives the rows
    start();
    runProcessing();
    // A stored always-send choice skips the handler; otherwise it is asked exactly once.
    EXPECT_EQ(calls.load(), row.storedAlways ? 0 : 1);
    if (calls.load() > 0) EXPECT_TRUE(handlerOnMain.load());
    if (row.notify) {
      // A handler answering YES leaves the report file in place until notify is called.
      EXPECT_TRUE(fs::exists(file)) << "waiting for the answer";
      // Traced from the rows: 0 sends nothing; 1 sends once; 2 sends and stores always-send; 7
      // sends without storing it. A handler answering NO sends without any notify.
      Crashes::notifyWithUserConfirmation(*row.notify);
    }
    if (row.sentExpected) {
      EXPECT_TRUE(sent("appleError", before + 1));
    } else {
      // Two seconds cover a flush, so an unchanged count means nothing was sent, not that it is
      // still on its way.
      advance(2);
      EXPECT_EQ(received("appleError").size(), before);
    }
    drain();
    // Sent or not, each row ends with the report file deleted.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(PulseUserDefaults::shared()->boolForKey(Crashes::kUserConfirmationKey, false), row.alwaysAfter);
  }
}

TEST_F(CrashesProcessingTest, TheFilterDiscardsAReportWithItsWrapperException) {
  const auto delegate = std::make_shared<ProcessingDelegate>();
  delegate->process = false;
  Crashes::setDelegate(delegate);
  const auto file = storeReport("725000000");
  // A wrapper exception saved under the report's incident must go together with the discarded
  // report.
  const auto wrapperFile = saveWrapperException(incidentOf());
  ASSERT_TRUE(fs::exists(wrapperFile));
  start();
  runProcessing();
  // Two more seconds leave room for a flush, so the empty check below is meaningful.
  advance(2);
  EXPECT_TRUE(received("appleError").empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(wrapperFile));
  EXPECT_TRUE(loggedContaining(LogLevel::Debug, "shouldProcessErrorReport returned NO, discard the crash report: "));
}

TEST_F(CrashesProcessingTest, WithoutAutomaticProcessingAWrapperGetsTheReportsAndSendsTheChosenOnes) {
  // With automatic processing off, processing collects reports for the wrapper to choose from
  // instead of sending them.
  WrapperCrashesHelper::setAutomaticProcessing(false);
  EXPECT_FALSE(WrapperCrashesHelper::automaticProcessing());
  const auto first = storeReport("725000000");
  const auto second = storeReport("725000001");
  start();
  // A wrapper SDK asks from another thread before processing ran: it waits for it.
  std::vector<std::shared_ptr<const ErrorReport>> reports;
  // Asked before processing ran, the call blocks; runProcessing opens the gate that releases it,
  // and join then sees the answer.
  std::thread asker([&] { reports = Crashes::sharedInstance()->unprocessedCrashReports(); });
  runProcessing();
  asker.join();
  ASSERT_EQ(reports.size(), 2u);
  advance(2);
  // Nothing is sent and both files stay while the wrapper has not chosen.
  EXPECT_TRUE(received("appleError").empty());
  EXPECT_TRUE(fs::exists(first) && fs::exists(second));

  // Both files hold the same report: its id keeps both, and they wait for the user.
  EXPECT_FALSE(Crashes::sharedInstance()->sendCrashReportsOrAwaitUserConfirmationForFilteredIds({incidentOf()}));
  EXPECT_TRUE(logged(LogLevel::Debug,
                     "Automatic crash processing is disabled and \"AlwaysSend\" is false. Awaiting user confirmation."));
  EXPECT_TRUE(fs::exists(first) && fs::exists(second));
  EXPECT_EQ(Crashes::sharedInstance()->unprocessedCrashReports().size(), 2u);
  // An id that matches none: both are deleted unsent.
  EXPECT_FALSE(Crashes::sharedInstance()->sendCrashReportsOrAwaitUserConfirmationForFilteredIds({"no-such-id"}));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(Crashes::sharedInstance()->unprocessedCrashReports().empty());
}

// The wrapper helper's forwarders give the crash service's own answers in each state of the
// service, and what they send reaches the ingestion server only from a started, enabled one. Not
// started or disabled, the wait for processing answers at once: nothing will ever process.
TEST_F(CrashesProcessingTest, WrapperHelperForwardsToTheService) {
  struct Row {
    // Whether start() runs and whether the service is enabled, giving the three states the helper
    // is checked in.
    const char* state;
    bool started;
    bool enabled;
  };
  // Disabling is stored, so its row comes last.
  for (const Row& row : {Row{"started", true, true}, Row{"not started", false, true}, Row{"disabled", true, false}}) {
    SCOPED_TRACE(row.state);
    relaunch();
    // Always-send is stored so the helper's send call does not wait for a user answer.
    PulseUserDefaults::shared()->setObject(platform::plist::Value(true), Crashes::kUserConfirmationKey);
    WrapperCrashesHelper::setAutomaticProcessing(false);
    const auto file = storeReport("725000000");
    const std::size_t errorsBefore = received("appleError").size();
    const std::size_t attachmentsBefore = received("errorAttachment").size();
    if (row.started) start();
    if (!row.enabled) Crashes::sharedInstance()->setEnabled(false);
    // Only a started, enabled service processes; in the other rows the helper must still answer
    // without waiting.
    if (row.started && row.enabled) runProcessing();

    // Asked from another thread, so that a wait that never ends fails the test instead of hanging it.
    auto answer = std::make_shared<std::promise<std::vector<std::shared_ptr<const ErrorReport>>>>();
    auto answered = answer->get_future();
    std::thread([answer] { answer->set_value(WrapperCrashesHelper::unprocessedCrashReports()); }).detach();
    ASSERT_EQ(answered.wait_for(platform::testing::kRealTimeLimit), std::future_status::ready) << "the wait for processing never ended";
    const auto reports = answered.get();
    EXPECT_EQ(reports, Crashes::sharedInstance()->unprocessedCrashReports());
    // Exactly one waiting report only when started and enabled; otherwise none.
    EXPECT_EQ(reports.size(), row.started && row.enabled ? 1u : 0u);

    // The stored "always send" choice is the answer; only a service with waiting reports sends.
    EXPECT_TRUE(WrapperCrashesHelper::sendCrashReportsOrAwaitUserConfirmationForFilteredIds({incidentOf()}));
    const auto attachment = ErrorAttachmentLog::attachmentWithText("from the wrapper", "wrapper.txt");
    WrapperCrashesHelper::sendErrorAttachments(std::vector<std::shared_ptr<ErrorAttachmentLog>>{attachment}, incidentOf());
    if (row.started && row.enabled) {
      ASSERT_TRUE(sent("appleError", errorsBefore + 1));
      ASSERT_TRUE(sent("errorAttachment", attachmentsBefore + 1));
      EXPECT_EQ(received("appleError").back().value("id", ""), incidentOf());
      EXPECT_EQ(received("errorAttachment").back().value("errorId", ""), incidentOf());
      drain();
      EXPECT_FALSE(fs::exists(file));
    } else {
      if (row.started) advance(2);
      // Waits until any batch that did go out has been answered, so the counts below cannot be
      // passed by a late arrival.
      ASSERT_TRUE(crashBatchesAnswered()) << "what went out has arrived before the check";
      EXPECT_EQ(received("appleError").size(), errorsBefore);
      EXPECT_EQ(received("errorAttachment").size(), attachmentsBefore);
    }

    const auto helperReport = WrapperCrashesHelper::buildHandledErrorReportWithErrorID("handled-1");
    const auto serviceReport = Crashes::sharedInstance()->buildHandledErrorReportWithErrorID("handled-1");
    ASSERT_TRUE(helperReport && serviceReport);
    EXPECT_EQ(helperReport->incidentIdentifier(), "handled-1");
    // A handled-error report built by the helper has the given id and process id 0, and serializes
    // the same as the service's own.
    EXPECT_EQ(helperReport->appProcessIdentifier(), 0u);
    EXPECT_EQ(helperReport->serializeToDictionary(), serviceReport->serializeToDictionary());
  }
}

// Switched off between the start and processing: processing itself discards what was stored
// since (reports and wrapper exceptions) and sends nothing; a later foreground does not process
// again.
TEST_F(CrashesProcessingTest, DisabledWhenProcessingRunsEverythingStoredGoesUnsent) {
  storeReport("725000000");
  // Start schedules processing; disabling before it runs leaves the gate closed, so runProcessing
  // below still drives the one run.
  start();
  Crashes::sharedInstance()->setEnabled(false);
  // Stored after disabling, like the wrapper exception below, so processing itself must discard
  // it.
  storeReport("725000001");
  const auto wrapperFile = saveWrapperException(incidentOf());
  ASSERT_TRUE(fs::exists(wrapperFile));
  runProcessing();
  EXPECT_TRUE(logged(LogLevel::Debug, "Crashes service is disabled; discard all crash reports"));
  // The whole crashes folder goes, not just the listed reports.
  EXPECT_FALSE(fs::exists(crashesFolder()));
  EXPECT_FALSE(fs::exists(wrapperFile));
  // Entering the foreground after processing ran adds no second run: the "Start" line is still
  // counted once.
  Crashes::sharedInstance()->applicationWillEnterForeground();
  advance(2);
  EXPECT_EQ(countLogged(LogLevel::Debug, "Start delayed CrashManager processing"), 1u);
  EXPECT_TRUE(received("appleError").empty());
}

TEST_F(CrashesProcessingTest, NotifyingBeforeProcessingIsAnError) {
  start();
  // Called before processing has asked for confirmation, so it only logs an error.
  Crashes::notifyWithUserConfirmation(1);
  EXPECT_TRUE(logged(LogLevel::Error, "Incorrect usage of notifyWithUserConfirmation: it should only be called from "
                                      "userConfirmationHandler. For more information refer to the documentation."));
}

TEST_F(CrashesProcessingTest, AnUnreadableReportIsMovedAsideAndNeverTriedAgain) {
  const std::string garbage = "crashrp garbage that is no report";
  // Stored in the folder's report naming but unparseable, so processing meets it as a report that
  // fails to load.
  storeReport("725000000", garbage);
  start();
  runProcessing();
  EXPECT_TRUE(loggedContaining(LogLevel::Warning, "Crash report found but couldn't parse it, discard the crash report: "));
  EXPECT_FALSE(fs::exists(crashesFolder() / "725000000"));
  // The file is renamed with an ".unreadable" suffix and keeps its bytes unchanged.
  EXPECT_EQ(readWholeFile(crashesFolder() / "725000000.unreadable"), garbage);
  EXPECT_TRUE(Crashes::sharedInstance()->crashFiles().empty());

  relaunch();
  start();
  // The renamed file is not listed at the next launch, so nothing is tried again and the gate
  // opens at once.
  EXPECT_TRUE(Crashes::sharedInstance()->persistedCrashReports().empty());
  EXPECT_TRUE(Crashes::sharedInstance()->delayedProcessingSemaphore().waitFor(platform::Duration::zero()))
      << "nothing to process: the gate opens at once and the histories are cleared";
}

TEST_F(CrashesProcessingTest, TheReportFileOutlivesTheEnqueueUntilItsLogIsStored) {
  const auto file = storeReport("725000000");
  start();
  // The logs queue held: processing enqueues the log, which is not stored yet.
  auto release = std::make_shared<std::promise<void>>();
  // The held task keeps the logs queue busy, so processing's enqueued log stays prepared and is
  // not stored.
  group()->logsDispatchQueue()->async([released = release->get_future().share()] { released.wait(); });
  // The fake clock is moved directly, since advance() would wait for the held queue and hang.
  clock().advance(std::chrono::seconds(1));  // not advance(): it would wait for the held queue
  auto& gate = Crashes::sharedInstance()->delayedProcessingSemaphore();
  ASSERT_TRUE(eventually([&] { return gate.waitFor(platform::Duration::zero()); }));
  gate.signal();
  // The report file stays until its log is stored, yet the service already lists no crash files.
  EXPECT_TRUE(fs::exists(file)) << "the log is only prepared";
  EXPECT_TRUE(Crashes::sharedInstance()->crashFiles().empty());
  release->set_value();
  drain();
  // Releasing the queue and draining stores the log, and only then is the report file deleted.
  EXPECT_FALSE(fs::exists(file)) << "stored: the file goes";
}

TEST_F(CrashesProcessingTest, AttachmentsUpToTheLimitAreSentWithTheIncidentAndDevice) {
  const auto delegate = std::make_shared<ProcessingDelegate>();
  // Builds an attachment of `size` bytes, each 0x5A, with the given file name and an optional
  // content type.
  auto attachment = [](std::size_t size, std::optional<std::string> type, const char* name) {
    auto log = ErrorAttachmentLog::attachmentWithBinary(platform::Data(size, 0x5A), std::string(name), type);
    return log;
  };
  // Four cases: exactly at the size limit, one byte over, no content type, and zero bytes. Only
  // the first may be sent.
  delegate->attachments = std::vector<std::shared_ptr<ErrorAttachmentLog>>{
      attachment(Crashes::kMaxAttachmentSize, std::string("application/octet-stream"), "limit.bin"),
      attachment(Crashes::kMaxAttachmentSize + 1, std::string("application/octet-stream"), "over.bin"),
      attachment(10, std::nullopt, "untyped.bin"),
      attachment(0, std::string("text/plain"), "empty.txt")};
  Crashes::setDelegate(delegate);
  storeReport("725000000");
  start();
  runProcessing();
  ASSERT_TRUE(sent("appleError", 1));
  ASSERT_TRUE(sent("errorAttachment", 1));
  // Two more seconds let any wrongly accepted attachment arrive, so the count of one below holds.
  advance(2);
  const auto attachments = received("errorAttachment");
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].value("fileName", ""), "limit.bin");
  EXPECT_EQ(attachments[0].value("errorId", ""), incidentOf());
  // The attachment carries the same device as the error log it belongs to.
  EXPECT_EQ(attachments[0]["device"], received("appleError")[0]["device"]);
  const auto data = platform::base64Decode(attachments[0].value("data", ""));
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, platform::Data(Crashes::kMaxAttachmentSize, 0x5A));
  // Another decoder reads the same bytes.
  const auto dataFile = Utility::pulseDirectoryURL() / "attachment-data.txt";
  writeFile(dataFile, attachments[0].value("data", ""));
  // Decodes the same base64 text with Python's strict decoder and prints the length and whether
  // every byte is 0x5A. The expected length equals the limit the error line below spells out.
  EXPECT_EQ(crash::testing::toolOutput("python3 -c 'import base64, sys; d = base64.b64decode(open(sys.argv[1]).read(), "
                                       "validate=True); print(len(d), set(d) == {0x5A})' '" +
                                       dataFile.string() + "'"),
            "7340032 True\n");
  // The oversized attachment is dropped with its size and name in the log.
  EXPECT_TRUE(logged(LogLevel::Error, fmt::format("Discarding attachment with size above 7340032 bytes: size=7340033, "
                                                  "fileName=over.bin.")));
  // The untyped and the empty attachment each fail the required-field check.
  EXPECT_EQ(countLogged(LogLevel::Error, "Not all required fields are present in TLMErrorAttachmentLog."), 2u);
}

// A report without an identifier of its own (a foreign writer's): the formatter draws one for the
// summary and another for the log; the log is sent under the summary's, which its attachments
// carry too.
TEST_F(CrashesProcessingTest, AReportWithoutIdentifierIsSentUnderItsSummarysIdentifier) {
  bool decoded = false;
  // Turns the real report into its text form to edit it; `decoded` tells whether that worked.
  std::string text = crash::testing::decodeReportWithProtoc(
      platform::Data(realReport().begin(), realReport().end()), &decoded);
  ASSERT_TRUE(decoded);
  const auto info = text.find("report_info {");
  const auto uuid = text.find("  uuid: ", info);
  // The uuid line must lie inside the report_info block, before the first '}' after it.
  ASSERT_TRUE(info != std::string::npos && uuid != std::string::npos && uuid < text.find('}', info));
  // Removes the uuid line through its newline, so the re-encoded report has no identifier of its
  // own.
  text.erase(uuid, text.find('\n', uuid) + 1 - uuid);
  const auto bytes = crash::testing::encodeReportText(text);
  ASSERT_FALSE(bytes.empty());
  const auto report = crash::Report::createWithData(bytes);
  ASSERT_TRUE(report.ok());
  // The rebuilt report parses but has no uuid.
  ASSERT_FALSE((*report)->uuidRef());

  class Recording final : public CrashesDelegate {
   public:
    std::optional<std::vector<std::shared_ptr<ErrorAttachmentLog>>> attachmentsWithCrashes(
        Crashes&, const std::shared_ptr<const ErrorReport>& report) override {
      // Records the incident the delegate is handed, then returns one text attachment.
      incident = report->incidentIdentifier().value_or("");
      return std::vector<std::shared_ptr<ErrorAttachmentLog>>{ErrorAttachmentLog::attachmentWithText("a", "a.txt")};
    }
    std::string incident;
  };
  const auto delegate = std::make_shared<Recording>();
  Crashes::setDelegate(delegate);
  storeReport("725000000", std::string(bytes.begin(), bytes.end()));
  start();
  runProcessing();
  ASSERT_TRUE(sent("appleError", 1));
  ASSERT_TRUE(sent("errorAttachment", 1));
  EXPECT_FALSE(delegate->incident.empty());
  // Both the error log and its attachment carry the incident the delegate saw, not a second drawn
  // one.
  EXPECT_EQ(received("appleError")[0].value("id", ""), delegate->incident);
  EXPECT_EQ(received("errorAttachment")[0].value("errorId", ""), delegate->incident);
}

// ---- Handled errors

TEST_F(CrashesServiceTest, HandledErrors) {
  // Not started: none, nothing sent.
  EXPECT_FALSE(Crashes::trackError(platform::Error{"com.velto.test", 7, "broken"}, std::nullopt, std::nullopt));
  // A not-started service tracks nothing and returns no id, as the line above shows.
  start();
  UserIdContext::sharedInstance()->setUserId("alice");
  const auto first = Crashes::trackError(
      platform::Error{"com.velto.test", 7, "broken"}, Properties{{"a", "b"}},
      std::vector<std::shared_ptr<ErrorAttachmentLog>>{ErrorAttachmentLog::attachmentWithText("one", "1.txt"),
                                                       ErrorAttachmentLog::attachmentWithText("two", "2.txt")});
  ASSERT_TRUE(first);
  Properties many;
  // Keys "k00" to "k20": 21 properties, one more than arrives.
  for (int i = 0; i < 21; ++i) many[fmt::format("k{:02}", i)] = "v";
  const auto second = Crashes::trackException(ExceptionModel::create("T", "m", std::nullopt), many, std::nullopt);
  const auto third = Crashes::trackException(ExceptionModel::create("T", "m", std::nullopt), Properties{}, std::nullopt);
  ASSERT_TRUE(second && third);
  EXPECT_NE(*first, *second);
  // A warning mentions the limit of 20 when properties are cut.
  EXPECT_TRUE(loggedContaining(LogLevel::Warning, "20"));
  advance(1);
  // Two one-second steps, since each log goes in its own batch with at most three in flight, and
  // five logs are expected.
  advance(1);
  ASSERT_TRUE(eventually([&] {
    std::size_t handled = 0, attachments = 0;
    for (const auto& log : receivedLogs()) {
      handled += log.value("type", "") == "handledError";
      attachments += log.value("type", "") == "errorAttachment";
    }
    return handled == 3 && attachments == 2;
  }));
  for (const auto& log : receivedLogs()) {
    // Both attachments belong to the first error.
    if (log.value("type", "") == "errorAttachment") EXPECT_EQ(log.value("errorId", ""), *first);
    if (log.value("type", "") != "handledError") continue;
    EXPECT_EQ(log.value("userId", ""), "alice");
    if (log.value("id", "") == *first) {
      EXPECT_EQ(log["exception"].value("type", ""), "com.velto.test");
      EXPECT_NE(log["exception"].value("message", "").find("broken"), std::string::npos);
      EXPECT_EQ(log["properties"], Json::parse(R"({"a":"b"})"));
    } else if (log.value("id", "") == *second) {
      // The error with 21 properties arrives with 20.
      EXPECT_EQ(log["properties"].size(), 20u);
    } else {
      // An empty property map sends no "properties" key at all.
      EXPECT_FALSE(log.contains("properties"));
    }
  }
  const auto report = Crashes::sharedInstance()->buildHandledErrorReportWithErrorID(*first);
  EXPECT_EQ(report->incidentIdentifier(), *first);
  // A handled-error report shares the service's app start time, has process id 0, has no signal
  // and has a device.
  EXPECT_EQ(report->appStartTime(), Crashes::sharedInstance()->appStartTime());
  EXPECT_EQ(report->appProcessIdentifier(), 0u);
  EXPECT_FALSE(report->signal());
  EXPECT_TRUE(report->device());

  Crashes::sharedInstance()->setEnabled(false);
  // Once disabled, tracking returns no id again.
  EXPECT_FALSE(Crashes::trackError(platform::Error{"com.velto.test", 7, "broken"}, std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace tlm
