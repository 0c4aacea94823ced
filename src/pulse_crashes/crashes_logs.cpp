// The crash service's logs: handled errors sent as logs, the channel delegate's copies of every
// unstored log in the crash-time buffer (a crash report's file deleted once its log is stored),
// and the delegate's send notifications.
#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/uuid.h"
#include "pulse/context/device_tracker.h"
#include "pulse/context/user_id_context.h"
#include "pulse/util/dispatcher_util.h"
#include "pulse/util/utility.h"
#include "pulse_crashes/buffer/crashes_log_buffer.h"
#include "pulse_crashes/crashes.h"
#include "pulse_crashes/error_log_formatter.h"
#include "pulse_crashes/wrapper/wrapper_exception_manager.h"

namespace tlm {

// ---- Handled errors

std::optional<std::string> Crashes::trackError(const platform::Error& error, const std::optional<Properties>& properties,
                                               const std::optional<Attachments>& attachments) {
  // Wraps the platform error in an exception model and hands it to the shared instance. The error
  // id it returns is nullopt when the service is not started or is disabled.
  return sharedInstance()->trackError(ExceptionModel::createWithError(error), properties, attachments);
}

// Takes the same path as the error overload but with a model the caller already built, such as a
// wrapper SDK's.
std::optional<std::string> Crashes::trackException(const std::shared_ptr<const ExceptionModel>& exception,
                                                   const std::optional<Properties>& properties,
                                                   const std::optional<Attachments>& attachments) {
  return sharedInstance()->trackError(exception, properties, attachments);
}

// Builds a handled-error log with a fresh random error id, enqueues it and then sends any
// attachments under that id. The id is returned even when there is no channel unit and the log
// goes nowhere.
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
  // Empty property maps leave the log's properties unset; others are validated, and the error id
  // goes into the validation's context string.
  if (properties && !properties->empty()) {
    log->properties = Utility::validateProperties(*properties, fmt::format("ErrorLog: {}", *log->errorId), *log->type);
  }
  if (unit) unit->enqueueItem(log, kFlagsNormal);
  // Attachments follow the log and carry its error id, so the backend can tie them to the error.
  if (attachments) sendErrorAttachments(attachments, *log->errorId);
  return log->errorId;
}

// A handled error has no crash data, so the report carries only the id, the app start time, the
// current wall time and the device; every other field is empty.
std::shared_ptr<ErrorReport> Crashes::buildHandledErrorReportWithErrorID(const std::string& errorId) {
  return std::make_shared<ErrorReport>(errorId, std::nullopt, std::nullopt, std::nullopt, std::nullopt, appStartTime_,
                                       platform::Clock::shared()->wallNow(), std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, DeviceTracker::sharedInstance()->device(), 0);
}

// ---- The crash-time buffer

void Crashes::processLogBufferAfterCrash() {
  const auto group = channelGroup();
  if (!group) return;
  // Re-sent buffered logs go through a channel unit of their own under the buffer group id; the
  // end-to-end test expects each of them to arrive exactly once.
  auto unit = group->addChannelUnitWithConfiguration(std::make_shared<ChannelUnitConfiguration>(kBufferGroupId, 2, 1, 50, 1));
  {
    std::lock_guard lock(lock_);
    // Set under the service mutex because other threads read the service's state through the same
    // lock.
    bufferChannelUnit_ = unit;
  }
  // Every log that was still unstored at the last crash is read back from the buffer and enqueued
  // again; with no unit they are dropped.
  for (auto& log : crashes_buffer::readBufferedLogs(targetTokenEncrypter_)) {
    if (unit) unit->enqueueItem(log, kFlagsNormal);
  }
}

void Crashes::didPrepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log,
                            const std::string& internalId, Flags flags) {
  (void)channel, (void)flags;
  // Copies every prepared log into the crash-time buffer, so a crash before the log is stored can
  // re-send it. When the service is disabled, nothing is copied.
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
    // Frees the buffer slot of this log, whether it was stored, filtered or discarded; the
    // concurrency test expects every slot to be empty once the queue drains.
    crashes_buffer::releaseLog(internalId, log.get());
    // pendingReports_ is keyed by the log's address, which handleUserConfirmation registers before
    // it enqueues a crash error log.
    if (const auto found = pendingReports_.find(log.get()); found != pendingReports_.end()) {
      sent = found->second;
      pendingReports_.erase(found);
    }
  }
  // The crash error log is stored (or filtered, or discarded): its report file may go now.
  if (sent) {
    // The file and the wrapper exception are deleted after the mutex is released, so file I/O
    // never runs under the service's lock.
    deleteCrashReportWithFileURL(sent->file);
    WrapperExceptionManager::deleteWrapperExceptionWithUUIDString(sent->incidentIdentifier);
  }
}

// ---- Send notifications

std::shared_ptr<CrashesDelegate> Crashes::currentDelegate() const {
  std::lock_guard lock(lock_);
  // The delegate is held weakly, so this returns null once the app has released it.
  return delegate_.lock();
}

void Crashes::notifyDelegate(
    const std::shared_ptr<AbstractLog>& log,
    std::function<void(CrashesDelegate&, Crashes&, const std::shared_ptr<const ErrorReport>&)> notify) {
  // Only crash error logs reach the delegate; handled-error logs and attachments return here
  // without building a report.
  const auto errorLog = std::dynamic_pointer_cast<AppleErrorLog>(log);
  if (!errorLog || !currentDelegate()) return;
  std::shared_ptr<const ErrorReport> report = ErrorLogFormatter::errorReportFromLog(*errorLog);
  std::weak_ptr<Crashes> weak = weak_from_this();
  // The report is built on the calling thread, and the delegate is looked up again on the main
  // thread because it may have been changed or released in between. The weak reference keeps the
  // queued block from holding the service alive.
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
  // The send error is captured by value, so the block still has it when it runs later on the main
  // thread.
  notifyDelegate(log, [error](CrashesDelegate& delegate, Crashes& crashes,
                              const std::shared_ptr<const ErrorReport>& report) {
    delegate.didFailSendingErrorReport(crashes, report, error);
  });
}

}  // namespace tlm
