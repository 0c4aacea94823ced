#pragma once
// The crash reporter: installs crash capture once per process (signal handlers or the Mach
// exception server, plus the uncaught-exception handler), writes "live_report.crash" when the
// process crashes, hands the pending report to the next launch, and writes reports on demand.
// Every method runs on ordinary threads; the crash-time functions at the end run in signal
// handlers or on the exception server thread and allocate nothing and take no lock.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <ucontext.h>
#include <vector>

#include "crash_reporter/log_writer.h"
#include "crash_reporter/mach_exception_server.h"
#include "crash_reporter/signal_handler.h"
#include "platform/bundle.h"
#include "platform/data.h"
#include "platform/language_exception.h"
#include "platform/result.h"

namespace crash {

enum ReporterSignalHandlerType : std::uint64_t { ReporterSignalHandlerTypeBSD = 0, ReporterSignalHandlerTypeMach = 1 };

enum ReporterSymbolicationStrategy : std::uint64_t {
  ReporterSymbolicationStrategyNone = 0,
  ReporterSymbolicationStrategySymbolTable = 1,
  ReporterSymbolicationStrategyObjC = 2,
  ReporterSymbolicationStrategyAll = 3,
};

// The folder under the base folder that holds every application's report folder. Fixed for
// good: the next launch looks for reports there.
inline constexpr const char* kReporterDataFolder = "com.velto.crashreporter";

class ReporterConfig {
 public:
  ReporterConfig() : ReporterConfig(ReporterSignalHandlerTypeBSD, ReporterSymbolicationStrategyNone) {}
  explicit ReporterConfig(std::optional<std::filesystem::path> basePath)
      : ReporterConfig(ReporterSignalHandlerTypeBSD, ReporterSymbolicationStrategyNone, std::move(basePath)) {}
  ReporterConfig(std::uint64_t signalHandlerType, std::uint64_t symbolicationStrategy)
      : ReporterConfig(signalHandlerType, symbolicationStrategy, true) {}
  ReporterConfig(std::uint64_t signalHandlerType, std::uint64_t symbolicationStrategy,
                 std::optional<std::filesystem::path> basePath)
      : ReporterConfig(signalHandlerType, symbolicationStrategy, true, std::move(basePath)) {}
  ReporterConfig(std::uint64_t signalHandlerType, std::uint64_t symbolicationStrategy,
                 bool shouldRegisterUncaughtExceptionHandler)
      : ReporterConfig(signalHandlerType, symbolicationStrategy, shouldRegisterUncaughtExceptionHandler,
                       std::nullopt) {}
  ReporterConfig(std::uint64_t signalHandlerType, std::uint64_t symbolicationStrategy,
                 bool shouldRegisterUncaughtExceptionHandler, std::optional<std::filesystem::path> basePath)
      : signalHandlerType_(signalHandlerType),
        symbolicationStrategy_(symbolicationStrategy),
        shouldRegisterUncaughtExceptionHandler_(shouldRegisterUncaughtExceptionHandler),
        basePath_(std::move(basePath)) {}

  static std::shared_ptr<const ReporterConfig> defaultConfiguration() { return std::make_shared<ReporterConfig>(); }

  std::uint64_t signalHandlerType() const { return signalHandlerType_; }
  std::uint64_t symbolicationStrategy() const { return symbolicationStrategy_; }
  bool shouldRegisterUncaughtExceptionHandler() const { return shouldRegisterUncaughtExceptionHandler_; }
  const std::optional<std::filesystem::path>& basePath() const { return basePath_; }

 private:
  std::uint64_t signalHandlerType_;
  std::uint64_t symbolicationStrategy_;
  bool shouldRegisterUncaughtExceptionHandler_;
  std::optional<std::filesystem::path> basePath_;
};

// Called on the crashing thread (or the exception server thread) after a report was written.
struct ReporterCallbacks {
  std::uint16_t version = 0;
  void* context = nullptr;
  void (*handleSignal)(siginfo_t* info, ucontext_t* uap, void* context) = nullptr;
};

class Reporter : public std::enable_shared_from_this<Reporter> {
 public:
  static std::shared_ptr<Reporter> sharedReporter();
  static std::shared_ptr<Reporter> create();
  static std::shared_ptr<Reporter> create(std::shared_ptr<const ReporterConfig> config);
  // Null (with a log line) when neither a bundle identifier nor a process name is known.
  static std::shared_ptr<Reporter> createWithBundle(const platform::Bundle& bundle,
                                                    std::shared_ptr<const ReporterConfig> config);
  static std::shared_ptr<Reporter> createWithApplicationIdentifier(std::string identifier, std::string version,
                                                                   std::optional<std::string> marketingVersion,
                                                                   std::shared_ptr<const ReporterConfig> config);

  const ReporterConfig& config() const { return *config_; }
  bool enabled() const { return enabled_; }
  const std::string& applicationIdentifier() const { return applicationIdentifier_; }
  const std::string& applicationVersion() const { return applicationVersion_; }
  const std::optional<std::string>& applicationMarketingVersion() const { return applicationMarketingVersion_; }

  const std::filesystem::path& crashReportDirectory() const { return crashReportDirectory_; }
  std::filesystem::path queuedCrashReportDirectory() const { return crashReportDirectory_ / "queued_reports"; }
  std::filesystem::path crashReportPath() const { return crashReportDirectory_ / "live_report.crash"; }

  bool hasPendingCrashReport() const;
  platform::Result<std::vector<std::uint8_t>> loadPendingCrashReportData() const;
  platform::Result<void> purgePendingCrashReport() const;

  platform::Result<void> enableCrashReporter();
  // Aborts when this reporter is enabled or `callbacks.version` is not 0 (programming errors).
  void setCrashCallbacks(const ReporterCallbacks& callbacks);
  void setCustomData(std::optional<platform::Data> data);
  const std::optional<platform::Data>& customData() const { return customData_; }
  static std::uint32_t mapToAsyncSymbolicationStrategy(std::uint64_t strategy) {
    return static_cast<std::uint32_t>(strategy & 3);
  }

  // A report of `thread` (of the calling thread without an argument), as bytes.
  platform::Result<std::vector<std::uint8_t>> generateLiveReport(os::thread_t thread);
  platform::Result<std::vector<std::uint8_t>> generateLiveReport();

 private:
  Reporter(std::string identifier, std::string version, std::optional<std::string> marketingVersion,
           std::shared_ptr<const ReporterConfig> config);
  platform::Result<std::vector<std::uint8_t>> liveReport(os::thread_t thread, std::uint64_t callerAddress);
  platform::Result<void> populateCrashReportDirectory() const;
  platform::Result<std::unique_ptr<MachExceptionServer>> enableMachExceptionServer();

  std::shared_ptr<const ReporterConfig> config_;
  bool enabled_ = false;
  std::unique_ptr<MachExceptionServer> machServer_;
  std::shared_ptr<MachExceptionPortSet> previousMachPorts_;
  std::string applicationIdentifier_;
  std::string applicationVersion_;
  std::optional<std::string> applicationMarketingVersion_;
  std::filesystem::path crashReportDirectory_;
  std::optional<platform::Data> customData_;
};

// --- Crash time ---------------------------------------------------------------------------------

// The one record every crash path uses.
struct crash_shared_context {
  crash_log_writer_t writer;
  char path[4096];
  crash_mach_exception_port_set previousPorts;
  // The kernel thread id of the thread writing the report, 0 while none is.
  std::atomic<std::uint32_t> crashOwner;
  // A descriptor kept in reserve and closed just before the report is opened, so that a process
  // out of descriptors still writes its report. -1 when none.
  int reserveFd;
};

crash_shared_context* crash_reporter_shared_context();

// Signal handler callback (registered with the signal handler registry).
bool crash_signal_report_callback(int signo, siginfo_t* info, void* uap, void* context,
                                  crash_signal_continuation_t* next);
// Exception server callback (on the server thread).
os::kern_return_t crash_mach_exception_report_callback(os::task_t task, os::thread_t thread,
                                                       os::exception_type_t type,
                                                       const os::mach_exception_data_type_t* codes,
                                                       os::mach_msg_type_number_t count, void* context);
// The uncaught-exception slot's handler: records the first exception and aborts.
void crash_uncaught_exception_handler(const platform::LanguageException& exception);
// Opens the report path and writes one report.
crash_error_t crash_write_crash_report(crash_shared_context* context, os::thread_t crashedThread,
                                       const crash_async_thread_state_t* state, const crash_signal_record_t* signal);

// Tests: sets or clears the uncaught-exception-seen flag.
void crash_reporter_set_uncaught_seen_for_testing(bool seen);

}  // namespace crash
