// The crash service's reports: the one a crash of the last run left with the crash reporter, moved
// into "crashes/"; the stored ones, processed once per process a second after enabling (the
// delegate's filter, the user's confirmation, attachments); the wrapper SDK's filtered sending.
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "crash_reporter/format/report.h"
#include "crash_reporter/reporter.h"
#include "platform/clock.h"
#include "platform/dispatch_queue.h"
#include "platform/file_manager.h"
#include "platform/main_queue.h"
#include "pulse/context/session_context.h"
#include "pulse/context/user_id_context.h"
#include "pulse/util/logger.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse/util/utility.h"
#include "pulse_crashes/crashes.h"
#include "pulse_crashes/crashes_reports.h"
#include "pulse_crashes/error_log_formatter.h"
#include "pulse_crashes/wrapper/wrapper_exception_manager.h"

namespace tlm {

namespace fs = std::filesystem;

namespace {

// Larger files are no report of ours; they are skipped unread.
constexpr std::size_t kMaxStoredReportSize = 64 * 1024 * 1024;

// persistedCrashReports skips any file whose name ends with one of these suffixes, even when its
// contents could be read.
constexpr const char* kExcludedSuffixes[] = {".DS_Store", ".analyzer", ".plist", ".data", ".meta", ".desc", ".unreadable"};

std::string describe(const platform::Error& error) { return error.description; }

// A stored report is a crash of an earlier launch, so its session and user are looked up before
// this launch's entry of the context's history (the last one). A crash time known to the second
// stands for the whole second: the crashed launch may have set its session in that second's last
// millisecond, after the .999 the log carries, so the lookup runs to the second's end, or to this
// launch's entry when this launch began within that second.
template <typename History>
platform::WallTime beforeThisLaunch(platform::WallTime crashTime, const History& history) {
  // The crashed launch is looked up no later than the end of the crash's second. For example, with
  // a crash at 10:00:05, the lookup runs to the end of that second; if this launch's history entry
  // is 10:00:05.400, the earlier of the two, 10:00:05.400, is used. With no history or an entry
  // without a timestamp, only the span end counts.
  const auto spanEnd = ErrorLogFormatter::crashSpanEnd(crashTime);
  if (history.empty() || !history.back()->timestamp) return spanEnd;
  return std::min(spanEnd, *history.back()->timestamp);
}

}  // namespace

// A function-local static, so there is one gate per process for every service instance; processing
// runs at most once until the gate is reset.
platform::ResettableOnce& crashes_reports::processingOnce() {
  static platform::ResettableOnce once;
  return once;
}

// ---- The pending report and the stored ones

void Crashes::createAnalyzerFile() {
  // An existing marker is left as it is, and creating the marker twice is never attempted.
  if (Utility::fileExistsForPathComponent(analyzerInProgressFilePathComponent_)) return;
  if (!Utility::createFileAtPathComponent(analyzerInProgressFilePathComponent_, platform::Data{}, false, false)) {
    TLM_LOG_ERROR(kLogTag, "Couldn't create crash analyzer file.");
  }
}

void Crashes::removeAnalyzerFile() { Utility::deleteItemForPathComponent(analyzerInProgressFilePathComponent_); }

// The analyzer marker guards the load. If it is already present at entry, an earlier load never
// finished, so the pending report is purged unread. Otherwise the marker is created, and the
// report is loaded, parsed and copied into the crashes folder. The marker is removed and the
// reporter's pending report purged on every path, including load or parse failures, which drop the
// report.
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
      // The file is named by whole seconds since the reference date, formatted with no decimals.
      const auto component = fmt::format("{}/{:.0f}", crashesPathComponent_, seconds);
      Utility::createFileAtPathComponent(component, platform::Data(data->begin(), data->end()), true, false);
      auto summary = ErrorLogFormatter::errorReportFromCrashReport(*report);
      {
        std::lock_guard lock(lock_);
        // lastSessionCrashReport_ is read from other threads, which the concurrency test does, so
        // it is written under the mutex.
        lastSessionCrashReport_ = summary;
      }
      // Ties a wrapper SDK's last saved exception to this one report, the crash of the last run.
      WrapperExceptionManager::correlateLastSavedWrapperExceptionToReport({summary});
    }
  }
  // Runs on every branch, so the next launch does not see a leftover marker and purge a report by
  // mistake.
  removeAnalyzerFile();
  (void)reporter->purgePendingCrashReport();
}

// Lists the crashes folder in sorted name order. It skips anything that is not a regular file, is
// empty, cannot be sized or has an excluded suffix. An error while iterating stops the listing but
// keeps the entries already read; a missing folder gives an empty list.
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
  // The error_code overload of increment reports failures instead of throwing them.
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
    for (const auto* suffix : kExcludedSuffixes) excluded = excluded || name.ends_with(suffix);
    if (!excluded) result.push_back(entry);
  }
  return result;
}

void Crashes::deleteCrashReportWithFileURL(const fs::path& url) { Utility::deleteFileAtURL(url); }

// Deletes the whole folder, then forgets every listed file, so later processing cannot try a path
// that no longer exists.
void Crashes::deleteAllFromCrashesDirectory() {
  Utility::deleteItemForPathComponent(crashesPathComponent_);
  std::lock_guard lock(lock_);
  crashFiles_.clear();
}

// The lists are emptied but stay engaged. notifyWithUserConfirmation reads has_value() as proof
// that processing has run, so a cleared list still counts as processed.
void Crashes::clearUnprocessedReports() {
  std::lock_guard lock(lock_);
  if (unprocessedLogs_) unprocessedLogs_->clear();
  if (unprocessedReports_) unprocessedReports_->clear();
  if (unprocessedFilePaths_) unprocessedFilePaths_->clear();
}

// ---- Delayed processing

void Crashes::startDelayedCrashProcessing() {
  // The one-second delay runs on a global queue. The weak reference lets a released service skip
  // the work.
  std::weak_ptr<Crashes> weak = weak_from_this();
  platform::DispatchQueue::global()->after(std::chrono::seconds(1), [weak] {
    const auto self = weak.lock();
    if (!self) return;
    // With automatic processing on and the app in the background, this returns before the once
    // gate, so neither processing nor the semaphore signal happens on this call.
    if (self->isAutomaticProcessingEnabled() && Utility::applicationState() == ApplicationState::Background) {
      TLM_LOG_WARNING(kLogTag, "Crashes will not be processed because the application is in the background.");
      return;
    }
    // The semaphore is signalled only after processing finishes, which releases callers blocked in
    // unprocessedCrashReports.
    crashes_reports::processingOnce().call([&self] {
      self->startCrashProcessing();
      self->delayedProcessingSemaphore_->signal();
    });
  });
}

void Crashes::startCrashProcessing() {
  TLM_LOG_DEBUG(kLogTag, "Start delayed CrashManager processing");
  const auto handler = exceptionHandler();
  // The handler is compared with the one installed now; another handler replacing it after the
  // start triggers the warning the end-to-end "other-handler" run checks for.
  if (handler && platform::uncaughtExceptionHandler() != handler) {
    TLM_LOG_WARNING(kLogTag, "Another exception handler was added. If this invokes any kind of exit() after processing "
                             "the exception, which causes any subsequent error handler not to be invoked, these "
                             "crashes will NOT be reported to Pulse!");
  }
  processCrashReports();
}

void Crashes::processCrashReports() {
  // A disabled service keeps no reports: the folder and every wrapper exception are deleted
  // without reading them.
  if (!isEnabled()) {
    TLM_LOG_DEBUG(kLogTag, "Crashes service is disabled; discard all crash reports");
    deleteAllFromCrashesDirectory();
    WrapperExceptionManager::deleteAllWrapperExceptions();
    return;
  }
  std::vector<fs::path> files;
  {
    std::lock_guard lock(lock_);
    // Engaging the three lists, even while they are empty, marks that processing has started.
    unprocessedReports_.emplace();
    unprocessedLogs_.emplace();
    unprocessedFilePaths_.emplace();
    // A copy of the file list is taken, so the file reads below run without the mutex.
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
    // Empty or unsizable files are skipped but stay on disk and in crashFiles_.
    if (fs::file_size(file, error) == 0 || error) continue;
    // Reads at most kMaxStoredReportSize bytes; a failed or empty read skips the file.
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
    // A file is removed from crashFiles_ only after it has moved aside; a failed move leaves it
    // listed for the next processing.
    if (auto moved = platform::FileManager::defaultManager().moveItem(file, aside); !moved.ok()) {
      TLM_LOG_ERROR(kLogTag, fmt::format("Couldn't move the unreadable crash report aside: {}", describe(moved.error())));
      continue;
    }
    std::lock_guard lock(lock_);
    std::erase(crashFiles_, file);
  }
  std::vector<std::shared_ptr<const ErrorReport>> summaries;
  for (const auto& each : decoded) summaries.push_back(each.summary);
  // Every decoded summary is offered at once, so the saved wrapper exception can find the report
  // of its own process.
  WrapperExceptionManager::correlateLastSavedWrapperExceptionToReport(summaries);

  const bool automatic = isAutomaticProcessingEnabled();
  for (const auto& each : decoded) {
    TLM_LOG_VERBOSE(kLogTag, "Crash reports found");
    auto errorLog = ErrorLogFormatter::errorLogFromCrashReport(*each.report);
    // The log carries the summary's identifier, so attachments and the wrapper exception point
    // at the sent log even when the report had no identifier of its own.
    if (each.summary->incidentIdentifier()) errorLog->errorId = each.summary->incidentIdentifier();
    const std::string description = each.summary->description();
    // The delegate's filter applies only in automatic mode. A declined report loses its file, its
    // wrapper exception and its entry in crashFiles_.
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
    // The three lists are appended together, so one index names the same report in each; later
    // code relies on this.
    std::lock_guard lock(lock_);
    unprocessedLogs_->push_back(errorLog);
    unprocessedReports_->push_back(each.summary);
    unprocessedFilePaths_->push_back(each.file);
  }
  // In manual mode the reports wait until the app calls sendCrashReportsOrAwaitUserConfirmation or
  // notifyWithUserConfirmation.
  if (automatic) sendCrashReportsOrAwaitUserConfirmation();
}

bool Crashes::shouldProcessErrorReport(const std::shared_ptr<const ErrorReport>& report) {
  const auto delegate = currentDelegate();
  // With no delegate, every report is processed.
  return delegate ? delegate->shouldProcessErrorReport(*this, report) : true;
}

// The persisted "always send" answer; it is false until the user chooses always.
bool Crashes::shouldAlwaysSend() { return PulseUserDefaults::shared()->boolForKey(kUserConfirmationKey, false); }

// Returns true only when the persisted always-send flag is set. With nothing unprocessed, it
// returns that flag without sending.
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
    // A missing handler, or one that returns false, sends at once; a handler that returns true
    // means the app answers later through notifyWithUserConfirmation.
    if (!userConfirmationHandler() || !userPromptedForConfirmation()) {
      TLM_LOG_DEBUG(kLogTag, "The user confirmation handler is not implemented or returned NO, continue sending logs");
      handleUserConfirmation(static_cast<std::uint64_t>(UserConfirmation::send));
    }
    return false;
  }
  TLM_LOG_DEBUG(kLogTag, "Automatic crash processing is disabled and \"AlwaysSend\" is false. Awaiting user confirmation.");
  return false;
}

// The handler gets a snapshot of the reports and always runs on the main thread: it is called
// directly when already there, and otherwise through a blocking sync, so the caller waits for its
// answer.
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

// Rejected only when there is no confirmation handler and processing has never run; otherwise the
// answer is applied to the shared instance.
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
  // Only as many reports as the shortest of the three snapshots are handled.
  const std::size_t count = std::min({logs.size(), reports.size(), paths.size()});
  // Don't send deletes each report's file, its wrapper exception and its entry in crashFiles_,
  // then clears the lists and the context history.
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
    // Always is persisted and then sent like send, so later launches skip the confirmation.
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
        // An attachment with no device of its own takes the crash log's device.
        if (attachment && !attachment->device) attachment->device = errorLog->device;
      }
    }
    if (errorLog->timestamp) {
      const auto sessions = SessionContext::sharedInstance();
      const auto users = UserIdContext::sharedInstance();
      // The session and user are those of the crashed launch, looked up in the histories before
      // they are cleared below.
      errorLog->sid = sessions->sessionIdAt(beforeThisLaunch(*errorLog->timestamp, sessions->sessionHistory()));
      errorLog->userId = users->userIdAt(beforeThisLaunch(*errorLog->timestamp, users->userIdHistory()));
    }
    // The file goes once the unit is done with the log (didCompleteEnqueueingLog): a crash or a
    // kill before the log is stored leaves the report for the next launch.
    {
      std::lock_guard lock(lock_);
      // Registered before enqueueItem, so didCompleteEnqueueingLog finds the file whenever the
      // unit finishes with the log; the entry is removed from crashFiles_ now so that later
      // processing does not pick the report up a second time.
      pendingReports_[errorLog.get()] = PendingReport{paths[i], incident};
      std::erase(crashFiles_, paths[i]);
    }
    if (unit) unit->enqueueItem(errorLog, kFlagsCritical);
    // A report without an incident identifier gives an empty id here, which
    // validatePropertiesForAttachment rejects, so its attachments are all dropped.
    sendErrorAttachments(attachments, incident);
  }
  clearUnprocessedReports();
  // The context history is cleared only after every log has taken its session and user from it.
  clearContextHistoryAndKeepCurrentSession();
}

void Crashes::sendErrorAttachmentsWithIncidentIdentifier(const std::optional<Attachments>& attachments,
                                                         const std::string& incidentIdentifier) {
  sharedInstance()->sendErrorAttachments(attachments, incidentIdentifier);
}

// Stamps each attachment with the error id, then drops null ones, ones missing a required field
// and ones over kMaxAttachmentSize. The rest are enqueued with normal flags.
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
    // The data is known to be non-null here because validation passed; a size exactly equal to the
    // limit is kept.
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
  // The error id, attachment id, data and content type must all be present and non-empty.
  return attachment.errorId && !attachment.errorId->empty() && attachment.attachmentId &&
         !attachment.attachmentId->empty() && attachment.data && !attachment.data->empty() && attachment.contentType &&
         !attachment.contentType->empty();
}

std::vector<std::shared_ptr<const ErrorReport>> Crashes::unprocessedCrashReports() {
  // Processing opens the gate; a service that is not started or is disabled never processes,
  // and waiting for it would block the caller for good. (Asked before the service's mutex.)
  if (!canBeUsed() || !isEnabled()) return {};
  // Waiting and then signalling again turns the semaphore into an open gate once processing has
  // signalled: every caller passes, and each one leaves it open for the next.
  delayedProcessingSemaphore_->wait();
  delayedProcessingSemaphore_->signal();
  std::lock_guard lock(lock_);
  return unprocessedReports_ ? *unprocessedReports_ : std::vector<std::shared_ptr<const ErrorReport>>{};
}

// Keeps only the reports whose incident identifier is in the list; a report without one matches
// only an empty string in the list. The rest are deleted, together with their wrapper exceptions
// and crashFiles_ entries, under the mutex, and the kept ones are then sent or held for
// confirmation.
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
  // Called after the mutex is released, because that method takes the mutex itself and may run the
  // handler on the main thread.
  return sendCrashReportsOrAwaitUserConfirmation();
}

}  // namespace tlm
