/*
 * Keeps wrapper SDK exceptions as files in the wrapper exceptions directory and ties them to crash
 * reports. A wrapper saves its exception under the last-saved name, together with a live report
 * from the registered reporter. On a later launch, correlateLastSavedWrapperExceptionToReport
 * moves that file to the incident id of the report whose process id matches, and caches it so that
 * lookups by id skip the disk. A mutex-guarded static Store holds the reporter and that cache.
 * WrapperCrashesHelper is a lazily built singleton holding a weakly referenced setup delegate, and
 * ApplicationForwarder reads an info key to decide whether forwarding is on.
 */
#include "pulse_crashes/wrapper/wrapper_exception_manager.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "crash_reporter/reporter.h"
#include "platform/bundle.h"
#include "pulse/util/logger.h"
#include "pulse/util/utility.h"
#include "pulse_crashes/crashes_util.h"

namespace tlm {

namespace {

// Shared by the manager methods: lock guards reporter and cache only, and every file operation
// runs outside it.
struct Store {
  std::mutex lock;
  std::shared_ptr<crash::Reporter> reporter;
  std::map<std::string, std::shared_ptr<const WrapperException>> cache;
};

Store& store() {
  static Store instance;
  return instance;
}

std::string componentFor(const std::string& baseFilename) {
  return CrashesUtil::wrapperExceptionsDir() + "/" + baseFilename;
}

// The exception archived under that name; none when there is no such file (an error only when
// `missingIsAnError`) or it cannot be read (an error, and the file goes).
std::shared_ptr<const WrapperException> loadWrapperException(const std::string& baseFilename, bool missingIsAnError) {
  // Registers the crash model classes before unarchiving, so archived class names can be mapped
  // back to objects; the registration is repeated on every load.
  registerCrashModelClasses();
  const auto component = componentFor(baseFilename);
  if (!Utility::fileExistsForPathComponent(component)) {
    if (missingIsAnError) {
      TLM_LOG_ERROR(kPulseCrashesLogTag,
                    fmt::format("Exception data report doesn't exist on disk. File name: {}", baseFilename));
    }
    return nullptr;
  }
  // The cast yields null both when the data does not unarchive and when it holds some other class,
  // and both cases delete the file.
  auto exception = std::dynamic_pointer_cast<const WrapperException>(
      Utility::unarchiveKeyedData(Utility::loadDataForPathComponent(component)));
  if (!exception) {
    TLM_LOG_ERROR(kPulseCrashesLogTag,
                  fmt::format("Could not read exception data stored on disk with file name {}", baseFilename));
    Utility::deleteItemForPathComponent(component);
    return nullptr;
  }
  return exception;
}

}  // namespace

void WrapperExceptionManager::setCrashReporter(std::shared_ptr<crash::Reporter> reporter) {
  std::lock_guard guard(store().lock);
  store().reporter = std::move(reporter);
}

void WrapperExceptionManager::saveWrapperExceptionAndCrashReport(const std::shared_ptr<const WrapperException>& exception) {
  // The reporter is copied out under the lock, so the slow file and report work below runs
  // unlocked.
  std::shared_ptr<crash::Reporter> reporter;
  {
    std::lock_guard guard(store().lock);
    reporter = store().reporter;
  }
  if (!reporter) {
    TLM_LOG_ERROR(kPulseLogTag, "Failed to save the crash report. CrashReporter wasn't initialized.");
    return;
  }
  // The exception is written before the folder and report; if either of those fails, the exception
  // file stays on disk without a report.
  saveWrapperException(exception);
  const auto path = reporter->crashReportPath();
  const auto folder = path.parent_path();
  if (!Utility::createDirectoryAtURL(folder)) {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("Couldn't create a directory at path {}", folder.string()));
    return;
  }
  auto report = reporter->generateLiveReport();
  // Both outcomes are logged at error level; a null live report counts as a failure.
  if (report && Utility::createFileAtPath(path, *report)) {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("Crash report was saved successfully at path {}", path.string()));
  } else {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("Couldn't save crash report at path {}", path.string()));
  }
}

void WrapperExceptionManager::saveWrapperException(const std::shared_ptr<const WrapperException>& exception) {
  // Uses the fixed name that correlateLastSavedWrapperExceptionToReport reads on a later launch.
  saveWrapperException(exception, kLastSavedWrapperExceptionFileName);
}

void WrapperExceptionManager::saveWrapperException(const std::shared_ptr<const WrapperException>& exception,
                                                   const std::string& baseFilename) {
  registerCrashModelClasses();
  auto data = Utility::archiveKeyedData(exception);
  // If archiving fails, nothing is written and nothing is logged.
  if (!data) return;
  Utility::createFileAtPathComponent(componentFor(baseFilename), *data, true, true);
}

std::shared_ptr<const WrapperException> WrapperExceptionManager::loadWrapperExceptionWithBaseFilename(const std::string& baseFilename) {
  return loadWrapperException(baseFilename, true);
}

std::shared_ptr<const WrapperException> WrapperExceptionManager::loadWrapperExceptionWithUUIDString(const std::string& uuid) {
  {
    std::lock_guard guard(store().lock);
    auto found = store().cache.find(uuid);
    // A cache hit returns the exception correlated during this process; on a miss, the file named
    // by that report id is read.
    if (found != store().cache.end()) return found->second;
  }
  // Every report is looked up, and most had no wrapper exception: no file is no news.
  return loadWrapperException(uuid, false);
}

void WrapperExceptionManager::deleteWrapperExceptionWithBaseFilename(const std::string& baseFilename) {
  Utility::deleteItemForPathComponent(componentFor(baseFilename));
}

void WrapperExceptionManager::deleteWrapperExceptionWithUUIDString(const std::string& uuid) {
  deleteWrapperExceptionWithBaseFilename(uuid);
}

// Removes the whole directory, including the last-saved file and every per-report file; the
// in-memory cache is not cleared.
void WrapperExceptionManager::deleteAllWrapperExceptions() {
  Utility::deleteItemForPathComponent(CrashesUtil::wrapperExceptionsDir());
}

void WrapperExceptionManager::correlateLastSavedWrapperExceptionToReport(
    const std::vector<std::shared_ptr<const ErrorReport>>& reports) {
  // Most crashes had no wrapper exception: no file is the normal case, not worth a line (and
  // this runs twice per launch after a crash).
  auto exception = loadWrapperException(kLastSavedWrapperExceptionFileName, false);
  if (!exception) return;
  // The last-saved file goes before any matching, so an exception that matches no report, or whose
  // matched report has no incident id, is lost for good.
  deleteWrapperExceptionWithBaseFilename(kLastSavedWrapperExceptionFileName);
  for (const auto& report : reports) {
    // Example: an exception with pid 4321 matches only a report whose appProcessIdentifier is
    // 4321; an exception with no pid matches none.
    if (!report || !exception->processId || report->appProcessIdentifier() != *exception->processId) continue;
    // The first report with a matching pid decides; if it has no incident id, the search ends
    // there.
    if (!report->incidentIdentifier()) return;
    {
      std::lock_guard guard(store().lock);
      // Cached and saved under the incident id, so loadWrapperExceptionWithUUIDString finds it in
      // memory during this launch and on disk in later ones.
      store().cache[*report->incidentIdentifier()] = exception;
    }
    saveWrapperException(exception, *report->incidentIdentifier());
    return;
  }
}

// Clears memory only; files in the wrapper directory remain.
void WrapperExceptionManager::resetForTesting() {
  std::lock_guard guard(store().lock);
  store().reporter.reset();
  store().cache.clear();
}

// ---- WrapperCrashesHelper

namespace {

std::mutex& helperLock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<WrapperCrashesHelper>& helperInstance() {
  static std::shared_ptr<WrapperCrashesHelper> instance;
  return instance;
}

}  // namespace

std::shared_ptr<WrapperCrashesHelper> WrapperCrashesHelper::sharedInstance() {
  std::lock_guard guard(helperLock());
  auto& instance = helperInstance();
  // Built lazily under helperLock; after resetSharedInstance the next call builds a fresh instance
  // without any delegate.
  if (!instance) instance = std::shared_ptr<WrapperCrashesHelper>(new WrapperCrashesHelper());
  return instance;
}

void WrapperCrashesHelper::setCrashHandlerSetupDelegate(const std::shared_ptr<CrashHandlerSetupDelegate>& delegate) {
  auto helper = sharedInstance();
  std::lock_guard guard(helper->lock_);
  // Held only weakly, as crashHandlerSetupDelegate locks it, so the caller must keep the delegate
  // alive or it reads back as null.
  helper->delegate_ = delegate;
}

std::shared_ptr<CrashHandlerSetupDelegate> WrapperCrashesHelper::crashHandlerSetupDelegate() {
  auto helper = sharedInstance();
  std::lock_guard guard(helper->lock_);
  return helper->delegate_.lock();
}

void WrapperCrashesHelper::resetSharedInstance() {
  std::lock_guard guard(helperLock());
  helperInstance().reset();
}

// ---- ApplicationForwarder

void ApplicationForwarder::registerForwarding() {
  // Forwarding defaults to enabled: a missing key, or a value that is neither boolean nor integer,
  // counts as on, and an integer counts as on when nonzero, so 0 turns it off.
  const auto value = platform::Bundle::main()->infoValue(kEnabledKey);
  bool enabled = true;
  if (value) {
    if (value->isBoolean()) enabled = value->boolean();
    else if (value->isInteger()) enabled = value->integer() != 0;
  }
  if (enabled) {
    TLM_LOG_DEBUG(kPulseCrashesLogTag, fmt::format("Application forwarder for info.plist key '{}' enabled. It may use swizzling.", kEnabledKey));
  } else {
    TLM_LOG_DEBUG(kPulseCrashesLogTag, fmt::format("Application forwarder for info.plist key '{}' disabled. It won't use swizzling.", kEnabledKey));
  }
}

}  // namespace tlm
