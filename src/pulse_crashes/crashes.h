#pragma once
// The crash-reporting service: a process-wide singleton started by the entry point before every
// other service (priority 999). Enabled, it configures the in-process crash reporter once per
// process (the crash callback writes the crash-time log buffer, the C++ terminate handler is
// registered), watches memory warnings, moves the report a crash of an earlier run left behind
// into "crashes/" and schedules its processing one second later. As a channel delegate it copies
// every unstored log into the crash-time buffer and tells its delegate when crash error logs are
// sent.
//
// Locks, in this order: the telemetry's configuration mutex (class-level operations, every start
// and enabled-state change), any analytics lock held while enqueueing, the service's recursive
// mutex (buffer, lists, handled errors), the encrypter's key lock. `canBeUsed` and `isEnabled`
// are asked before the service's mutex is taken.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch_semaphore.h"
#include "platform/error.h"
#include "platform/language_exception.h"
#include "platform/notification_center.h"
#include "pulse/channel/channel_protocols.h"
#include "pulse/service_abstract.h"
#include "pulse/storage/encrypter.h"
#include "pulse/util/utility.h"
#include "pulse_crashes/model/error_attachment_log.h"
#include "pulse_crashes/model/error_logs.h"
#include "pulse_crashes/model/error_report.h"

namespace crash {
class Reporter;
}
namespace platform {
class MemoryPressureSource;
}

namespace tlm {

class Crashes;

// Told about crash reports; every operation has a default. Held weakly. The send notifications
// run on the main thread, and their report is built only while a delegate is set.
class CrashesDelegate {
 public:
  virtual ~CrashesDelegate() = default;
  // Once per stored report during processing; false discards it.
  virtual bool shouldProcessErrorReport(Crashes& crashes, const std::shared_ptr<const ErrorReport>& report) {
    (void)crashes, (void)report;
    return true;
  }
  // Once per report being sent; none when the delegate supplies no attachments.
  virtual std::optional<std::vector<std::shared_ptr<ErrorAttachmentLog>>> attachmentsWithCrashes(
      Crashes& crashes, const std::shared_ptr<const ErrorReport>& report) {
    (void)crashes, (void)report;
    return std::nullopt;
  }
  virtual void willSendErrorReport(Crashes& crashes, const std::shared_ptr<const ErrorReport>& report) {
    (void)crashes, (void)report;
  }
  virtual void didSucceedSendingErrorReport(Crashes& crashes, const std::shared_ptr<const ErrorReport>& report) {
    (void)crashes, (void)report;
  }
  virtual void didFailSendingErrorReport(Crashes& crashes, const std::shared_ptr<const ErrorReport>& report,
                                         const std::optional<platform::Error>& error) {
    (void)crashes, (void)report, (void)error;
  }
};

// The answer to a confirmation request; any other value acts as `send`.
enum class UserConfirmation : std::uint64_t { dontSend = 0, send = 1, always = 2 };

// Asked on the main thread with the reports waiting; true keeps them waiting for
// Crashes::notifyWithUserConfirmation.
using UserConfirmationHandler = std::function<bool(const std::vector<std::shared_ptr<const ErrorReport>>& reports)>;

class Crashes final : public ServiceAbstract, public ChannelDelegate, public std::enable_shared_from_this<Crashes> {
 public:
  static constexpr const char* kClassName = "TLMCrashes";
  static constexpr const char* kServiceName = "Crashes";
  static constexpr const char* kGroupId = "Crashes";
  static constexpr const char* kBufferGroupId = "CrashesBuffer";
  static constexpr const char* kLogTag = "PulseCrashes";
  static constexpr std::int64_t kInitializationPriority = 999;
  static constexpr const char* kMemoryWarningKey = "AppDidReceiveMemoryWarning";
  static constexpr const char* kUserConfirmationKey = "CrashesUserConfirmation";
  static constexpr const char* kAnalyzerFileName = "TLCrashes.analyzer";
  // Seconds between 1970 and 2001-01-01T00:00:00Z: stored report names count from the latter.
  static constexpr double kReferenceDateOffset = 978307200;
  // Signal mode on Linux: the real signal machinery. The Mach mode is the in-process stand-in,
  // itself driven by signal handlers; setEnableMachExceptionHandler(true) selects it.
  static constexpr bool kDefaultEnableMachExceptionHandler = false;
  static constexpr Flags kFlagsNormal = 1;
  static constexpr Flags kFlagsCritical = 2;
  // Data longer than this makes an attachment too large to send.
  static constexpr std::size_t kMaxAttachmentSize = 7340032;
  // A stored report that does not decode is moved aside under this suffix.
  static constexpr const char* kUnreadableSuffix = ".unreadable";
  using Attachments = std::vector<std::shared_ptr<ErrorAttachmentLog>>;

  // Use sharedInstance(): the settings migration, the legacy archive names, the buffer's set-up.
  Crashes();
  ~Crashes() override;

  static std::shared_ptr<Crashes> sharedInstance();
  // Forgets the instance and resets the one-time guard of delayed processing.
  static void resetSharedInstance();
  static ServiceClass serviceClass() { return ServiceClass::of<Crashes>(); }

  // ---- Class-level operations (on the shared instance).
  // Stops the process with a trap instruction, except in a store build (a warning only).
  static void generateTestCrash();
  static bool hasCrashedInLastSession();
  static bool hasReceivedMemoryWarningInLastSession();
  static std::shared_ptr<const ErrorReport> lastSessionCrashReport();
  static std::shared_ptr<CrashesDelegate> delegate();
  static void setDelegate(const std::shared_ptr<CrashesDelegate>& delegate);
  // Only before the service is first enabled.
  static void disableMachExceptionHandler();
  // Hands the exception to the uncaught-exception handler found at set-up (which records it and
  // ends the process); nothing with a debugger attached.
  static void applicationDidReportException(const platform::LanguageException& exception);
  static void setUserConfirmationHandler(UserConfirmationHandler handler);
  static UserConfirmationHandler userConfirmationHandler();
  // The answer to the confirmation request (from the handler's UI or a wrapper SDK); any value.
  static void notifyWithUserConfirmation(std::uint64_t confirmation);
  static void sendErrorAttachmentsWithIncidentIdentifier(const std::optional<Attachments>& attachments,
                                                         const std::string& incidentIdentifier);
  // Handled errors: the error id, or none when the service cannot be used or is disabled.
  static std::optional<std::string> trackError(const platform::Error& error, const std::optional<Properties>& properties,
                                               const std::optional<Attachments>& attachments);
  static std::optional<std::string> trackException(const std::shared_ptr<const ExceptionModel>& exception,
                                                   const std::optional<Properties>& properties,
                                                   const std::optional<Attachments>& attachments);

  // ---- The service.
  std::string groupId() const override { return kGroupId; }
  std::string serviceName() const override { return kServiceName; }
  std::string logTag() const override { return kLogTag; }
  std::string className() const override { return kClassName; }
  std::int64_t initializationPriority() const override { return kInitializationPriority; }
  std::shared_ptr<const ChannelUnitConfiguration> channelUnitConfiguration() const override;
  void startWithChannelGroup(std::shared_ptr<ChannelGroupProtocol> channelGroup, std::optional<std::string> appSecret,
                             std::optional<std::string> transmissionTargetToken, bool fromApplication) override;
  void updateConfigurationWithAppSecret(std::optional<std::string> appSecret,
                                        std::optional<std::string> transmissionTargetToken) override;
  void applyEnabledState(bool isEnabled) override;

  // ---- Channel delegate.
  void didPrepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log,
                     const std::string& internalId, Flags flags) override;
  void didCompleteEnqueueingLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                const std::shared_ptr<AbstractLog>& log, const std::string& internalId) override;
  void willSendLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log) override;
  void didSucceedSendingLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                            const std::shared_ptr<AbstractLog>& log) override;
  void didFailSendingLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log,
                         const std::optional<platform::Error>& error) override;

  // ---- Set-up, state and the pickup of the last run's report.
  void configureCrashReporterWithUncaughtExceptionHandlerEnabled(bool enableUncaughtExceptionHandler);
  void applicationWillEnterForeground();
  void didReceiveMemoryWarning();
  void clearContextHistoryAndKeepCurrentSession();
  bool isMachExceptionHandlerEnabled() const { return enableMachExceptionHandler_.load(); }
  void setEnableMachExceptionHandler(bool enabled) { enableMachExceptionHandler_ = enabled; }
  bool isAutomaticProcessingEnabled() const { return automaticProcessingEnabled_.load(); }
  void setAutomaticProcessingEnabled(bool enabled) { automaticProcessingEnabled_ = enabled; }

  // Moves the reporter's pending report into "crashes/" (byte for byte) and keeps its summary.
  void handleLatestCrashReport();
  // The stored report files: regular, non-empty, none of the excluded suffixes; listing order.
  std::vector<std::filesystem::path> persistedCrashReports();
  // Processing one second from now on the global queue (once per process), unless the
  // application is in the background then.
  void startDelayedCrashProcessing();
  void startCrashProcessing();
  void processCrashReports();
  bool shouldProcessErrorReport(const std::shared_ptr<const ErrorReport>& report);
  // True when the reports are sent because the always-send choice is stored.
  bool sendCrashReportsOrAwaitUserConfirmation();
  bool userPromptedForConfirmation();
  bool shouldAlwaysSend();
  void handleUserConfirmation(std::uint64_t confirmation);
  void sendErrorAttachments(const std::optional<Attachments>& attachments, const std::string& incidentIdentifier);
  static bool validatePropertiesForAttachment(const ErrorAttachmentLog& attachment);
  // Waits until processing has run, then the reports waiting for a wrapper SDK; none at once
  // while the service is not started or is disabled (it will not process).
  std::vector<std::shared_ptr<const ErrorReport>> unprocessedCrashReports();
  bool sendCrashReportsOrAwaitUserConfirmationForFilteredIds(const std::vector<std::string>& incidentIdentifiers);
  // ---- Handled errors.
  std::optional<std::string> trackError(const std::shared_ptr<const ExceptionModel>& exception,
                                        const std::optional<Properties>& properties,
                                        const std::optional<Attachments>& attachments);
  std::shared_ptr<ErrorReport> buildHandledErrorReportWithErrorID(const std::string& errorId);
  void deleteCrashReportWithFileURL(const std::filesystem::path& url);
  void deleteAllFromCrashesDirectory();
  void createAnalyzerFile();
  void removeAnalyzerFile();
  void clearUnprocessedReports();
  // The buffer's unit "CrashesBuffer" is added and the logs of the last crash enqueued into it.
  void processLogBufferAfterCrash();
  void processMemoryWarningInLastSession();

  // ---- Accessors.
  std::shared_ptr<crash::Reporter> crashReporter() const;
  std::vector<std::filesystem::path> crashFiles() const;
  std::shared_ptr<ChannelUnitProtocol> bufferChannelUnit() const;
  std::shared_ptr<platform::MemoryPressureSource> memoryPressureSource() const;
  platform::UncaughtExceptionHandler exceptionHandler() const { return exceptionHandler_.load(); }
  platform::DispatchSemaphore& delayedProcessingSemaphore() { return *delayedProcessingSemaphore_; }
  platform::WallTime appStartTime() const { return appStartTime_; }
  Encrypter& targetTokenEncrypter() { return targetTokenEncrypter_; }
  // "crashes", "crashes/TLCrashes.analyzer".
  const std::string& crashesPathComponent() const { return crashesPathComponent_; }
  const std::string& analyzerInProgressFilePathComponent() const { return analyzerInProgressFilePathComponent_; }

 private:
  std::shared_ptr<CrashesDelegate> currentDelegate() const;
  // Builds the report of a crash error log and calls `notify` with it on the main thread.
  void notifyDelegate(const std::shared_ptr<AbstractLog>& log,
                      std::function<void(CrashesDelegate&, Crashes&, const std::shared_ptr<const ErrorReport>&)> notify);

  // Guards the buffer's calls, the lists, the last report and the delegate.
  mutable std::recursive_mutex lock_;

  std::atomic<bool> didCrashInLastSession_{false};
  std::atomic<bool> didReceiveMemoryWarningInLastSession_{false};
  std::atomic<bool> enableMachExceptionHandler_{kDefaultEnableMachExceptionHandler};
  std::atomic<bool> automaticProcessingEnabled_{true};
  std::shared_ptr<const ChannelUnitConfiguration> channelUnitConfiguration_;
  std::shared_ptr<const ErrorReport> lastSessionCrashReport_;
  std::shared_ptr<platform::DispatchSemaphore> delayedProcessingSemaphore_;
  std::shared_ptr<ChannelUnitProtocol> bufferChannelUnit_;
  Encrypter targetTokenEncrypter_;
  std::shared_ptr<platform::MemoryPressureSource> memoryPressureSource_;
  std::vector<std::filesystem::path> crashFiles_;
  std::string crashesPathComponent_;
  std::string logBufferPathComponent_;
  std::string analyzerInProgressFilePathComponent_;
  std::weak_ptr<CrashesDelegate> delegate_;
  std::shared_ptr<crash::Reporter> crashReporter_;
  std::atomic<platform::UncaughtExceptionHandler> exceptionHandler_{nullptr};
  platform::WallTime appStartTime_;
  platform::ObserverBag observers_;  // configuration mutex
  UserConfirmationHandler userConfirmationHandler_;
  // Sent crash error logs whose file goes once the unit is done with the log (stored, filtered
  // or discarded): the report file and the incident identifier, by log.
  struct PendingReport {
    std::filesystem::path file;
    std::string incidentIdentifier;
  };
  std::map<const AbstractLog*, PendingReport> pendingReports_;
  // Processing's lists (none until processing ran); the service's mutex.
  std::optional<std::vector<std::shared_ptr<AppleErrorLog>>> unprocessedLogs_;
  std::optional<std::vector<std::shared_ptr<const ErrorReport>>> unprocessedReports_;
  std::optional<std::vector<std::filesystem::path>> unprocessedFilePaths_;
};

}  // namespace tlm
