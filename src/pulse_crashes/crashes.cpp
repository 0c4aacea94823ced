// The crash service itself: the singleton, its start, the enabled state with the crash reporter's
// configuration and the memory warnings, and the class-level operations. The reports are
// processed in crashes_reports.cpp, the logs it sends and watches are in crashes_logs.cpp.
#include "pulse_crashes/crashes.h"

#include <fmt/format.h>

#include "crash_reporter/reporter.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/dispatch_queue.h"
#include "platform/memory_pressure_source.h"
#include "pulse/context/device_tracker.h"
#include "pulse/context/session_context.h"
#include "pulse/context/user_id_context.h"
#include "pulse/pulse.h"
#include "pulse/util/configuration_lock.h"
#include "pulse/util/logger.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse/util/utility.h"
#include "pulse_crashes/buffer/crashes_log_buffer.h"
#include "pulse_crashes/crashes_reports.h"
#include "pulse_crashes/crashes_util.h"
#include "pulse_crashes/cxx/cxx_exception_handler.h"
#include "pulse_crashes/model/crash_models.h"
#include "pulse_crashes/wrapper/wrapper_exception_manager.h"

namespace tlm {

namespace fs = std::filesystem;

namespace {

// Holds the process-wide service instance, guarded by its own mutex and not by the service's
// lock_.
struct Slot {
  std::mutex lock;
  std::shared_ptr<Crashes> instance;
};

// The function-local static is built on first use, so the slot exists before any caller locks it.
Slot& slot() {
  static Slot slot;
  return slot;
}

}  // namespace

// ---- Construction and the singleton

Crashes::Crashes() {
  registerCrashModelClasses();
  // Pairs each current user-defaults key with an older key name, scoped to this service's name.
  PulseUserDefaults::shared()->migrateKeys({{"PulseCrashesIsEnabled", std::string("kTLCrashesIsEnabledKey")},
                                            {"PulseAppDidReceiveMemoryWarning", std::string("TLAppDidReceiveMemoryWarning")},
                                            {"PulseCrashesUserConfirmation", std::string("TLUserConfirmation")}},
                                           kServiceName);
  // Pairs older archived class names with the current ones.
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
  // The analyzer file lives inside the crashes directory.
  analyzerInProgressFilePathComponent_ = fmt::format("{}/{}", crashesPathComponent_, kAnalyzerFileName);
  delayedProcessingSemaphore_ = std::make_shared<platform::DispatchSemaphore>(0);
  // Built once here and handed out unchanged by channelUnitConfiguration().
  channelUnitConfiguration_ = std::make_shared<ChannelUnitConfiguration>(kGroupId, 2, 1, 1, 3);
  // The set-up empties every slot, and filling and releasing run under this same lock_, so holding
  // it keeps the set-up from overlapping a fill.
  std::lock_guard lock(lock_);
  crashes_buffer::setupLogBuffer();
}

Crashes::~Crashes() {
  // The pressure source is stopped here because resetSharedInstance may already have cancelled it
  // or it may never have been made.
  if (memoryPressureSource_) memoryPressureSource_->cancel();
}

// The instance is created lazily under the slot mutex, so every caller gets the same instance
// until resetSharedInstance drops it.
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
    // The instance is moved out under the slot lock, and the teardown runs after that lock is
    // released. Other holders keep the object alive, but a later sharedInstance call builds a new
    // one.
    dropped = std::move(s.instance);
  }
  if (dropped) {
    std::lock_guard lock(configurationMutex());
    dropped->observers_.removeAll();
    if (dropped->memoryPressureSource_) dropped->memoryPressureSource_->cancel();
  }
  // The report-processing once-flag is reset even when no instance existed.
  crashes_reports::processingOnce().resetForTesting();
}

std::shared_ptr<const ChannelUnitConfiguration> Crashes::channelUnitConfiguration() const {
  return channelUnitConfiguration_;
}

// ---- Start

void Crashes::startWithChannelGroup(std::shared_ptr<ChannelGroupProtocol> channelGroup,
                                    std::optional<std::string> appSecret,
                                    std::optional<std::string> transmissionTargetToken, bool fromApplication) {
  // The configuration mutex stays held through the base start and each step after it, so an enable
  // or a configuration update cannot run between them.
  std::lock_guard configuration(configurationMutex());
  // Capture is installed and the pending report picked up (enabled state) before the service
  // sees any log.
  ServiceAbstract::startWithChannelGroup(channelGroup, std::move(appSecret), std::move(transmissionTargetToken),
                                         fromApplication);
  // The service becomes a delegate only when a group is given. The buffered-log and memory-warning
  // steps still run without one.
  if (channelGroup) channelGroup->addDelegate(shared_from_this());
  processLogBufferAfterCrash();
  processMemoryWarningInLastSession();
  TLM_LOG_VERBOSE(kLogTag, "Started crash service.");
}

void Crashes::updateConfigurationWithAppSecret(std::optional<std::string> appSecret,
                                               std::optional<std::string> transmissionTargetToken) {
  std::lock_guard configuration(configurationMutex());
  // The logs left by the last crash are handled before the base class takes the new configuration.
  processLogBufferAfterCrash();
  ServiceAbstract::updateConfigurationWithAppSecret(std::move(appSecret), std::move(transmissionTargetToken));
}

void Crashes::processMemoryWarningInLastSession() {
  // When disabled, the cached flag keeps its earlier value and the stored key is left alone.
  if (!isEnabled()) return;
  const auto defaults = PulseUserDefaults::shared();
  const bool warned = defaults->boolForKey(kMemoryWarningKey, false);
  didReceiveMemoryWarningInLastSession_ = warned;
  if (warned) TLM_LOG_DEBUG(kLogTag, "The application received a low memory warning in the last session.");
  // The key is removed after it is read, so a warning is reported for one following session only.
  // didReceiveMemoryWarning writes it again if a warning arrives in this session.
  defaults->removeObject(kMemoryWarningKey);
}

// ---- Enabled state

void Crashes::applyEnabledState(bool isEnabled) {
  std::lock_guard configuration(configurationMutex());
  ServiceAbstract::applyEnabledState(isEnabled);
  // Observers are always cleared first, so enabling again does not register them twice, and
  // disabling leaves none behind.
  observers_.removeAll();
  if (isEnabled) {
    const auto setupDelegate = WrapperCrashesHelper::crashHandlerSetupDelegate();
    // Without a setup delegate the uncaught exception handler is enabled. With one, its will/did
    // calls bracket the reporter configuration.
    const bool uncaught = setupDelegate ? setupDelegate->shouldEnableUncaughtExceptionHandler() : true;
    if (setupDelegate) setupDelegate->willSetUpCrashHandlers();
    configureCrashReporterWithUncaughtExceptionHandlerEnabled(uncaught);
    if (setupDelegate) setupDelegate->didSetUpCrashHandlers();

    // The callbacks hold only a weak pointer, so they do not keep the service alive and do nothing
    // once it is gone.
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
      // The source is stored under lock_ because the accessor and the disable branch read it under
      // that lock.
      std::lock_guard lock(lock_);
      memoryPressureSource_ = std::move(source);
    } else {
      observers_ += center.addObserver(platform::kApplicationDidReceiveMemoryWarningNotification, nullptr,
                                       [weak](const platform::Notification&) {
                                         if (const auto self = weak.lock()) self->didReceiveMemoryWarning();
                                       });
    }

    // The reporter is null when it could not be created, and each use below checks for that.
    const auto reporter = crashReporter();
    // Switched on at run time: a report written while the service was off is discarded.
    if (!this->isEnabled() && reporter) (void)reporter->purgePendingCrashReport();
    if (reporter && reporter->hasPendingCrashReport()) {
      didCrashInLastSession_ = true;
      TLM_LOG_DEBUG(kLogTag, "The application crashed in the last session.");
      handleLatestCrashReport();
    }
    // The persisted report list replaces crashFiles_ under lock_. If it is empty, the semaphore is
    // signalled so that waiters for delayed processing do not block, and the context history is
    // cleared.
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
      // The source is taken out under lock_ and cancelled after the lock is released.
      source = std::move(memoryPressureSource_);
      memoryPressureSource_.reset();
    }
    if (source) source->cancel();
    TLM_LOG_DEBUG(kLogTag, "Cleaning up all crash files.");
    // The cleanup removes wrapper exceptions and the crashes directory, then truncates the buffer
    // files (token files stay), removes the analyzer file and purges the reporter's pending
    // report. It then clears unprocessed reports, context history and the stored memory-warning
    // flag.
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
  // The device and user-id histories are cleared entirely, while the session history keeps the
  // current session.
  DeviceTracker::sharedInstance()->clearDevices();
  SessionContext::sharedInstance()->clearSessionHistoryAndKeepCurrentSession(true);
  UserIdContext::sharedInstance()->clearUserIdHistory();
}

void Crashes::configureCrashReporterWithUncaughtExceptionHandlerEnabled(bool enableUncaughtExceptionHandler) {
  std::shared_ptr<crash::Reporter> reporter;
  {
    std::lock_guard lock(lock_);
    // A reporter is configured at most once per instance: a second call only logs. lock_ is
    // released before the handlers are installed.
    if (crashReporter_) {
      TLM_LOG_DEBUG(kLogTag, "Already configured CrashReporter.");
      return;
    }
    TLM_LOG_DEBUG(kLogTag, enableUncaughtExceptionHandler
                               ? "EnableUncaughtExceptionHandler is set to YES"
                               : "EnableUncaughtExceptionHandler is set to NO, we're running in a wrapper SDK runtime.");
    // BSD signal handling is the default, and Mach exception handling replaces it when enabled.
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
  // The wrapper exception manager gets the reporter even when it is null or a debugger is
  // attached.
  WrapperExceptionManager::setCrashReporter(reporter);
  // With a debugger attached, neither the callbacks nor the reporter are installed, so nothing is
  // captured.
  if (Pulse::isDebuggerAttached()) {
    TLM_LOG_WARNING(kLogTag, "Detecting crashes is NOT enabled due to running the app with a debugger attached.");
    return;
  }
  if (!reporter) {
    TLM_LOG_ERROR(kLogTag, "Could not enable crash reporter: the reporter could not be created.");
    return;
  }
  // The uncaught handler is sampled before and after enabling, to tell whether enabling installed
  // a new one.
  const auto initialHandler = platform::uncaughtExceptionHandler();
  // These callbacks route the crash signal to tlm_crash_callback, which writes the crash-time log
  // buffer.
  reporter->setCrashCallbacks(tlmCrashesCallbacks);
  if (auto enabled = reporter->enableCrashReporter(); !enabled.ok()) {
    TLM_LOG_ERROR(kLogTag, fmt::format("Could not enable crash reporter: {}", enabled.error().description));
  }
  const auto currentHandler = platform::uncaughtExceptionHandler();
  // The handler is kept when enabling changed it, or when one exists and the uncaught handler was
  // meant to stay unregistered. In any other case an error is logged.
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
  // This step runs even when enabling or the handler set-up failed. Only an attached debugger or a
  // missing reporter returns before it.
  CrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(tlm_report_cxx_exception);
  ApplicationForwarder::registerForwarding();
}

// ---- Memory warnings and foreground

void Crashes::didReceiveMemoryWarning() {
  TLM_LOG_DEBUG(kLogTag, "The application received a low memory warning in the last session.");
  // The flag is stored so that processMemoryWarningInLastSession can read it at the next start.
  PulseUserDefaults::shared()->setObject(platform::plist::Value(true), kMemoryWarningKey);
}

void Crashes::applicationWillEnterForeground() {
  bool stored = false;
  {
    std::lock_guard lock(lock_);
    // crashFiles_ is read under lock_ and delayed processing starts outside it.
    stored = !crashFiles_.empty();
  }
  if (stored) startDelayedCrashProcessing();
}

// ---- Class-level operations

void Crashes::generateTestCrash() {
  const auto instance = sharedInstance();
  // The configuration mutex is taken before lock_, in the same order as applyEnabledState.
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
  // The trap ends the process, so the locks held here are never released.
  __builtin_trap();
}

// Both flags are atomics, read without lock_. Calling either one creates the instance if none
// exists.
bool Crashes::hasCrashedInLastSession() { return sharedInstance()->didCrashInLastSession_.load(); }

bool Crashes::hasReceivedMemoryWarningInLastSession() {
  return sharedInstance()->didReceiveMemoryWarningInLastSession_.load();
}

std::shared_ptr<const ErrorReport> Crashes::lastSessionCrashReport() {
  const auto instance = sharedInstance();
  // The report pointer is copied under lock_, so the caller keeps it even if it is replaced.
  std::lock_guard lock(instance->lock_);
  return instance->lastSessionCrashReport_;
}

std::shared_ptr<CrashesDelegate> Crashes::delegate() { return sharedInstance()->currentDelegate(); }

void Crashes::setDelegate(const std::shared_ptr<CrashesDelegate>& delegate) {
  const auto instance = sharedInstance();
  // The delegate and the confirmation handler are replaced and read under lock_.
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

// Reports are ignored while a debugger is attached, and nothing happens when no handler was kept.
void Crashes::applicationDidReportException(const platform::LanguageException& exception) {
  if (Pulse::isDebuggerAttached()) return;
  if (const auto handler = sharedInstance()->exceptionHandler()) handler(exception);
}

// Each WrapperCrashesHelper call forwards to the shared instance, creating it if none exists.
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
  // Each accessor returns a copy taken under lock_, a snapshot that later changes do not alter.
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
