#include "pulse_crashes/crashes.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "crash_reporter/format/report.h"
#include "crash_reporter/reporter.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/dispatch_queue.h"
#include "platform/file_manager.h"
#include "platform/main_queue.h"
#include "platform/uuid.h"
#include "platform/memory_pressure_source.h"
#include "platform/resettable_once.h"
#include "pulse/context/device_tracker.h"
#include "pulse/context/session_context.h"
#include "pulse/context/user_id_context.h"
#include "pulse/pulse.h"
#include "pulse/util/configuration_lock.h"
#include "pulse/util/dispatcher_util.h"
#include "pulse/util/logger.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse/util/utility.h"
#include "pulse_crashes/buffer/crashes_log_buffer.h"
#include "pulse_crashes/crashes_util.h"
#include "pulse_crashes/cxx/cxx_exception_handler.h"
#include "pulse_crashes/error_log_formatter.h"
#include "pulse_crashes/model/crash_models.h"
#include "pulse_crashes/wrapper/wrapper_exception_manager.h"

namespace tlm {

namespace fs = std::filesystem;

namespace {

struct Slot {
  std::mutex lock;
  std::shared_ptr<Crashes> instance;
};

Slot& slot() {
  static Slot slot;
  return slot;
}

// Processing runs at most once per process, however often it is scheduled.
platform::ResettableOnce& processingOnce() {
  static platform::ResettableOnce once;
  return once;
}

// Larger files are no report of ours; they are skipped unread.
constexpr std::size_t kMaxStoredReportSize = 64 * 1024 * 1024;

constexpr const char* kExcludedSuffixes[] = {".DS_Store", ".analyzer", ".plist", ".data", ".meta", ".desc", ".unreadable"};

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string describe(const platform::Error& error) { return error.description; }

// A stored report is a crash of an earlier launch, so its session and user are looked up before
// this launch's entry of the context's history (the last one). A crash time in whole seconds is
// moved to the end of its second, which may lie after this launch began when it began within
// that second.
template <typename History>
platform::WallTime beforeThisLaunch(platform::WallTime crashTime, const History& history) {
  if (history.empty() || !history.back()->timestamp) return crashTime;
  return std::min(crashTime, *history.back()->timestamp);
}

}  // namespace

// ---- Construction and the singleton

Crashes::Crashes() {
  registerCrashModelClasses();
  PulseUserDefaults::shared()->migrateKeys({{"PulseCrashesIsEnabled", std::string("kTLCrashesIsEnabledKey")},
                                            {"PulseAppDidReceiveMemoryWarning", std::string("TLAppDidReceiveMemoryWarning")},
                                            {"PulseCrashesUserConfirmation", std::string("TLUserConfirmation")}},
                                           kServiceName);
  Utility::addMigrationClasses({{"TLAppleErrorLog", "TLMAppleErrorLog"},
                                {"TLThread", "TLMThread"},
                                {"TLWrapperException", "TLMWrapperException"},
                                {"TLAbstractErrorLog", "TLMAbstractErrorLog"},
                                {"TLHandledErrorLog", "TLMHandledErrorLog"},
                                {"TLException", "TLMWrapperExceptionModel"},
                                {"TLMException", "TLMWrapperExceptionModel"},
                                {"TLStackFrame", "TLMStackFrame"},
                                {"TLBinary", "TLMBinary"},
                                {"TLErrorAttachmentLog", "TLMErrorAttachmentLog"},
                                {"TLErrorReport", "TLMErrorReport"}});
  appStartTime_ = platform::Clock::shared()->wallNow();
  crashesPathComponent_ = CrashesUtil::crashesDir();
  logBufferPathComponent_ = CrashesUtil::logBufferDir();
  analyzerInProgressFilePathComponent_ = fmt::format("{}/{}", crashesPathComponent_, kAnalyzerFileName);
  delayedProcessingSemaphore_ = std::make_shared<platform::DispatchSemaphore>(0);
  channelUnitConfiguration_ = std::make_shared<ChannelUnitConfiguration>(kGroupId, 2, 1, 1, 3);
  std::lock_guard lock(lock_);
  crashes_buffer::setupLogBuffer();
}

Crashes::~Crashes() {
  if (memoryPressureSource_) memoryPressureSource_->cancel();
}

std::shared_ptr<Crashes> Crashes::sharedInstance() {
  auto& s = slot();
  std::lock_guard lock(s.lock);
  if (!s.instance) s.instance = std::make_shared<Crashes>();
  return s.instance;
}

void Crashes::resetSharedInstance() {
  std::shared_ptr<Crashes> dropped;
  {
    auto& s = slot();
    std::lock_guard lock(s.lock);
    dropped = std::move(s.instance);
  }
  if (dropped) {
    std::lock_guard lock(configurationMutex());
    dropped->observers_.removeAll();
    if (dropped->memoryPressureSource_) dropped->memoryPressureSource_->cancel();
  }
  processingOnce().resetForTesting();
}

std::shared_ptr<const ChannelUnitConfiguration> Crashes::channelUnitConfiguration() const {
  return channelUnitConfiguration_;
}

// ---- Start

void Crashes::startWithChannelGroup(std::shared_ptr<ChannelGroupProtocol> channelGroup,
                                    std::optional<std::string> appSecret,
                                    std::optional<std::string> transmissionTargetToken, bool fromApplication) {
  std::lock_guard configuration(configurationMutex());
  // Capture is installed and the pending report picked up (enabled state) before the service
  // sees any log.
  ServiceAbstract::startWithChannelGroup(channelGroup, std::move(appSecret), std::move(transmissionTargetToken),
                                         fromApplication);
  if (channelGroup) channelGroup->addDelegate(shared_from_this());
  processLogBufferAfterCrash();
  processMemoryWarningInLastSession();
  TLM_LOG_VERBOSE(kLogTag, "Started crash service.");
}

void Crashes::updateConfigurationWithAppSecret(std::optional<std::string> appSecret,
                                               std::optional<std::string> transmissionTargetToken) {
  std::lock_guard configuration(configurationMutex());
  processLogBufferAfterCrash();
  ServiceAbstract::updateConfigurationWithAppSecret(std::move(appSecret), std::move(transmissionTargetToken));
}

void Crashes::processMemoryWarningInLastSession() {
  if (!isEnabled()) return;
  const auto defaults = PulseUserDefaults::shared();
  const bool warned = defaults->boolForKey(kMemoryWarningKey, false);
  didReceiveMemoryWarningInLastSession_ = warned;
  if (warned) TLM_LOG_DEBUG(kLogTag, "The application received a low memory warning in the last session.");
  defaults->removeObject(kMemoryWarningKey);
}

// ---- Enabled state

void Crashes::applyEnabledState(bool isEnabled) {
  std::lock_guard configuration(configurationMutex());
  ServiceAbstract::applyEnabledState(isEnabled);
  observers_.removeAll();
  if (isEnabled) {
    const auto setupDelegate = WrapperCrashesHelper::crashHandlerSetupDelegate();
    const bool uncaught = setupDelegate ? setupDelegate->shouldEnableUncaughtExceptionHandler() : true;
    if (setupDelegate) setupDelegate->willSetUpCrashHandlers();
    configureCrashReporterWithUncaughtExceptionHandlerEnabled(uncaught);
    if (setupDelegate) setupDelegate->didSetUpCrashHandlers();

    std::weak_ptr<Crashes> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    observers_ += center.addObserver(platform::kApplicationWillEnterForegroundNotification, nullptr,
                                     [weak](const platform::Notification&) {
                                       if (const auto self = weak.lock()) self->applicationWillEnterForeground();
                                     });
    const auto bundle = platform::Bundle::main();
    if (bundle && bundle->executablePath().string().find(".appex/") != std::string::npos) {
      // An application extension gets no memory-warning notification: the system's pressure
      // levels stand in for it.
      auto source = platform::MemoryPressureSource::create(
          platform::MemoryPressureSource::kWarning | platform::MemoryPressureSource::kCritical,
          platform::DispatchQueue::main());
      source->setEventHandler([weak] {
        if (const auto self = weak.lock()) self->didReceiveMemoryWarning();
      });
      source->resume();
      std::lock_guard lock(lock_);
      memoryPressureSource_ = std::move(source);
    } else {
      observers_ += center.addObserver(platform::kApplicationDidReceiveMemoryWarningNotification, nullptr,
                                       [weak](const platform::Notification&) {
                                         if (const auto self = weak.lock()) self->didReceiveMemoryWarning();
                                       });
    }

    const auto reporter = crashReporter();
    // Switched on at run time: a report written while the service was off is discarded.
    if (!this->isEnabled() && reporter) (void)reporter->purgePendingCrashReport();
    if (reporter && reporter->hasPendingCrashReport()) {
      didCrashInLastSession_ = true;
      TLM_LOG_DEBUG(kLogTag, "The application crashed in the last session.");
      handleLatestCrashReport();
    }
    auto files = persistedCrashReports();
    bool nothingStored = false;
    {
      std::lock_guard lock(lock_);
      crashFiles_ = std::move(files);
      nothingStored = crashFiles_.empty();
    }
    if (!nothingStored) {
      startDelayedCrashProcessing();
    } else {
      delayedProcessingSemaphore_->signal();
      clearContextHistoryAndKeepCurrentSession();
    }
    TLM_LOG_INFO(kLogTag, Pulse::isDebuggerAttached()
                              ? "Crashes service has been enabled but the service cannot detect crashes due to "
                                "running the application with a debugger attached."
                              : "Crashes service has been enabled.");
  } else {
    std::shared_ptr<platform::MemoryPressureSource> source;
    {
      std::lock_guard lock(lock_);
      source = std::move(memoryPressureSource_);
      memoryPressureSource_.reset();
    }
    if (source) source->cancel();
    TLM_LOG_DEBUG(kLogTag, "Cleaning up all crash files.");
    WrapperExceptionManager::deleteAllWrapperExceptions();
    deleteAllFromCrashesDirectory();
    crashes_buffer::emptyLogBufferFiles();
    removeAnalyzerFile();
    if (const auto reporter = crashReporter()) (void)reporter->purgePendingCrashReport();
    clearUnprocessedReports();
    clearContextHistoryAndKeepCurrentSession();
    PulseUserDefaults::shared()->removeObject(kMemoryWarningKey);
    TLM_LOG_INFO(kLogTag, "Crashes service has been disabled.");
  }
}

void Crashes::clearContextHistoryAndKeepCurrentSession() {
  DeviceTracker::sharedInstance()->clearDevices();
  SessionContext::sharedInstance()->clearSessionHistoryAndKeepCurrentSession(true);
  UserIdContext::sharedInstance()->clearUserIdHistory();
}

void Crashes::configureCrashReporterWithUncaughtExceptionHandlerEnabled(bool enableUncaughtExceptionHandler) {
  std::shared_ptr<crash::Reporter> reporter;
  {
    std::lock_guard lock(lock_);
    if (crashReporter_) {
      TLM_LOG_DEBUG(kLogTag, "Already configured CrashReporter.");
      return;
    }
    TLM_LOG_DEBUG(kLogTag, enableUncaughtExceptionHandler
                               ? "EnableUncaughtExceptionHandler is set to YES"
                               : "EnableUncaughtExceptionHandler is set to NO, we're running in a wrapper SDK runtime.");
    std::uint64_t signalHandlerType = crash::ReporterSignalHandlerTypeBSD;
    if (isMachExceptionHandlerEnabled()) {
      signalHandlerType = crash::ReporterSignalHandlerTypeMach;
      TLM_LOG_VERBOSE(kLogTag, "Enabled Mach exception handler.");
    }
    auto config = std::make_shared<crash::ReporterConfig>(signalHandlerType, crash::ReporterSymbolicationStrategyNone,
                                                          enableUncaughtExceptionHandler);
    crashReporter_ = crash::Reporter::createWithBundle(*platform::Bundle::main(), config);
    reporter = crashReporter_;
  }
  WrapperExceptionManager::setCrashReporter(reporter);
  if (Pulse::isDebuggerAttached()) {
    TLM_LOG_WARNING(kLogTag, "Detecting crashes is NOT enabled due to running the app with a debugger attached.");
    return;
  }
  if (!reporter) {
    TLM_LOG_ERROR(kLogTag, "Could not enable crash reporter: the reporter could not be created.");
    return;
  }
  const auto initialHandler = platform::uncaughtExceptionHandler();
  reporter->setCrashCallbacks(tlmCrashesCallbacks);
  if (auto enabled = reporter->enableCrashReporter(); !enabled.ok()) {
    TLM_LOG_ERROR(kLogTag, fmt::format("Could not enable crash reporter: {}", describe(enabled.error())));
  }
  const auto currentHandler = platform::uncaughtExceptionHandler();
  if (currentHandler && currentHandler != initialHandler) {
    exceptionHandler_ = currentHandler;
    TLM_LOG_DEBUG(kLogTag, "Exception handler successfully initialized.");
  } else if (currentHandler && !enableUncaughtExceptionHandler) {
    exceptionHandler_ = currentHandler;
    TLM_LOG_DEBUG(kLogTag, "Exception handler successfully initialized but it has not been registered due to the "
                           "wrapper SDK.");
  } else {
    TLM_LOG_ERROR(kLogTag, "Exception handler could not be set. Make sure there is no other exception handler set up!");
  }
  CrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(tlm_report_cxx_exception);
  ApplicationForwarder::registerForwarding();
}

// ---- Memory warnings and foreground

void Crashes::didReceiveMemoryWarning() {
  TLM_LOG_DEBUG(kLogTag, "The application received a low memory warning in the last session.");
  PulseUserDefaults::shared()->setObject(platform::plist::Value(true), kMemoryWarningKey);
}

void Crashes::applicationWillEnterForeground() {
  bool stored = false;
  {
    std::lock_guard lock(lock_);
    stored = !crashFiles_.empty();
  }
  if (stored) startDelayedCrashProcessing();
}

// ---- The pending report and the stored ones

void Crashes::createAnalyzerFile() {
  if (Utility::fileExistsForPathComponent(analyzerInProgressFilePathComponent_)) return;
  if (!Utility::createFileAtPathComponent(analyzerInProgressFilePathComponent_, platform::Data{}, false, false)) {
    TLM_LOG_ERROR(kLogTag, "Couldn't create crash analyzer file.");
  }
}

void Crashes::removeAnalyzerFile() { Utility::deleteItemForPathComponent(analyzerInProgressFilePathComponent_); }

void Crashes::handleLatestCrashReport() {
  const auto reporter = crashReporter();
  if (!reporter) return;
  if (Utility::fileExistsForPathComponent(analyzerInProgressFilePathComponent_)) {
    TLM_LOG_ERROR(kLogTag, "Error on loading the crash report, it will be purged.");
  } else {
    createAnalyzerFile();
    auto data = reporter->loadPendingCrashReportData();
    if (!data.ok()) {
      TLM_LOG_ERROR(kLogTag, fmt::format("Couldn't load crash report: {}", describe(data.error())));
    } else if (auto report = crash::Report::createWithData(data->data(), data->size()); !report.ok()) {
      TLM_LOG_WARNING(kLogTag, fmt::format("Couldn't parse crash report: {}", describe(report.error())));
    } else {
      const double seconds = platform::secondsSince1970(platform::Clock::shared()->wallNow()) - kReferenceDateOffset;
      const auto component = fmt::format("{}/{:.0f}", crashesPathComponent_, seconds);
      Utility::createFileAtPathComponent(component, platform::Data(data->begin(), data->end()), true, false);
      auto summary = ErrorLogFormatter::errorReportFromCrashReport(*report);
      {
        std::lock_guard lock(lock_);
        lastSessionCrashReport_ = summary;
      }
      WrapperExceptionManager::correlateLastSavedWrapperExceptionToReport({summary});
    }
  }
  removeAnalyzerFile();
  (void)reporter->purgePendingCrashReport();
}

std::vector<fs::path> Crashes::persistedCrashReports() {
  std::vector<fs::path> result;
  const auto folder = Utility::fullURLForPathComponent(crashesPathComponent_);
  std::error_code error;
  fs::directory_iterator it;
  if (folder) it = fs::directory_iterator(*folder, error);
  if (!folder || error) {
    TLM_LOG_ERROR(kLogTag, "No persisted crashes found.");
    return result;
  }
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    std::error_code statError;
    if (!fs::is_regular_file(entry, statError)) continue;
    const auto size = fs::file_size(entry, statError);
    if (statError || size == 0) continue;
    const auto name = entry.filename().string();
    bool excluded = false;
    for (const auto* suffix : kExcludedSuffixes) excluded = excluded || endsWith(name, suffix);
    if (!excluded) result.push_back(entry);
  }
  return result;
}

void Crashes::deleteCrashReportWithFileURL(const fs::path& url) { Utility::deleteFileAtURL(url); }

void Crashes::deleteAllFromCrashesDirectory() {
  Utility::deleteItemForPathComponent(crashesPathComponent_);
  std::lock_guard lock(lock_);
  crashFiles_.clear();
}

void Crashes::clearUnprocessedReports() {
  std::lock_guard lock(lock_);
  if (unprocessedLogs_) unprocessedLogs_->clear();
  if (unprocessedReports_) unprocessedReports_->clear();
  if (unprocessedFilePaths_) unprocessedFilePaths_->clear();
}

// ---- Delayed processing

void Crashes::startDelayedCrashProcessing() {
  std::weak_ptr<Crashes> weak = weak_from_this();
  platform::DispatchQueue::global()->after(std::chrono::seconds(1), [weak] {
    const auto self = weak.lock();
    if (!self) return;
    if (self->isAutomaticProcessingEnabled() && Utility::applicationState() == ApplicationState::Background) {
      TLM_LOG_WARNING(kLogTag, "Crashes will not be processed because the application is in the background.");
      return;
    }
    processingOnce().call([&self] {
      self->startCrashProcessing();
      self->delayedProcessingSemaphore_->signal();
    });
  });
}

void Crashes::startCrashProcessing() {
  TLM_LOG_DEBUG(kLogTag, "Start delayed CrashManager processing");
  const auto handler = exceptionHandler();
  if (handler && platform::uncaughtExceptionHandler() != handler) {
    TLM_LOG_WARNING(kLogTag, "Another exception handler was added. If this invokes any kind of exit() after processing "
                             "the exception, which causes any subsequent error handler not to be invoked, these "
                             "crashes will NOT be reported to Pulse!");
  }
  processCrashReports();
}

void Crashes::processCrashReports() {
  if (!isEnabled()) {
    TLM_LOG_DEBUG(kLogTag, "Crashes service is disabled; discard all crash reports");
    deleteAllFromCrashesDirectory();
    WrapperExceptionManager::deleteAllWrapperExceptions();
    return;
  }
  std::vector<fs::path> files;
  {
    std::lock_guard lock(lock_);
    unprocessedReports_.emplace();
    unprocessedLogs_.emplace();
    unprocessedFilePaths_.emplace();
    files = crashFiles_;
  }
  struct Decoded {
    fs::path file;
    std::shared_ptr<const crash::Report> report;
    std::shared_ptr<const ErrorReport> summary;
  };
  std::vector<Decoded> decoded;
  std::vector<fs::path> unreadable;
  for (const auto& file : files) {
    std::error_code error;
    if (fs::file_size(file, error) == 0 || error) continue;
    auto data = platform::FileManager::defaultManager().readFile(file, kMaxStoredReportSize);
    if (!data.ok() || data->empty()) continue;
    auto report = crash::Report::createWithData(data->data(), data->size());
    if (!report.ok()) {
      TLM_LOG_WARNING(kLogTag, fmt::format("Crash report found but couldn't parse it, discard the crash report: {}",
                                           describe(report.error())));
      unreadable.push_back(file);
      continue;
    }
    decoded.push_back({file, *report, ErrorLogFormatter::errorReportFromCrashReport(*report)});
  }
  // A report that does not decode is moved aside, never to be tried again (nothing is lost:
  // disabling deletes it with the folder); a failed move leaves it.
  for (const auto& file : unreadable) {
    const auto aside = fs::path(file.string() + kUnreadableSuffix);
    if (auto moved = platform::FileManager::defaultManager().moveItem(file, aside); !moved.ok()) {
      TLM_LOG_ERROR(kLogTag, fmt::format("Couldn't move the unreadable crash report aside: {}", describe(moved.error())));
      continue;
    }
    std::lock_guard lock(lock_);
    std::erase(crashFiles_, file);
  }
  std::vector<std::shared_ptr<const ErrorReport>> summaries;
  for (const auto& each : decoded) summaries.push_back(each.summary);
  WrapperExceptionManager::correlateLastSavedWrapperExceptionToReport(summaries);

  const bool automatic = isAutomaticProcessingEnabled();
  for (const auto& each : decoded) {
    TLM_LOG_VERBOSE(kLogTag, "Crash reports found");
    auto errorLog = ErrorLogFormatter::errorLogFromCrashReport(*each.report);
    // The log carries the summary's identifier, so attachments and the wrapper exception point
    // at the sent log even when the report had no identifier of its own.
    if (each.summary->incidentIdentifier()) errorLog->errorId = each.summary->incidentIdentifier();
    const std::string description = each.summary->description();
    if (automatic && !shouldProcessErrorReport(each.summary)) {
      TLM_LOG_DEBUG(kLogTag, fmt::format("shouldProcessErrorReport returned NO, discard the crash report: {}", description));
      WrapperExceptionManager::deleteWrapperExceptionWithUUIDString(each.summary->incidentIdentifier().value_or(""));
      deleteCrashReportWithFileURL(each.file);
      std::lock_guard lock(lock_);
      std::erase(crashFiles_, each.file);
      continue;
    }
    TLM_LOG_DEBUG(kLogTag, (automatic ? "shouldProcessErrorReport is not implemented or returned YES, processing the "
                                        "crash report: "
                                      : "Automatic crash processing is disabled, storing the crash report for later "
                                        "processing: ") +
                               description);
    std::lock_guard lock(lock_);
    unprocessedLogs_->push_back(errorLog);
    unprocessedReports_->push_back(each.summary);
    unprocessedFilePaths_->push_back(each.file);
  }
  if (automatic) sendCrashReportsOrAwaitUserConfirmation();
}

bool Crashes::shouldProcessErrorReport(const std::shared_ptr<const ErrorReport>& report) {
  const auto delegate = currentDelegate();
  return delegate ? delegate->shouldProcessErrorReport(*this, report) : true;
}

bool Crashes::shouldAlwaysSend() { return PulseUserDefaults::shared()->boolForKey(kUserConfirmationKey, false); }

bool Crashes::sendCrashReportsOrAwaitUserConfirmation() {
  const bool alwaysSend = shouldAlwaysSend();
  {
    std::lock_guard lock(lock_);
    if (!unprocessedReports_ || unprocessedReports_->empty()) return alwaysSend;
  }
  if (alwaysSend) {
    TLM_LOG_DEBUG(kLogTag, "The flag for user confirmation is set to TLMUserConfirmationAlways, continue sending logs");
    handleUserConfirmation(static_cast<std::uint64_t>(UserConfirmation::send));
    return true;
  }
  if (isAutomaticProcessingEnabled()) {
    if (!userConfirmationHandler() || !userPromptedForConfirmation()) {
      TLM_LOG_DEBUG(kLogTag, "The user confirmation handler is not implemented or returned NO, continue sending logs");
      handleUserConfirmation(static_cast<std::uint64_t>(UserConfirmation::send));
    }
    return false;
  }
  TLM_LOG_DEBUG(kLogTag, "Automatic crash processing is disabled and \"AlwaysSend\" is false. Awaiting user confirmation.");
  return false;
}

bool Crashes::userPromptedForConfirmation() {
  const auto handler = userConfirmationHandler();
  std::vector<std::shared_ptr<const ErrorReport>> reports;
  {
    std::lock_guard lock(lock_);
    if (unprocessedReports_) reports = *unprocessedReports_;
  }
  if (!handler) return false;
  // The service's mutex is not held while the main thread runs the handler.
  bool answer = false;
  if (platform::MainQueue::isMainThread()) {
    answer = handler(reports);
  } else {
    platform::MainQueue::shared()->sync([&] { answer = handler(reports); });
  }
  return answer;
}

void Crashes::notifyWithUserConfirmation(std::uint64_t confirmation) {
  const auto instance = sharedInstance();
  bool processed = false;
  {
    std::lock_guard lock(instance->lock_);
    processed = instance->unprocessedReports_.has_value();
  }
  if (!userConfirmationHandler() && !processed) {
    TLM_LOG_ERROR(kLogTag, "Incorrect usage of notifyWithUserConfirmation: it should only be called from "
                           "userConfirmationHandler. For more information refer to the documentation.");
    return;
  }
  instance->handleUserConfirmation(confirmation);
}

void Crashes::handleUserConfirmation(std::uint64_t confirmation) {
  std::vector<std::shared_ptr<AppleErrorLog>> logs;
  std::vector<std::shared_ptr<const ErrorReport>> reports;
  std::vector<fs::path> paths;
  {
    std::lock_guard lock(lock_);
    if (unprocessedLogs_) logs = *unprocessedLogs_;
    if (unprocessedReports_) reports = *unprocessedReports_;
    if (unprocessedFilePaths_) paths = *unprocessedFilePaths_;
  }
  const std::size_t count = std::min({logs.size(), reports.size(), paths.size()});
  if (confirmation == static_cast<std::uint64_t>(UserConfirmation::dontSend)) {
    for (std::size_t i = 0; i < count; ++i) {
      deleteCrashReportWithFileURL(paths[i]);
      WrapperExceptionManager::deleteWrapperExceptionWithUUIDString(reports[i]->incidentIdentifier().value_or(""));
      std::lock_guard lock(lock_);
      std::erase(crashFiles_, paths[i]);
    }
    clearUnprocessedReports();
    clearContextHistoryAndKeepCurrentSession();
    return;
  }
  if (confirmation == static_cast<std::uint64_t>(UserConfirmation::always)) {
    PulseUserDefaults::shared()->setObject(platform::plist::Value(true), kUserConfirmationKey);
  }
  const auto delegate = currentDelegate();
  const auto unit = channelUnit();
  for (std::size_t i = 0; i < count; ++i) {
    const auto& errorLog = logs[i];
    const auto& report = reports[i];
    const std::string incident = report->incidentIdentifier().value_or("");
    std::optional<Attachments> attachments;
    if (delegate) attachments = delegate->attachmentsWithCrashes(*this, report);
    if (!attachments) {
      TLM_LOG_DEBUG(kLogTag, "attachmentsWithCrashes is not implemented");
    } else {
      for (const auto& attachment : *attachments) {
        if (attachment && !attachment->device) attachment->device = errorLog->device;
      }
    }
    if (errorLog->timestamp) {
      const auto sessions = SessionContext::sharedInstance();
      const auto users = UserIdContext::sharedInstance();
      errorLog->sid = sessions->sessionIdAt(beforeThisLaunch(*errorLog->timestamp, sessions->sessionHistory()));
      errorLog->userId = users->userIdAt(beforeThisLaunch(*errorLog->timestamp, users->userIdHistory()));
    }
    // The file goes once the unit is done with the log (didCompleteEnqueueingLog): a crash or a
    // kill before the log is stored leaves the report for the next launch.
    {
      std::lock_guard lock(lock_);
      pendingReports_[errorLog.get()] = PendingReport{paths[i], incident};
      std::erase(crashFiles_, paths[i]);
    }
    if (unit) unit->enqueueItem(errorLog, kFlagsCritical);
    sendErrorAttachments(attachments, incident);
  }
  clearUnprocessedReports();
  clearContextHistoryAndKeepCurrentSession();
}

void Crashes::sendErrorAttachmentsWithIncidentIdentifier(const std::optional<Attachments>& attachments,
                                                         const std::string& incidentIdentifier) {
  sharedInstance()->sendErrorAttachments(attachments, incidentIdentifier);
}

void Crashes::sendErrorAttachments(const std::optional<Attachments>& attachments, const std::string& incidentIdentifier) {
  if (!attachments) return;
  const auto unit = channelUnit();
  for (const auto& attachment : *attachments) {
    if (!attachment) continue;
    attachment->errorId = incidentIdentifier;
    if (!validatePropertiesForAttachment(*attachment)) {
      TLM_LOG_ERROR(kLogTag, "Not all required fields are present in TLMErrorAttachmentLog.");
      continue;
    }
    if (attachment->data->size() > kMaxAttachmentSize) {
      TLM_LOG_ERROR(kLogTag, fmt::format("Discarding attachment with size above {} bytes: size={}, fileName={}.",
                                         kMaxAttachmentSize, attachment->data->size(),
                                         attachment->filename.value_or("(null)")));
      continue;
    }
    if (unit) unit->enqueueItem(attachment, kFlagsNormal);
  }
}

bool Crashes::validatePropertiesForAttachment(const ErrorAttachmentLog& attachment) {
  return attachment.errorId && !attachment.errorId->empty() && attachment.attachmentId &&
         !attachment.attachmentId->empty() && attachment.data && !attachment.data->empty() && attachment.contentType &&
         !attachment.contentType->empty();
}

std::vector<std::shared_ptr<const ErrorReport>> Crashes::unprocessedCrashReports() {
  // Processing opens the gate; a service that is not started or is disabled never processes,
  // and waiting for it would block the caller for good. (Asked before the service's mutex.)
  if (!canBeUsed() || !isEnabled()) return {};
  delayedProcessingSemaphore_->wait();
  delayedProcessingSemaphore_->signal();
  std::lock_guard lock(lock_);
  return unprocessedReports_ ? *unprocessedReports_ : std::vector<std::shared_ptr<const ErrorReport>>{};
}

bool Crashes::sendCrashReportsOrAwaitUserConfirmationForFilteredIds(const std::vector<std::string>& incidentIdentifiers) {
  {
    std::lock_guard lock(lock_);
    if (unprocessedReports_ && unprocessedLogs_ && unprocessedFilePaths_) {
      std::vector<std::shared_ptr<AppleErrorLog>> keptLogs;
      std::vector<std::shared_ptr<const ErrorReport>> keptReports;
      std::vector<fs::path> keptPaths;
      for (std::size_t i = 0; i < unprocessedReports_->size(); ++i) {
        const auto incident = (*unprocessedReports_)[i]->incidentIdentifier().value_or("");
        if (std::find(incidentIdentifiers.begin(), incidentIdentifiers.end(), incident) != incidentIdentifiers.end()) {
          keptLogs.push_back((*unprocessedLogs_)[i]);
          keptReports.push_back((*unprocessedReports_)[i]);
          keptPaths.push_back((*unprocessedFilePaths_)[i]);
          continue;
        }
        WrapperExceptionManager::deleteWrapperExceptionWithUUIDString(incident);
        deleteCrashReportWithFileURL((*unprocessedFilePaths_)[i]);
        std::erase(crashFiles_, (*unprocessedFilePaths_)[i]);
      }
      *unprocessedLogs_ = std::move(keptLogs);
      *unprocessedReports_ = std::move(keptReports);
      *unprocessedFilePaths_ = std::move(keptPaths);
    }
  }
  return sendCrashReportsOrAwaitUserConfirmation();
}

// ---- Handled errors

std::optional<std::string> Crashes::trackError(const platform::Error& error, const std::optional<Properties>& properties,
                                               const std::optional<Attachments>& attachments) {
  return sharedInstance()->trackError(ExceptionModel::createWithError(error), properties, attachments);
}

std::optional<std::string> Crashes::trackException(const std::shared_ptr<const ExceptionModel>& exception,
                                                   const std::optional<Properties>& properties,
                                                   const std::optional<Attachments>& attachments) {
  return sharedInstance()->trackError(exception, properties, attachments);
}

std::optional<std::string> Crashes::trackError(const std::shared_ptr<const ExceptionModel>& exception,
                                               const std::optional<Properties>& properties,
                                               const std::optional<Attachments>& attachments) {
  // Asked before the service's mutex (lock order).
  if (!canBeUsed() || !isEnabled()) return std::nullopt;
  // The unit comes under the configuration mutex, and enqueueing may take an analytics lock:
  // both come before the service's mutex, which the buffer's copy of the log takes itself.
  const auto unit = channelUnit();
  auto log = std::make_shared<HandledErrorLog>();
  log->userId = UserIdContext::sharedInstance()->userId();
  log->errorId = platform::Uuid::random().string();
  log->exception = exception;
  if (properties && !properties->empty()) {
    log->properties = Utility::validateProperties(*properties, fmt::format("ErrorLog: {}", *log->errorId), *log->type);
  }
  if (unit) unit->enqueueItem(log, kFlagsNormal);
  if (attachments) sendErrorAttachments(attachments, *log->errorId);
  return log->errorId;
}

std::shared_ptr<ErrorReport> Crashes::buildHandledErrorReportWithErrorID(const std::string& errorId) {
  return std::make_shared<ErrorReport>(errorId, std::nullopt, std::nullopt, std::nullopt, std::nullopt, appStartTime_,
                                       platform::Clock::shared()->wallNow(), std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, DeviceTracker::sharedInstance()->device(), 0);
}

// ---- The crash-time buffer

void Crashes::processLogBufferAfterCrash() {
  const auto group = channelGroup();
  if (!group) return;
  auto unit = group->addChannelUnitWithConfiguration(std::make_shared<ChannelUnitConfiguration>(kBufferGroupId, 2, 1, 50, 1));
  {
    std::lock_guard lock(lock_);
    bufferChannelUnit_ = unit;
  }
  for (auto& log : crashes_buffer::readBufferedLogs(targetTokenEncrypter_)) {
    if (unit) unit->enqueueItem(log, kFlagsNormal);
  }
}

void Crashes::didPrepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log,
                            const std::string& internalId, Flags flags) {
  (void)channel, (void)flags;
  if (!log || !isEnabled()) return;
  std::lock_guard lock(lock_);
  crashes_buffer::storeLog(log, internalId, targetTokenEncrypter_);
}

void Crashes::didCompleteEnqueueingLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                       const std::shared_ptr<AbstractLog>& log, const std::string& internalId) {
  (void)channel;
  std::optional<PendingReport> sent;
  {
    std::lock_guard lock(lock_);
    crashes_buffer::releaseLog(internalId, log.get());
    if (const auto found = pendingReports_.find(log.get()); found != pendingReports_.end()) {
      sent = found->second;
      pendingReports_.erase(found);
    }
  }
  // The crash error log is stored (or filtered, or discarded): its report file may go now.
  if (sent) {
    deleteCrashReportWithFileURL(sent->file);
    WrapperExceptionManager::deleteWrapperExceptionWithUUIDString(sent->incidentIdentifier);
  }
}

// ---- Send notifications

std::shared_ptr<CrashesDelegate> Crashes::currentDelegate() const {
  std::lock_guard lock(lock_);
  return delegate_.lock();
}

void Crashes::notifyDelegate(
    const std::shared_ptr<AbstractLog>& log,
    std::function<void(CrashesDelegate&, Crashes&, const std::shared_ptr<const ErrorReport>&)> notify) {
  const auto errorLog = std::dynamic_pointer_cast<AppleErrorLog>(log);
  if (!errorLog || !currentDelegate()) return;
  std::shared_ptr<const ErrorReport> report = ErrorLogFormatter::errorReportFromLog(*errorLog);
  std::weak_ptr<Crashes> weak = weak_from_this();
  DispatcherUtil::performBlockOnMainThread([weak, report, notify = std::move(notify)] {
    const auto self = weak.lock();
    if (!self) return;
    if (const auto delegate = self->currentDelegate()) notify(*delegate, *self, report);
  });
}

void Crashes::willSendLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log) {
  (void)channel;
  notifyDelegate(log, [](CrashesDelegate& delegate, Crashes& crashes, const std::shared_ptr<const ErrorReport>& report) {
    delegate.willSendErrorReport(crashes, report);
  });
}

void Crashes::didSucceedSendingLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                   const std::shared_ptr<AbstractLog>& log) {
  (void)channel;
  notifyDelegate(log, [](CrashesDelegate& delegate, Crashes& crashes, const std::shared_ptr<const ErrorReport>& report) {
    delegate.didSucceedSendingErrorReport(crashes, report);
  });
}

void Crashes::didFailSendingLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log,
                                const std::optional<platform::Error>& error) {
  (void)channel;
  notifyDelegate(log, [error](CrashesDelegate& delegate, Crashes& crashes,
                              const std::shared_ptr<const ErrorReport>& report) {
    delegate.didFailSendingErrorReport(crashes, report, error);
  });
}

// ---- Class-level operations

void Crashes::generateTestCrash() {
  const auto instance = sharedInstance();
  std::lock_guard configuration(configurationMutex());
  std::lock_guard lock(instance->lock_);
  if (!instance->canBeUsed()) return;
  if (Utility::currentAppEnvironment() == Environment::Store) {
    TLM_LOG_WARNING(kLogTag, "GenerateTestCrash was just called in an App Store environment. The call will be ignored.");
    return;
  }
  if (Pulse::isDebuggerAttached()) {
    TLM_LOG_WARNING(kLogTag, "The debugger is attached. The following crash cannot be detected by the SDK!");
  }
  __builtin_trap();
}

bool Crashes::hasCrashedInLastSession() { return sharedInstance()->didCrashInLastSession_.load(); }

bool Crashes::hasReceivedMemoryWarningInLastSession() {
  return sharedInstance()->didReceiveMemoryWarningInLastSession_.load();
}

std::shared_ptr<const ErrorReport> Crashes::lastSessionCrashReport() {
  const auto instance = sharedInstance();
  std::lock_guard lock(instance->lock_);
  return instance->lastSessionCrashReport_;
}

std::shared_ptr<CrashesDelegate> Crashes::delegate() { return sharedInstance()->currentDelegate(); }

void Crashes::setDelegate(const std::shared_ptr<CrashesDelegate>& delegate) {
  const auto instance = sharedInstance();
  std::lock_guard lock(instance->lock_);
  instance->delegate_ = delegate;
}

void Crashes::setUserConfirmationHandler(UserConfirmationHandler handler) {
  const auto instance = sharedInstance();
  std::lock_guard lock(instance->lock_);
  instance->userConfirmationHandler_ = std::move(handler);
}

UserConfirmationHandler Crashes::userConfirmationHandler() {
  const auto instance = sharedInstance();
  std::lock_guard lock(instance->lock_);
  return instance->userConfirmationHandler_;
}

void Crashes::disableMachExceptionHandler() { sharedInstance()->setEnableMachExceptionHandler(false); }

void Crashes::applicationDidReportException(const platform::LanguageException& exception) {
  if (Pulse::isDebuggerAttached()) return;
  if (const auto handler = sharedInstance()->exceptionHandler()) handler(exception);
}

void WrapperCrashesHelper::setAutomaticProcessing(bool enabled) {
  Crashes::sharedInstance()->setAutomaticProcessingEnabled(enabled);
}

bool WrapperCrashesHelper::automaticProcessing() { return Crashes::sharedInstance()->isAutomaticProcessingEnabled(); }

std::vector<std::shared_ptr<const ErrorReport>> WrapperCrashesHelper::unprocessedCrashReports() {
  return Crashes::sharedInstance()->unprocessedCrashReports();
}

bool WrapperCrashesHelper::sendCrashReportsOrAwaitUserConfirmationForFilteredIds(
    const std::vector<std::string>& incidentIdentifiers) {
  return Crashes::sharedInstance()->sendCrashReportsOrAwaitUserConfirmationForFilteredIds(incidentIdentifiers);
}

void WrapperCrashesHelper::sendErrorAttachments(
    const std::optional<std::vector<std::shared_ptr<ErrorAttachmentLog>>>& attachments,
    const std::string& incidentIdentifier) {
  Crashes::sharedInstance()->sendErrorAttachments(attachments, incidentIdentifier);
}

std::shared_ptr<ErrorReport> WrapperCrashesHelper::buildHandledErrorReportWithErrorID(const std::string& errorId) {
  return Crashes::sharedInstance()->buildHandledErrorReportWithErrorID(errorId);
}

// ---- Accessors

std::shared_ptr<crash::Reporter> Crashes::crashReporter() const {
  std::lock_guard lock(lock_);
  return crashReporter_;
}

std::vector<fs::path> Crashes::crashFiles() const {
  std::lock_guard lock(lock_);
  return crashFiles_;
}

std::shared_ptr<ChannelUnitProtocol> Crashes::bufferChannelUnit() const {
  std::lock_guard lock(lock_);
  return bufferChannelUnit_;
}

std::shared_ptr<platform::MemoryPressureSource> Crashes::memoryPressureSource() const {
  std::lock_guard lock(lock_);
  return memoryPressureSource_;
}

}  // namespace tlm
