// The crash reporter. Set-up methods run on ordinary threads; the crash_* functions below the
// class run in signal handlers or on the exception server thread.
#include "crash_reporter/reporter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "crash_reporter/async/image_list.h"
#include "crash_reporter/async/signal_tables.h"
#include "crash_reporter/async/thread_state.h"
#include "crash_reporter/host_info.h"
#include "crash_reporter/os/dyld.h"
#include "crash_reporter/os/threads.h"
#include "crash_reporter/reporter_error.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/log.h"

namespace crash {

namespace {

// Byte limit handed to crash_async_file_init for both the crash-time report and the live report
// (256 × 1024 = 262144); liveReport later reads back up to twice this, 524288 bytes.
constexpr std::uint64_t kReportLimit = 256 * 1024;
// BSD mode registers a handler for each of these six signals, and resetMonitoredSignals returns
// all six to their default action; Mach mode registers only SIGABRT from this list.
constexpr int kMonitoredSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP};

// Zero-initialised static, so crashOwner starts at 0; classSetUp sets reserveFd to -1 and
// enableCrashReporter fills in the path, writer and previous ports before any crash path reads it.
crash_shared_context gShared{};
// Built once in classSetUp and then kept current by the loader callbacks below; every report
// writer in this file reads it.
crash_async_image_list_t* gImages = nullptr;
std::mutex gEnableLock;
// Guarded by gEnableLock and never cleared, so only the first enableCrashReporter call in the
// process proceeds, even if that call later fails.
bool gEnabledOnce = false;
// Set by the first uncaught exception so that a nested or concurrent one returns at once instead
// of overwriting the recorded exception.
std::atomic<bool> gUncaughtSeen{false};
// Both callback globals are stored with release ordering in setCrashCallbacks and loaded with
// acquire ordering on the crash paths, so a crash path that sees the function pointer also sees
// its context.
std::atomic<void*> gCallbackContext{nullptr};
std::atomic<void (*)(siginfo_t*, ucontext_t*, void*)> gHandleSignal{nullptr};
// The reporter that enabled Mach mode, and with it its server, live as long as the process.
std::shared_ptr<Reporter> gKeptReporter;

void logLine(const std::string& text) { platform::log::system("[CrashReporter] " + text, platform::log::kLevelInfo); }

// Aborts right after logging, so a caller that breaks the usage rules ends the process instead of
// continuing.
[[noreturn]] void misuse(const std::string& reason) {
  platform::log::system("CrashReporterException: " + reason, platform::log::kLevelError);
  std::abort();
}

// Resolves the image header to its file path through dladdr; when that fails or gives no name, the
// image is logged and left out of gImages.
void imageAdded(const void* header, std::intptr_t) {
  // Loader callback, on whatever thread loads an image.
  Dl_info info = {};
  if (os::dladdr(header, &info) == 0 || info.dli_fname == nullptr) {
    char text[128];
    std::snprintf(text, sizeof(text), "%s: dladdr(%p, ...) failed", "image_add_callback", header);
    logLine(text);
    return;
  }
  // The header address is the list key; imageRemoved passes the same address to drop the entry.
  crash_nasync_image_list_append(gImages, reinterpret_cast<std::uint64_t>(header), info.dli_fname);
}

void imageRemoved(const void* header, std::intptr_t) {
  crash_nasync_image_list_remove(gImages, reinterpret_cast<std::uint64_t>(header));
}

void classSetUp() {
  // Once per process, before any reporter exists: the image list, complete from the start.
  static std::once_flag once;
  // call_once makes concurrent first calls from several create paths build the list and register
  // the loader callbacks exactly once.
  std::call_once(once, [] {
    gImages = crash_nasync_image_list_init(os::mach_task_self());
    // -1 marks the reserve descriptor as not yet opened; enableCrashReporter opens it only while
    // it is negative.
    gShared.reserveFd = -1;
    os::_dyld_register_func_for_add_image(imageAdded);
    os::_dyld_register_func_for_remove_image(imageRemoved);
  });
}

// Returns an empty string both when the key is missing and when its value is not a string.
std::string bundleString(const platform::Bundle& bundle, const char* key) {
  auto value = bundle.infoValue(key);
  return value && value->isString() ? value->string() : std::string();
}

void resetMonitoredSignals() {
  // Crash path.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signo : kMonitoredSignals) ::sigaction(signo, &action, nullptr);
}

// The kernel thread id, which is what crashOwner stores and compares.
std::uint32_t currentTid() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

// What the crash paths do when the report is already being written. Crash path.
enum class Claim { Owner, OwnerAgain, Other };

// Compare-and-swap from 0 to the caller's id, never reset; e.g. thread 412 first gets Owner, 412
// again gets OwnerAgain, and 500 afterwards gets Other.
Claim claimCrash(std::uint32_t tid) {
  std::uint32_t expected = 0;
  if (gShared.crashOwner.compare_exchange_strong(expected, tid, std::memory_order_acq_rel)) return Claim::Owner;
  return expected == tid ? Claim::OwnerAgain : Claim::Other;
}

[[noreturn]] void waitForTheEnd(const crash_async_thread_state_t* state) {
  // Crash path, a second faulting thread: it shows in the report with its own fault state
  // (parked, so the writer needs no signal to stop it) and waits until the owner ends the process.
  os::thread_park_self(state);
  // pause returns after any handled signal, so the loop keeps the thread waiting until the process
  // ends.
  for (;;) ::pause();
}

// Carries writeWithCurrentState's arguments through the void* context of
// crash_async_thread_state_current and carries its result back.
struct LiveWrite {
  crash_log_writer_t* writer;
  crash_async_file_t* file;
  os::thread_t crashed;
  const crash_signal_record_t* signal;
  crash_error_t result;
};

// Called by crash_async_thread_state_current with the calling thread's captured register state,
// which is passed to the writer as the crashed thread's state.
crash_error_t writeWithCurrentState(crash_async_thread_state_t* state, void* context) {
  auto* live = static_cast<LiveWrite*>(context);
  live->result = crash_log_writer_write(live->writer, live->crashed, gImages, live->file, live->signal, state);
  return live->result;
}

struct MachWrite {
  os::thread_t crashed;
  const crash_signal_record_t* signal;
  crash_error_t result;
};

// Receives the server thread's own captured state and passes it, together with the faulting thread
// and signal record, to crash_write_crash_report.
crash_error_t writeMachReport(crash_async_thread_state_t* state, void* context) {
  // Exception server thread: its own registers stand for the calling thread.
  auto* write = static_cast<MachWrite*>(context);
  write->result = crash_write_crash_report(&gShared, write->crashed, state, write->signal);
  return write->result;
}

}  // namespace

crash_shared_context* crash_reporter_shared_context() { return &gShared; }

// --- Reporter -----------------------------------------------------------------------------------

Reporter::Reporter(std::string identifier, std::string version, std::optional<std::string> marketingVersion,
                   std::shared_ptr<const ReporterConfig> config)
    : config_(std::move(config)),
      applicationIdentifier_(std::move(identifier)),
      applicationVersion_(std::move(version)),
      applicationMarketingVersion_(std::move(marketingVersion)) {
  // Slashes in the identifier become underscores so it forms one path component; "a/b" gives the
  // folder "a_b".
  std::string folder = applicationIdentifier_;
  for (char& c : folder) {
    if (c == '/') c = '_';
  }
  // The configured base path wins; without one, reports go under the container's caches folder.
  const std::filesystem::path base = config_->basePath() ? *config_->basePath() : platform::Container::caches();
  crashReportDirectory_ = base / kReporterDataFolder / folder;
}

std::shared_ptr<Reporter> Reporter::sharedReporter() {
  // The function-local static is built once, thread-safely; if createWithBundle returns null, the
  // shared reporter stays null for the rest of the process.
  static std::shared_ptr<Reporter> shared = createWithBundle(*platform::Bundle::main(), ReporterConfig::defaultConfiguration());
  return shared;
}

std::shared_ptr<Reporter> Reporter::create() { return create(ReporterConfig::defaultConfiguration()); }

std::shared_ptr<Reporter> Reporter::create(std::shared_ptr<const ReporterConfig> config) {
  return createWithBundle(*platform::Bundle::main(), std::move(config));
}

std::shared_ptr<Reporter> Reporter::createWithBundle(const platform::Bundle& bundle,
                                                     std::shared_ptr<const ReporterConfig> config) {
  std::string identifier = bundle.identifier();
  // Falls back to the process's short invocation name and returns null only when that is missing
  // or empty too.
  if (identifier.empty()) {
    const char* name = program_invocation_short_name;
    if (name == nullptr || *name == 0) {
      logLine("Can not determine process identifier or process name");
      return nullptr;
    }
    logLine(std::string("Warning -- bundle identifier, using process name ") + name);
    identifier = name;
  }
  std::string versionText = bundleString(bundle, "CFBundleVersion");
  // A missing version only logs a warning; the reporter is still created, with an empty version
  // string.
  if (versionText.empty()) logLine("Warning -- bundle version unavailable");
  std::optional<std::string> marketingText;
  if (auto marketing = bundle.infoValue("CFBundleShortVersionString"); marketing && marketing->isString())
    marketingText = marketing->string();
  return createWithApplicationIdentifier(std::move(identifier), std::move(versionText), std::move(marketingText),
                                         std::move(config));
}

std::shared_ptr<Reporter> Reporter::createWithApplicationIdentifier(std::string identifier, std::string version,
                                                                    std::optional<std::string> marketingVersion,
                                                                    std::shared_ptr<const ReporterConfig> config) {
  // Runs the one-time image list set-up before any reporter exists, whichever create path is used.
  classSetUp();
  if (!config) config = ReporterConfig::defaultConfiguration();
  // Uses new instead of make_shared because the constructor is private.
  return std::shared_ptr<Reporter>(
      new Reporter(std::move(identifier), std::move(version), std::move(marketingVersion), std::move(config)));
}

bool Reporter::hasPendingCrashReport() const {
  return platform::FileManager::defaultManager().fileExists(crashReportPath());
}

platform::Result<std::vector<std::uint8_t>> Reporter::loadPendingCrashReportData() const {
  // Mapped when it can be, read plainly otherwise.
  const std::string path = crashReportPath().string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return platform::Error{"PosixErrorDomain", errno, "The file \"" + path + "\" couldn't be opened: " +
                                                         std::strerror(errno), nullptr};
  }
  struct stat info {};
  std::vector<std::uint8_t> bytes;
  // A failed fstat or a zero size skips mmap and falls through to the read loop, so an empty file
  // gives an empty vector.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    const auto size = static_cast<std::size_t>(info.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      // Copies the mapped bytes into the vector before unmapping, so the result does not depend on
      // the mapping.
      bytes.assign(static_cast<std::uint8_t*>(mapped), static_cast<std::uint8_t*>(mapped) + size);
      ::munmap(mapped, size);
      ::close(fd);
      return bytes;
    }
  }
  // Fallback for when the file cannot be mapped: reads 64 KiB stack chunks until end of file.
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    // An interrupted read is retried rather than reported as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may change it.
      const int err = errno;
      ::close(fd);
      return platform::Error{"PosixErrorDomain", err, std::strerror(err), nullptr};
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

platform::Result<void> Reporter::purgePendingCrashReport() const {
  return platform::FileManager::defaultManager().removeItem(crashReportPath());
}

platform::Result<void> Reporter::populateCrashReportDirectory() const {
  auto& files = platform::FileManager::defaultManager();
  // Creates the report folder and then its queued_reports subfolder; folders that already exist
  // are skipped and keep their permissions.
  for (const auto& folder : {crashReportDirectory_, queuedCrashReportDirectory()}) {
    if (files.fileExists(folder)) continue;
    auto made = files.createDirectory(folder, true);
    // The first failure returns at once; when the report folder fails, the queued folder is never
    // attempted.
    if (!made.ok()) return made.error();
    ::chmod(folder.c_str(), 0755);
  }
  return {};
}

platform::Result<std::unique_ptr<MachExceptionServer>> Reporter::enableMachExceptionServer() {
  os::exception_mask_t mask = os::EXC_MASK_BAD_ACCESS | os::EXC_MASK_BAD_INSTRUCTION | os::EXC_MASK_ARITHMETIC |
                              os::EXC_MASK_SOFTWARE | os::EXC_MASK_BREAKPOINT;
  // Guard exceptions are added to the mask only when host info is available and reports a major
  // version of at least 13.
  if (auto host = HostInfo::currentHostInfo(); host && host->darwinVersion().major >= 13) mask |= os::EXC_MASK_GUARD;
  // Wraps an operating-system failure in a reporter error and keeps the original as its underlying
  // error.
  auto wrap = [](const platform::Error& under, const char* text) {
    platform::Error error = makeReporterError(ReporterError::OperatingSystem, text);
    error.underlying = std::make_shared<const platform::Error>(under);
    return error;
  };
  auto server = MachExceptionServer::create(crash_mach_exception_report_callback, &gShared);
  if (!server.ok()) return wrap(server.error(), "Failed to instantiate the Mach exception server.");
  auto port = (*server)->exceptionPortWithMask(mask);
  if (!port.ok()) return wrap(port.error(), "Failed to instantiate the Mach exception port.");
  auto previous = (*port)->registerForTask(os::mach_task_self());
  if (!previous.ok()) return wrap(previous.error(), "Failed to set the target task's mach exception ports.");
  // The ports that were registered before are kept so the exception callback can forward to them
  // first.
  previousMachPorts_ = *previous;
  return std::move(*server);
}

platform::Result<void> Reporter::enableCrashReporter() {
  {
    std::lock_guard<std::mutex> lock(gEnableLock);
    if (gEnabledOnce) return makeReporterError(ReporterError::ResourceBusy, "A CrashReporter instance has already been enabled");
    // Set before any other step and never cleared, so a failed enable still blocks later calls.
    gEnabledOnce = true;
  }
  auto folders = populateCrashReportDirectory();
  if (!folders.ok()) return folders.error();
  const std::string path = crashReportPath().string();
  // Copied into the fixed buffer because the crash path opens the report from it; snprintf
  // truncates paths longer than 4095 characters.
  std::snprintf(gShared.path, sizeof(gShared.path), "%s", path.c_str());

  // Frees whatever the shared writer holds before init.
  crash_log_writer_free(&gShared.writer);
  crash_log_writer_init(&gShared.writer, applicationIdentifier_.c_str(), applicationVersion_.c_str(),
                        applicationMarketingVersion_ ? applicationMarketingVersion_->c_str() : nullptr,
                        mapToAsyncSymbolicationStrategy(config_->symbolicationStrategy()), false);
  // Custom data set before enabling is reapplied here because init has just reset the shared
  // writer.
  if (customData_) crash_log_writer_set_custom_data(&gShared.writer, &*customData_);
  // Opened only once, so it is available for crash_write_crash_report to close when the descriptor
  // table is full.
  if (gShared.reserveFd < 0) gShared.reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  if (config_->signalHandlerType() == ReporterSignalHandlerTypeBSD) {
    auto handler = SignalHandler::sharedHandler();
    for (int signo : kMonitoredSignals) {
      auto registered = handler->registerHandlerForSignal(signo, crash_signal_report_callback, &gShared);
      // Returns at the first failure; signals registered before it stay registered.
      if (!registered.ok()) return registered.error();
    }
  } else if (config_->signalHandlerType() == ReporterSignalHandlerTypeMach) {
    // In Mach mode only SIGABRT goes through the signal path; the other faults arrive at the
    // exception server.
    auto registered = SignalHandler::sharedHandler()->registerHandlerForSignal(SIGABRT, crash_signal_report_callback,
                                                                               &gShared);
    if (!registered.ok()) return registered.error();
    auto server = enableMachExceptionServer();
    if (!server.ok()) return server.error();
    machServer_ = std::move(*server);
    // Keeps this reporter, and with it machServer_, alive for the rest of the process.
    gKeptReporter = shared_from_this();
    if (previousMachPorts_) {
      // The crash path gets an async-safe copy of the previous ports; without any, the record is
      // zeroed.
      gShared.previousPorts = previousMachPorts_->asyncSafeRepresentation();
    } else {
      std::memset(&gShared.previousPorts, 0, sizeof(gShared.previousPorts));
    }
  }
  if (config_->shouldRegisterUncaughtExceptionHandler())
    platform::setUncaughtExceptionHandler(crash_uncaught_exception_handler);
  // Set only after every step above has succeeded.
  enabled_ = true;
  return {};
}

void Reporter::setCrashCallbacks(const ReporterCallbacks& callbacks) {
  // enabled_ belongs to this reporter, but the callback globals are shared, so only calls made
  // before this reporter is enabled are accepted.
  if (enabled_) misuse("The crash reporter has already been enabled");
  if (callbacks.version != 0) misuse("callbacks->version == 0");
  gCallbackContext.store(callbacks.context, std::memory_order_release);
  gHandleSignal.store(callbacks.handleSignal, std::memory_order_release);
}

void Reporter::setCustomData(std::optional<platform::Data> data) {
  customData_ = std::move(data);
  // Also updates the shared writer at once, so data set after enabling appears in a crash report
  // written later.
  crash_log_writer_set_custom_data(&gShared.writer, customData_ ? &*customData_ : nullptr);
}

platform::Result<std::vector<std::uint8_t>> Reporter::generateLiveReport(os::thread_t thread) {
  // Records the return address of generateLiveReport's caller as the fault address in the
  // synthetic signal record.
  return liveReport(thread, reinterpret_cast<std::uint64_t>(__builtin_return_address(0)));
}

platform::Result<std::vector<std::uint8_t>> Reporter::generateLiveReport() {
  return liveReport(crash_mach_thread_self(), reinterpret_cast<std::uint64_t>(__builtin_return_address(0)));
}

platform::Result<std::vector<std::uint8_t>> Reporter::liveReport(os::thread_t thread, std::uint64_t callerAddress) {
  std::string path = (platform::Container::tmp() / "live_crash_report.XXXXXX").string();
  (void)platform::FileManager::defaultManager().createDirectory(platform::Container::tmp(), true);
  // mkstemp replaces the XXXXXX in place, which is why it writes into path's buffer.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return crash_populate_posix_error(errno, "Failed to create temporary path");
  // Uses its own writer, initialised with a final argument of true, so the shared crash writer is
  // left untouched.
  crash_log_writer_t writer{};
  crash_log_writer_init(&writer, applicationIdentifier_.c_str(), applicationVersion_.c_str(),
                        applicationMarketingVersion_ ? applicationMarketingVersion_->c_str() : nullptr,
                        mapToAsyncSymbolicationStrategy(config_->symbolicationStrategy()), true);
  crash_async_file_t file;
  crash_async_file_init(&file, fd, kReportLimit);
  if (customData_) crash_log_writer_set_custom_data(&writer, &*customData_);
  const crash_async_signal_record_t bsd = {CRASH_SIGTRAP, 2, callerAddress};
  const crash_signal_record_t signal = {&bsd, nullptr};
  crash_error_t result;
  // For the calling thread, registers are captured and written inside the callback; for any other
  // thread the writer is given a null state.
  if (thread == crash_mach_thread_self()) {
    LiveWrite live{&writer, &file, thread, &signal, CRASH_E_UNKNOWN};
    result = crash_async_thread_state_current(writeWithCurrentState, &live);
  } else {
    result = crash_log_writer_write(&writer, thread, gImages, &file, &signal, nullptr);
  }
  crash_log_writer_close(&writer);
  crash_async_file_flush(&file);
  crash_async_file_close(&file);
  // Placeholder only; both branches below overwrite it.
  platform::Result<std::vector<std::uint8_t>> bytes = platform::Error{};
  if (result != CRASH_E_NONE) {
    logLine(std::string("Write failed with error ") + crash_async_strerror(result));
    bytes = makeReporterError(ReporterError::Unknown, "Failed to write the crash report to disk");
  } else {
    // Reads back at most twice kReportLimit, 524288 bytes.
    auto read = platform::FileManager::defaultManager().readFile(path, kReportLimit * 2);
    if (read.ok()) {
      bytes = std::vector<std::uint8_t>(read->begin(), read->end());
    } else {
      bytes = makeReporterError(ReporterError::Unknown, "Unable to open live crash report for reading");
    }
  }
  crash_log_writer_free(&writer);
  // The temporary file is removed on every path after mkstemp succeeded, whether the write
  // succeeded or not.
  if (::unlink(path.c_str()) != 0)
    logLine(std::string("Failure occured deleting live crash report: ") + std::strerror(errno));
  return bytes;
}

// --- Crash time ---------------------------------------------------------------------------------

crash_error_t crash_write_crash_report(crash_shared_context* context, os::thread_t crashedThread,
                                       const crash_async_thread_state_t* state, const crash_signal_record_t* signal) {
  // Crash path.
  if (context->reserveFd >= 0) {
    ::close(context->reserveFd);
    // Closing the reserve descriptor frees one slot for the open below; it is marked -1 so it is
    // closed only once.
    context->reserveFd = -1;
  }
  // O_TRUNC replaces any report still left at the path.
  const int fd = ::open(context->path, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return CRASH_E_INTERNAL;
  crash_async_file_t file;
  crash_async_file_init(&file, fd, kReportLimit);
  const crash_error_t result = crash_log_writer_write(&context->writer, crashedThread, gImages, &file, signal, state);
  crash_log_writer_close(&context->writer);
  const bool flushed = crash_async_file_flush(&file);
  const bool closed = crash_async_file_close(&file);
  // The writer's result is returned only when both flush and close succeed; otherwise
  // CRASH_E_INTERNAL.
  return flushed && closed ? result : CRASH_E_INTERNAL;
}

bool crash_signal_report_callback(int, siginfo_t* info, void* uap, void* context, crash_signal_continuation_t*) {
  // Signal handler of the crashing thread.
  auto* shared = static_cast<crash_shared_context*>(context);
  crash_async_thread_state_t state;
  // The faulting thread's registers are taken from the ucontext the kernel handed to the handler.
  crash_async_thread_state_mcontext_init(&state, &static_cast<ucontext_t*>(uap)->uc_mcontext);
  const std::uint32_t tid = currentTid();
  switch (claimCrash(tid)) {
    case Claim::OwnerAgain:
      // A fault inside the write or the callback: end now, by that fault.
      resetMonitoredSignals();
      return false;
    case Claim::Other:
      // Never returns, so falling into the Owner case cannot happen.
      waitForTheEnd(&state);
    case Claim::Owner:
      break;
  }
  crash_async_signal_record_t bsd;
  crash_async_signal_translate_host(info, &bsd);
  const crash_signal_record_t signal = {&bsd, nullptr};
  const crash_error_t result = crash_write_crash_report(shared, tid, &state, &signal);
  // The user callback runs only after a successful write, with the context stored beside it.
  auto handle = gHandleSignal.load(std::memory_order_acquire);
  if (result == CRASH_E_NONE && handle != nullptr)
    handle(info, static_cast<ucontext_t*>(uap), gCallbackContext.load(std::memory_order_acquire));
  // Only now: a second fault during the write above was still caught (and ended the process
  // by its own signal rather than cutting the report short without a trace).
  resetMonitoredSignals();
  // Returns false on every path that reaches the end of the handler.
  return false;
}

os::kern_return_t crash_mach_exception_report_callback(os::task_t task, os::thread_t thread, os::exception_type_t type,
                                                       const os::mach_exception_data_type_t* codes,
                                                       os::mach_msg_type_number_t count, void* context) {
  // Exception server thread.
  auto* shared = static_cast<crash_shared_context*>(context);
  // Previously registered ports get the exception first; when they handle it, no report is written
  // here.
  const os::kern_return_t forwarded =
      CrashMachExceptionForward(task, thread, type, codes, count, &shared->previousPorts);
  if (forwarded == os::KERN_SUCCESS) return forwarded;
  siginfo_t info{};
  // Exceptions that cannot be mapped to a signal are refused without writing anything.
  if (!crash_async_mach_exception_get_siginfo(type, codes, count, -1, &info)) return os::KERN_FAILURE;
  // Only the first claim writes; a later exception, or one arriving after a signal-path crash,
  // gets KERN_FAILURE without a report.
  if (claimCrash(thread) != Claim::Owner) return os::KERN_FAILURE;
  const crash_async_signal_record_t bsd = {info.si_signo, info.si_code,
                                           reinterpret_cast<std::uint64_t>(info.si_addr)};
  const crash_mach_exception_t mach = {type, reinterpret_cast<const std::uint64_t*>(codes), count};
  const crash_signal_record_t signal = {&bsd, &mach};
  MachWrite write{thread, &signal, CRASH_E_UNKNOWN};
  crash_async_thread_state_current(writeMachReport, &write);
  auto handle = gHandleSignal.load(std::memory_order_acquire);
  if (write.result == CRASH_E_NONE && handle != nullptr) {
    // No register context exists on this path, so the callback receives an empty ucontext.
    ucontext_t uc{};
    handle(&info, &uc, gCallbackContext.load(std::memory_order_acquire));
  }
  // Returns failure even after a report has been written.
  return os::KERN_FAILURE;
}

void crash_uncaught_exception_handler(const platform::LanguageException& exception) {
  bool expected = false;
  // Only the first uncaught exception is recorded; later ones return without aborting.
  if (!gUncaughtSeen.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
  crash_log_writer_set_exception(&gShared.writer, exception);
  // Records the exception in the shared writer and then aborts, so the SIGABRT handler, registered
  // in both modes, writes a report that includes it.
  std::abort();
}

// Lets tests clear the flag so the uncaught-exception handler can be exercised more than once.
void crash_reporter_set_uncaught_seen_for_testing(bool seen) { gUncaughtSeen.store(seen); }

}  // namespace crash
