#pragma once
// The store of wrapper exceptions: ties the last wrapper exception saved before a crash to the
// crash report of the next launch, and the support a wrapper SDK uses to take over crash-handler
// set-up. Class-level operations only; any thread.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pulse_crashes/model/error_attachment_log.h"
#include "pulse_crashes/model/error_report.h"
#include "pulse_crashes/wrapper/wrapper_exception.h"

namespace crash {
class Reporter;
}

namespace tlm {

inline constexpr std::string_view kPulseCrashesLogTag = "PulseCrashes";

class WrapperExceptionManager {
 public:
  static constexpr const char* kLastSavedWrapperExceptionFileName = "last_saved_wrapper_exception";

  // Kept strongly; handed over by the crash service right after it creates the reporter.
  static void setCrashReporter(std::shared_ptr<crash::Reporter> reporter);
  // Saves the exception as the last one, then writes a live report of the calling thread to the
  // reporter's pending-report path.
  static void saveWrapperExceptionAndCrashReport(const std::shared_ptr<const WrapperException>& exception);
  static void saveWrapperException(const std::shared_ptr<const WrapperException>& exception);
  // Archives it into the wrapper-exceptions folder under that name (atomic, overwriting).
  static void saveWrapperException(const std::shared_ptr<const WrapperException>& exception, const std::string& baseFilename);
  // A missing file is an error here; the lookups by incident identifier and the correlation treat
  // it as the normal case (a crash without a wrapper exception) and say nothing.
  static std::shared_ptr<const WrapperException> loadWrapperExceptionWithBaseFilename(const std::string& baseFilename);
  // The cached one for the incident identifier, else the one on disk, else none.
  static std::shared_ptr<const WrapperException> loadWrapperExceptionWithUUIDString(const std::string& uuid);
  static void deleteWrapperExceptionWithBaseFilename(const std::string& baseFilename);
  // Deletes the file; the cache entry stays.
  static void deleteWrapperExceptionWithUUIDString(const std::string& uuid);
  static void deleteAllWrapperExceptions();
  // Moves the last saved wrapper exception to the report of the same process (dropped when none
  // matches).
  static void correlateLastSavedWrapperExceptionToReport(const std::vector<std::shared_ptr<const ErrorReport>>& reports);

  // Drops the reporter and the cache.
  static void resetForTesting();
};

// The optional steps a wrapper SDK takes around the crash service's handler set-up.
class CrashHandlerSetupDelegate {
 public:
  virtual ~CrashHandlerSetupDelegate() = default;
  virtual void willSetUpCrashHandlers() {}
  virtual void didSetUpCrashHandlers() {}
  virtual bool shouldEnableUncaughtExceptionHandler() { return true; }
};

class WrapperCrashesHelper {
 public:
  static std::shared_ptr<WrapperCrashesHelper> sharedInstance();
  // Held weakly.
  static void setCrashHandlerSetupDelegate(const std::shared_ptr<CrashHandlerSetupDelegate>& delegate);
  static std::shared_ptr<CrashHandlerSetupDelegate> crashHandlerSetupDelegate();
  static std::shared_ptr<CrashHandlerSetupDelegate> getCrashHandlerSetupDelegate() { return crashHandlerSetupDelegate(); }
  // The crash service's automatic processing: off when a wrapper SDK processes reports itself.
  static void setAutomaticProcessing(bool enabled);
  static bool automaticProcessing();

  // The crash service's report handling, for a wrapper SDK that processes reports itself. Each
  // forwards to the service's operation of the same name.
  // Waits until processing has run, then the reports waiting for the wrapper. Without a started,
  // enabled service nothing will ever process: none, at once.
  static std::vector<std::shared_ptr<const ErrorReport>> unprocessedCrashReports();
  // Keeps the waiting reports with these incident identifiers (the others are deleted unsent),
  // then sends them or waits for the user's confirmation; true when sent because "always send"
  // is stored.
  static bool sendCrashReportsOrAwaitUserConfirmationForFilteredIds(const std::vector<std::string>& incidentIdentifiers);
  // Each valid attachment, tagged with the identifier, goes out through the service's unit
  // (nothing while the service is not started or is disabled).
  static void sendErrorAttachments(const std::optional<std::vector<std::shared_ptr<ErrorAttachmentLog>>>& attachments,
                                   const std::string& incidentIdentifier);
  // The summary of a handled error with that id (this launch's start time, now, this device).
  static std::shared_ptr<ErrorReport> buildHandledErrorReportWithErrorID(const std::string& errorId);

  static void resetSharedInstance();

 private:
  std::mutex lock_;
  std::weak_ptr<CrashHandlerSetupDelegate> delegate_;
};

class ApplicationForwarder {
 public:
  static constexpr const char* kEnabledKey = "PulseApplicationForwarderEnabled";
  // Reads the main bundle's switch (absent = enabled) and logs which; nothing is forwarded.
  static void registerForwarding();
};

}  // namespace tlm
