// crash_child: runs one named scenario that ends in a signal or a crash, for the crash
// reporter's tests. Everything printed from a signal callback goes through write(2). Scenarios
// that write a report leave it at "$VELTO_HOME/live_report.crash".
//   crash_child <scenario> [argument]
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <sys/mman.h>
#include <string>
#include <ucontext.h>
#include <unistd.h>

#include "crash_reporter/async/async.h"
#include "crash_reporter/async/image_list.h"
#include "crash_reporter/async/signal_tables.h"
#include "crash_reporter/async/symbolication.h"
#include "crash_reporter/async/thread_state.h"
#include "crash_reporter/log_writer.h"
#include "crash_reporter/mach_exception_server.h"
#include "crash_reporter/reporter.h"
#include "crash_reporter/os/sysctl.h"
#include "crash_reporter/testing/sanitized.h"
#include "crash_reporter/os/dyld.h"
#include "crash_reporter/os/threads.h"
#include "crash_reporter/signal_handler.h"
#include "crash_reporter/testing/crash_child.h"
#include "platform/language_exception.h"

// --- Allocator tripwire -------------------------------------------------------------------------
// In plain builds this program owns the allocator's entry points and forwards them to the C
// library's own. Once the crash-time code starts (the tripwire is armed), any allocator call
// writes the marker file "$VELTO_HOME/tripwire" and ends the program with status 99. Sanitizer
// builds keep their own allocator (see crash_reporter/testing/sanitized.h).

namespace {

constexpr int kTripwireStatus = 99;
std::atomic<bool> gTripwireArmed{false};
char gTripwireMarker[512];

void armTripwire() { gTripwireArmed.store(true, std::memory_order_seq_cst); }

void prepareTripwire() {
  // Set-up side: the marker's path, built before anything is armed.
  const char* home = std::getenv("VELTO_HOME");
  std::snprintf(gTripwireMarker, sizeof(gTripwireMarker), "%s/tripwire", home != nullptr ? home : "/tmp");
}

}  // namespace

#if !defined(CRASH_TESTING_SANITIZED)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

void checkTripwire(const char* what) {
  // Any context: the marker names the entry point that was called.
  if (auto hook = crash_child_allocator_hook.load(std::memory_order_relaxed)) hook();
  if (!gTripwireArmed.load(std::memory_order_relaxed)) return;
  const int fd = ::open(gTripwireMarker, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    crash_async_writen(fd, what, std::strlen(what));
    ::close(fd);
  }
  ::_exit(kTripwireStatus);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  checkTripwire("malloc");
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  checkTripwire("calloc");
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
  checkTripwire("realloc");
  return __libc_realloc(pointer, size);
}
void free(void* pointer) {
  checkTripwire("free");
  __libc_free(pointer);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  checkTripwire("posix_memalign");
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  checkTripwire("aligned_alloc");
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  checkTripwire("memalign");
  return __libc_memalign(alignment, size);
}
}

void* operator new(std::size_t size) {
  checkTripwire("operator new");
  void* p = __libc_malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  checkTripwire("operator new[]");
  void* p = __libc_malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* pointer) noexcept {
  checkTripwire("operator delete");
  __libc_free(pointer);
}
void operator delete[](void* pointer) noexcept {
  checkTripwire("operator delete[]");
  __libc_free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  checkTripwire("operator delete");
  __libc_free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  checkTripwire("operator delete[]");
  __libc_free(pointer);
}
#endif

std::atomic<void (*)()> crash_child_allocator_hook{nullptr};
void crash_child_prepare_tripwire() { prepareTripwire(); }
void crash_child_arm_tripwire() { armTripwire(); }
void crash_child_check_tripwire([[maybe_unused]] const char* what) {
#if !defined(CRASH_TESTING_SANITIZED)
  checkTripwire(what);
#endif
}

namespace {

// The address the machine-context scenario writes to; nothing is mapped there.
constexpr std::uintptr_t kFaultAddress = 0x10;

void say(const char* text) {
  // Signal handler or main: one write of a NUL-terminated text.
  crash_async_writen(STDOUT_FILENO, text, std::strlen(text));
}

void sayHex(const char* name, std::uint64_t value, int fd) {
  // Signal handler: "name 0x<hex>\n" without the C library's formatting.
  char line[64];
  std::size_t n = 0;
  for (const char* p = name; *p != 0; ++p) line[n++] = *p;
  line[n++] = ' ';
  line[n++] = '0';
  line[n++] = 'x';
  for (int shift = 60; shift >= 0; shift -= 4) line[n++] = "0123456789abcdef"[(value >> shift) & 0xF];
  line[n++] = '\n';
  crash_async_writen(fd, line, n);
}

std::shared_ptr<crash::SignalHandler> handler() {
  auto shared = crash::SignalHandler::sharedHandler();
  if (!shared) {
    say("no handler\n");
    std::_Exit(3);
  }
  return shared;
}

void mustRegister(int signo, crash_signal_callback_t callback, void* context) {
  auto result = handler()->registerHandlerForSignal(signo, callback, context);
  if (!result) {
    std::printf("registration failed: %s\n", result.error().description.c_str());
    std::exit(4);
  }
}

bool onAlternateStack() {
  // Signal handler: is this frame inside the shared handler's alternate stack?
  const stack_t& stack = crash::SignalHandler::sharedHandler()->alternateStack();
  volatile char probe = 0;
  const auto here = reinterpret_cast<std::uintptr_t>(&probe);
  const auto base = reinterpret_cast<std::uintptr_t>(stack.ss_sp);
  return here >= base && here < base + stack.ss_size;
}

bool sayNameAndForward(int signo, siginfo_t* info, void* uap, void* context, crash_signal_continuation_t* next) {
  // Signal handler: prints its context (a text) and passes the signal on.
  say(static_cast<const char*>(context));
  return CrashSignalHandlerForward(next, signo, info, uap);
}

bool reportStackAndDecline(int, siginfo_t*, void*, void*, crash_signal_continuation_t*) {
  // Signal handler.
  say(onAlternateStack() ? "altstack yes\n" : "altstack no\n");
  return false;
}

void previousPlain(int) { say("prev-plain\n"); }
void previousSiginfo(int, siginfo_t*, void*) { say("prev-siginfo\n"); }

bool writeRegisters(int, siginfo_t*, void* uap, void*, crash_signal_continuation_t*) {
  // Signal handler of the faulting thread: record the machine context's registers.
  crash_async_thread_state_t state;
  crash_async_thread_state_mcontext_init(&state, &static_cast<ucontext_t*>(uap)->uc_mcontext);
  const char* home = std::getenv("VELTO_HOME");
  char path[512];
  std::size_t n = 0;
  for (const char* p = home; p != nullptr && *p != 0 && n < sizeof(path) - 32; ++p) path[n++] = *p;
  const char leaf[] = "/registers.txt";
  for (std::size_t i = 0; i < sizeof(leaf); ++i) path[n++] = leaf[i];
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  for (crash_regnum_t r = 0; r < crash_async_thread_state_get_reg_count(&state); ++r) {
    sayHex(crash_async_thread_state_get_reg_name(&state, r), crash_async_thread_state_get_reg(&state, r), fd);
  }
  ::close(fd);
  return false;
}

// Deeper than any stack: the bound only keeps the compiler from calling it endless.
constexpr long kRecursionBound = 1L << 40;

[[gnu::noinline]] long recurse(long depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth > kRecursionBound) return 0;
  return recurse(depth + 1) + frame[0];
}

void writeToFaultAddress(std::uint64_t value) {
  // Through a volatile copy, so the compiler keeps the store to a known-bad address.
  volatile std::uintptr_t address = kFaultAddress;
  *reinterpret_cast<volatile std::uint64_t*>(address) = value;
}

void setPrevious(int signo, void (*plain)(int), void (*info)(int, siginfo_t*, void*)) {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  if (info != nullptr) {
    action.sa_sigaction = info;
    action.sa_flags = SA_SIGINFO;
  } else {
    action.sa_handler = plain;
  }
  sigaction(signo, &action, nullptr);
}

void sayTranslated(int, siginfo_t* info, void*) {
  // Signal handler: "<name> <code name or #n> 0x<address>" in the report numbering, then exit.
  crash_async_signal_record_t record;
  crash_async_signal_translate_host(info, &record);
  const char* name = crash_async_signal_signame(record.signo);
  say(name != nullptr ? name : "#0");
  say(" ");
  const char* code = crash_async_signal_sigcode(record.signo, record.code);
  if (code != nullptr) {
    say(code);
  } else {
    char number[16] = {'#'};
    std::size_t n = 1;
    char digits[12];
    std::size_t d = 0;
    unsigned value = static_cast<unsigned>(record.code);
    do {
      digits[d++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && d < sizeof(digits));
    while (d > 0) number[n++] = digits[--d];
    crash_async_writen(STDOUT_FILENO, number, n);
  }
  sayHex("", record.address, STDOUT_FILENO);
  _exit(0);
}

// Crashes of each kind, reported through sayTranslated.
// The hardware fault is the point here: the undefined-behaviour checker of sanitizer builds would
// otherwise report the division and exit before the processor traps.
__attribute__((no_sanitize("undefined"), noinline)) void divideByZero() {
  volatile int zero = 0;
  volatile int one = 1;
  one = one / zero;
}

// Crashes in the way `kind` names; returns only for an unknown kind or a crash that was handled.
int crashOfKind(const std::string& kind) {
  if (kind == "null") {
    writeToFaultAddress(1);
  } else if (kind == "readonly") {
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    sayHex("page", reinterpret_cast<std::uint64_t>(page), STDOUT_FILENO);
    *static_cast<volatile int*>(page) = 1;
  } else if (kind == "divide") {
    divideByZero();
  } else if (kind == "trap") {
    __builtin_trap();
  } else if (kind == "int3") {
#if defined(__x86_64__)
    asm volatile("int3");
#else
    asm volatile("brk #0");
#endif
  } else if (kind == "abort") {
    std::abort();
  } else if (kind == "bus") {
    char path[] = "/tmp/crash_child_busXXXXXX";
    const int fd = mkstemp(path);
    unlink(path);
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    sayHex("page", reinterpret_cast<std::uint64_t>(page), STDOUT_FILENO);
    return *static_cast<volatile char*>(page);
  }
  say("survived\n");
  return 0;
}

int translatedCrash(const std::string& kind) {
  struct sigaction action = {};
  action.sa_sigaction = sayTranslated;
  action.sa_flags = SA_SIGINFO;
  for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigaction(signo, &action, nullptr);
  return crashOfKind(kind);
}

// --- Mach exceptions ---------------------------------------------------------------------------

// The server callback of the fault scenarios (server thread): prints what arrived and the
// faulting thread's pc, keeps the same line in "$VELTO_HOME/mach.txt", and declines.
crash::os::kern_return_t sayException(crash::os::task_t task, crash::os::thread_t thread,
                                      crash::os::exception_type_t type,
                                      const crash::os::mach_exception_data_type_t* codes,
                                      crash::os::mach_msg_type_number_t count, void* context) {
  crash::os::natural_t state[64];
  crash::os::mach_msg_type_number_t stateCount = 64;
  const crash::os::kern_return_t kr =
      crash::os::thread_get_state(thread, CRASH_X86_THREAD_STATE64, state, &stateCount);
  crash_x86_thread_state64_t registers{};
  if (kr == crash::os::KERN_SUCCESS) std::memcpy(&registers, state, sizeof(registers));
  char line[256];
  std::snprintf(line, sizeof(line), "%s task=%d type=%d count=%u code0=%llx code1=%llx state=%d pc=%llx\n",
                static_cast<const char*>(context), task == crash::os::mach_task_self() ? 1 : 0, type, count,
                static_cast<unsigned long long>(codes[0]), static_cast<unsigned long long>(codes[1]), kr,
                static_cast<unsigned long long>(registers.rip));
  say(line);
  char path[512];
  std::snprintf(path, sizeof(path), "%s/mach.txt", std::getenv("VELTO_HOME"));
  if (FILE* file = std::fopen(path, "a")) {
    std::fputs(line, file);
    std::fclose(file);
  }
  return crash::os::KERN_FAILURE;
}

// Registers a server for the hardware faults (task-wide, and for this thread as well with
// "thread"), then crashes as `kind` names.
int machFault(const std::string& argument) {
  const std::size_t comma = argument.find(',');
  const std::string kind = argument.substr(0, comma);
  const bool threadToo = comma != std::string::npos && argument.substr(comma + 1) == "thread";
  constexpr crash::os::exception_mask_t kMask = crash::os::EXC_MASK_BAD_ACCESS |
                                                crash::os::EXC_MASK_BAD_INSTRUCTION |
                                                crash::os::EXC_MASK_ARITHMETIC | crash::os::EXC_MASK_BREAKPOINT;
  static std::unique_ptr<crash::MachExceptionServer> taskServer;
  static std::unique_ptr<crash::MachExceptionServer> threadServer;
  auto server = crash::MachExceptionServer::create(sayException, const_cast<char*>("task"));
  if (!server.ok()) return 3;
  taskServer = std::move(*server);
  auto port = taskServer->exceptionPortWithMask(kMask);
  if (!port.ok() || !(*port)->registerForTask(crash::os::mach_task_self()).ok()) return 4;
  if (threadToo) {
    auto second = crash::MachExceptionServer::create(sayException, const_cast<char*>("thread"));
    if (!second.ok()) return 5;
    threadServer = std::move(*second);
    auto threadPort = threadServer->exceptionPortWithMask(kMask);
    const crash::os::thread_t self = crash::os::mach_thread_self();
    if (!threadPort.ok() || !(*threadPort)->registerForThread(self).ok()) return 6;
  }
  return crashOfKind(kind);
}

// --- Report writing ----------------------------------------------------------------------------

crash_log_writer_t gWriter;
crash_async_image_list_t* gImages = nullptr;
int gReportFd = -1;
constexpr std::uint64_t kReportLimit = 256 * 1024;

void addImage(const void* header, std::intptr_t) {
  // Loader callback, set-up side.
  Dl_info info = {};
  if (crash::os::dladdr(header, &info) != 0 && info.dli_fname != nullptr) {
    crash_nasync_image_list_append(gImages, reinterpret_cast<std::uint64_t>(header), info.dli_fname);
  }
}

void prepareReport() {
  // Set-up side: the writer, the image list and the report file, as the reporter would have them.
  prepareTripwire();
  crash_log_writer_init(&gWriter, "org.velto.crash-child", "7", "1.0", CRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE, false);
  gImages = crash_nasync_image_list_init(crash::os::mach_task_self());
  crash::os::_dyld_register_func_for_add_image(addImage);
  const std::string path = std::string(std::getenv("VELTO_HOME")) + "/live_report.crash";
  gReportFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

void writeReport(const crash_async_signal_record_t& bsd, const crash_async_thread_state_t* state) {
  // Crash path (signal handler or a thread standing in for it).
  const crash_signal_record_t record = {&bsd, nullptr};
  crash_async_file_t file;
  crash_async_file_init(&file, gReportFd, kReportLimit);
  crash_log_writer_write(&gWriter, crash_mach_thread_self(), gImages, &file, &record, state);
  crash_log_writer_close(&gWriter);
  crash_async_file_close(&file);
}

bool writeReportAndDecline(int, siginfo_t* info, void* uap, void*, crash_signal_continuation_t*) {
  // Signal handler of the faulting thread: from here on nothing may allocate.
  armTripwire();
  crash_async_signal_record_t bsd;
  crash_async_signal_translate_host(info, &bsd);
  crash_async_thread_state_t state;
  crash_async_thread_state_mcontext_init(&state, &static_cast<ucontext_t*>(uap)->uc_mcontext);
  writeReport(bsd, &state);
  return false;
}

// Threads of the handshake scenario. Each counts its rounds; the names are looked up in the report.
std::atomic<std::uint64_t> gSpins{0};
std::atomic<std::uint64_t> gPauses{0};
std::atomic<std::uint64_t> gWaits{0};
std::atomic<std::uint64_t> gBlockedSpins{0};
std::atomic<bool> gParked{false};
std::atomic<int> gStarted{0};
pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gCondition = PTHREAD_COND_INITIALIZER;
bool gConditionFlag = false;

void noteSignal(int) {}

}  // namespace

extern "C" {

[[gnu::noinline]] void* handshake_spinner(void*) {
  gStarted.fetch_add(1);
  for (;;) gSpins.fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

[[gnu::noinline]] void* handshake_pauser(void*) {
  gStarted.fetch_add(1);
  for (;;) {
    ::pause();
    gPauses.fetch_add(1);
  }
  return nullptr;
}

[[gnu::noinline]] void* handshake_waiter(void*) {
  // The lock is taken before the thread counts as started: taken later, a slow start could call
  // the interposed pthread_mutex_lock after the tripwire is armed.
  pthread_mutex_lock(&gMutex);
  gStarted.fetch_add(1);
  for (;;) {
    while (!gConditionFlag) pthread_cond_wait(&gCondition, &gMutex);
    gConditionFlag = false;
    gWaits.fetch_add(1);
  }
  return nullptr;
}

[[gnu::noinline]] void* handshake_blocker(void*) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  gStarted.fetch_add(1);
  for (;;) gBlockedSpins.fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

crash_error_t handshake_park(crash_async_thread_state_t* state, void*) {
  crash::os::thread_park_self(state);
  gParked.store(true);
  return CRASH_E_NONE;
}

[[gnu::noinline]] void* handshake_parked(void*) {
  gStarted.fetch_add(1);
  crash_async_thread_state_current(handshake_park, nullptr);
  for (;;) ::pause();  // parked until the process ends
  return nullptr;
}

crash_error_t handshake_write(crash_async_thread_state_t* state, void*) {
  const crash_async_signal_record_t bsd = {CRASH_SIGABRT, 0, 0};
  writeReport(bsd, state);
  return CRASH_E_NONE;
}

}  // extern "C"

namespace {

// Runs until `counter` moves past `from`; the runner's time limit catches a thread that never does.
void awaitAdvance(const std::atomic<std::uint64_t>& counter, std::uint64_t from) {
  while (counter.load() <= from) sched_yield();
}

int handshake() {
  prepareReport();
  struct sigaction wake = {};
  wake.sa_handler = noteSignal;
  sigaction(SIGUSR1, &wake, nullptr);
  pthread_t spinner, pauser, waiter, blocker, parked;
  pthread_create(&spinner, nullptr, handshake_spinner, nullptr);
  pthread_create(&pauser, nullptr, handshake_pauser, nullptr);
  pthread_create(&waiter, nullptr, handshake_waiter, nullptr);
  pthread_create(&blocker, nullptr, handshake_blocker, nullptr);
  pthread_create(&parked, nullptr, handshake_parked, nullptr);
  while (gStarted.load() < 5 || !gParked.load() || gSpins.load() == 0 || gBlockedSpins.load() == 0) sched_yield();

  armTripwire();
  crash_async_thread_state_current(handshake_write, nullptr);
  gTripwireArmed.store(false);

  const std::uint64_t spins = gSpins.load(), pauses = gPauses.load(), waits = gWaits.load(),
                      blocked = gBlockedSpins.load();
  pthread_kill(pauser, SIGUSR1);
  pthread_mutex_lock(&gMutex);
  gConditionFlag = true;
  pthread_cond_signal(&gCondition);
  pthread_mutex_unlock(&gMutex);
  awaitAdvance(gSpins, spins);
  awaitAdvance(gPauses, pauses);
  awaitAdvance(gWaits, waits);
  awaitAdvance(gBlockedSpins, blocked);
  say("advanced\n");
  std::_Exit(0);
}

// --- The reporter end to end ---------------------------------------------------------------------

char gMarkerPath[512];

void writeMarker(siginfo_t* info, ucontext_t*, void*) {
  // Crash path: the callback runs only after a successful write.
  const int fd = ::open(gMarkerPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  sayHex("signal", static_cast<std::uint64_t>(info->si_signo), fd);
  ::close(fd);
}

pthread_barrier_t gBarrier;

}  // namespace

// The second thread's fault, at a known address: its first instruction stores to 0x20.
extern "C" void crash_child_fault_second();
#if defined(__x86_64__)
asm(".text\n"
    ".globl crash_child_fault_second\n"
    ".type crash_child_fault_second, @function\n"
    "crash_child_fault_second:\n"
    ".cfi_startproc\n"
    "  movq $0, 0x20\n"
    "  ret\n"
    ".cfi_endproc\n"
    ".size crash_child_fault_second, .-crash_child_fault_second\n");
#else
extern "C" void crash_child_fault_second() { writeToFaultAddress(3); }
#endif

namespace {

void* faultAtBarrier(void*) {
  pthread_barrier_wait(&gBarrier);
  crash_child_fault_second();
  return nullptr;
}

char gReportPath[4096];
// "bsd:concurrent": the crash path's open of the report waits until the other faulting thread has
// parked at its fault (it pauses right after), so the report shows both faults whichever thread
// the machine ran first. Without the hold, the other thread could be read before it faulted.
std::atomic<bool> gHoldReportOpen{false};
std::atomic<bool> gOtherFaultParked{false};

}  // namespace

extern "C" {
int open(const char* path, int flags, ...) {
  // Any context, the crash path included: no lock, no allocation.
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  if (gHoldReportOpen.load(std::memory_order_acquire) && std::strcmp(path, gReportPath) == 0) {
    while (!gOtherFaultParked.load(std::memory_order_acquire)) ::sched_yield();
  }
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

int pause() {
  // Any context: the crash path's second faulting thread waits here once parked.
  if (gHoldReportOpen.load(std::memory_order_acquire)) gOtherFaultParked.store(true, std::memory_order_release);
  return static_cast<int>(::syscall(SYS_pause));
}
}  // extern "C"

namespace {

void* faultDuringWrite(void*) {
  // Out of the suspension handshake's reach, so it runs on while the report is written; it
  // faults once the report file exists.
  sigset_t handshake;
  sigemptyset(&handshake);
  sigaddset(&handshake, crash::os::thread_handshake_signal());
  pthread_sigmask(SIG_BLOCK, &handshake, nullptr);
  pthread_barrier_wait(&gBarrier);
  struct stat info {};
  while (::stat(gReportPath, &info) != 0) {
  }
  crash_child_fault_second();
  return nullptr;
}

void faultInCallback(siginfo_t* info, ucontext_t* uap, void* context) {
  // Crash path: the callback itself faults after writing its marker.
  writeMarker(info, uap, context);
  writeToFaultAddress(4);
}

// The page a handler registered before the reporter makes writable.
void* gReadOnlyPage = nullptr;

// The earlier handler: a receive port of its own, served by a thread that answers exception
// messages with 32-bit codes (the form forwarding sends) after making the page writable.
crash::os::mach_port_t gEarlierPort = 0;

void* serveEarlierHandler(void*) {
  namespace os = crash::os;
  alignas(8) std::uint8_t buffer[1024];
  for (;;) {
    auto* request = reinterpret_cast<os::mach_msg_header_t*>(buffer);
    if (os::mach_msg(request, os::MACH_RCV_MSG, 0, sizeof(buffer), gEarlierPort, os::MACH_MSG_TIMEOUT_NONE,
                     os::MACH_PORT_NULL) != os::MACH_MSG_SUCCESS)
      continue;
    say("earlier handler\n");
    const bool writable = ::mprotect(gReadOnlyPage, 4096, PROT_READ | PROT_WRITE) == 0;
    struct {
      os::mach_msg_header_t header;
      os::NDR_record_t ndr;
      os::kern_return_t result;
    } answer{};
    answer.header.msgh_bits = os::MACH_MSGH_BITS_REMOTE(request->msgh_bits);
    answer.header.msgh_size = sizeof(answer);
    answer.header.msgh_remote_port = request->msgh_remote_port;
    answer.header.msgh_id = request->msgh_id + 100;
    answer.ndr = os::NDR_record;
    answer.result = writable ? os::KERN_SUCCESS : os::KERN_FAILURE;
    os::mach_msg(&answer.header, os::MACH_SEND_MSG, sizeof(answer), 0, os::MACH_PORT_NULL, os::MACH_MSG_TIMEOUT_NONE,
                 os::MACH_PORT_NULL);
  }
  return nullptr;
}

void sayNumber(const char* name, std::uint64_t value) { sayHex(name, value, STDOUT_FILENO); }

// "<bsd|mach>:<kind>": enables a reporter with base "$VELTO_HOME/base" and identifier
// "com.example/app", then crashes as `kind` names (crashOfKind, or "uncaught", "blocked",
// "concurrent", "concurrent-write", "uncaught-twice", "custom-before", "callback-fault",
// "no-descriptors", and in
// Mach mode "guard" and "earlier-handler").
int reporterCrash(const std::string& argument) {
  const std::size_t colon = argument.find(':');
  const std::string mode = argument.substr(0, colon);
  const std::string kind = colon == std::string::npos ? "" : argument.substr(colon + 1);
  const std::string home = std::getenv("VELTO_HOME");
  std::snprintf(gMarkerPath, sizeof(gMarkerPath), "%s/marker", home.c_str());
  auto config = std::make_shared<crash::ReporterConfig>(
      mode == "mach" ? crash::ReporterSignalHandlerTypeMach : crash::ReporterSignalHandlerTypeBSD,
      crash::ReporterSymbolicationStrategySymbolTable, std::filesystem::path(home) / "base");
  auto reporter = crash::Reporter::createWithApplicationIdentifier("com.example/app", "7", "1.0", config);
  crash::ReporterCallbacks callbacks;
  callbacks.handleSignal = writeMarker;
  reporter->setCrashCallbacks(callbacks);
  reporter->setCustomData(platform::Data{'b', 'e', 'f', 'o', 'r', 'e'});
  if (kind == "blocked") {
    std::filesystem::create_directories(reporter->crashReportPath());
  }
  if (kind == "callback-fault") {
    callbacks.handleSignal = faultInCallback;
    reporter->setCrashCallbacks(callbacks);
  }
  if (kind == "guard") {
    // A host new enough for guard exceptions.
    crash::os::setSysctlOverrideForTesting([](const std::string& name, std::string* value, int*) {
      if (name != "kern.osrelease") return false;
      *value = std::string("13.0.0", 7);
      return true;
    });
  }
  if (kind == "earlier-handler") {
    gReadOnlyPage = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    namespace os = crash::os;
    const os::task_t self = os::mach_task_self();
    if (os::mach_port_allocate(self, os::MACH_PORT_RIGHT_RECEIVE, &gEarlierPort) != os::KERN_SUCCESS ||
        os::mach_port_insert_right(self, gEarlierPort, gEarlierPort, os::MACH_MSG_TYPE_MAKE_SEND) != os::KERN_SUCCESS)
      return 7;
    pthread_t server;
    pthread_create(&server, nullptr, serveEarlierHandler, nullptr);
    static crash::MachExceptionPort earlier(gEarlierPort, os::EXC_MASK_BAD_ACCESS, os::EXCEPTION_DEFAULT, 1);
    if (!earlier.registerForTask(crash::os::mach_task_self()).ok()) return 8;
  }
  std::snprintf(gReportPath, sizeof(gReportPath), "%s", reporter->crashReportPath().c_str());
  auto enabled = reporter->enableCrashReporter();
  if (!enabled.ok()) {
    std::fprintf(stderr, "enable failed: %s\n", enabled.error().description.c_str());
    return 3;
  }
  if (kind != "custom-before") reporter->setCustomData(platform::Data{'a', 'f', 't', 'e', 'r'});
  std::fflush(stdout);
  if (kind == "custom-before") return crashOfKind("null");
  if (kind == "no-descriptors") {
    // Every descriptor taken, then the crash: the report still needs one.
    struct rlimit few = {64, 64};
    ::setrlimit(RLIMIT_NOFILE, &few);
    int taken = 0;
    while (::open("/dev/null", O_RDONLY) >= 0) ++taken;
    if (errno != EMFILE) return 11;
    sayNumber("taken", static_cast<std::uint64_t>(taken));
    return crashOfKind("null");
  }
  if (kind == "callback-fault") return crashOfKind("null");
  if (kind == "uncaught-twice") {
    // The first exception was seen already: this one returns without being recorded.
    crash::crash_reporter_set_uncaught_seen_for_testing(true);
    platform::uncaughtExceptionHandler()(platform::LanguageException("SecondException", "later", {}, {0x1000}));
    say("returned\n");
    return crashOfKind("null");
  }
  if (kind == "guard" || kind == "mask") {
    // The mask registered; with "guard", the guard exception sent by hand to its port.
    crash::os::exception_mask_t masks[32];
    crash::os::mach_msg_type_number_t count = 32;
    crash::os::mach_port_t ports[32];
    crash::os::exception_behavior_t behaviors[32];
    crash::os::thread_state_flavor_t flavors[32];
    if (crash::os::task_get_exception_ports(crash::os::mach_task_self(), crash::os::EXC_MASK_ALL, masks, &count,
                                            ports, behaviors, flavors) != crash::os::KERN_SUCCESS)
      return 9;
    crash::os::exception_mask_t registered = 0;
    std::size_t guard = count;
    for (std::size_t i = 0; i < count; ++i) {
      if (ports[i] == 0) continue;
      registered |= masks[i];
      if ((masks[i] & crash::os::EXC_MASK_GUARD) != 0) guard = i;
    }
    sayNumber("mask", registered);
    if (kind == "mask") return 0;
    if (guard == count) return 10;
    const crash::os::mach_exception_data_type_t codes[2] = {0x1234, 0x5678};
    const crash::os::kern_return_t answer =
        crash::os::mach_exception_raise_any(ports[guard], behaviors[guard], flavors[guard], crash::os::mach_thread_self(),
                                            crash::os::mach_task_self(), 12, codes, 2);
    sayNumber("answer", static_cast<std::uint64_t>(answer));
    return 0;
  }
  if (kind == "earlier-handler") {
    *static_cast<volatile int*>(gReadOnlyPage) = 1;
    say("went on\n");
    return 0;
  }
  if (kind == "uncaught") {
    auto handler = platform::uncaughtExceptionHandler();
    if (handler == nullptr) return 4;
    handler(platform::LanguageException("TestException", "a reason", {}, {0x1000, 0x2000, 0x3000}));
    return 5;
  }
  if (kind == "blocked") return crashOfKind("null");
  if (kind == "concurrent" || kind == "concurrent-write") {
    sayNumber("second", reinterpret_cast<std::uint64_t>(&crash_child_fault_second));
    std::fflush(stdout);
    if (kind == "concurrent-write") crash::os::thread_handshake_install();
    // In Mach mode both faulting threads wait in the fault hook, parked, for the server's answer.
    gHoldReportOpen.store(kind == "concurrent" && mode == "bsd");
    pthread_barrier_init(&gBarrier, nullptr, 2);
    pthread_t other;
    pthread_create(&other, nullptr, kind == "concurrent" ? faultAtBarrier : faultDuringWrite, nullptr);
    pthread_barrier_wait(&gBarrier);
    writeToFaultAddress(1);
    return 6;
  }
  return crashOfKind(kind);
}

void keptExceptionHandler(const platform::LanguageException&) {}

// --- The shape of the timing benchmark ----------------------------------------------------------

std::int64_t monotonicNs() {
  // Any context.
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::atomic<std::int64_t> gFaultNs{0};
char gTimingPath[512];

void writeTiming(siginfo_t*, ucontext_t*, void*) {
  // Crash path, right after the report was closed: "<fault ns> <closed ns>".
  const std::int64_t closed = monotonicNs();
  const int fd = ::open(gTimingPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  sayHex("fault", static_cast<std::uint64_t>(gFaultNs.load()), fd);
  sayHex("closed", static_cast<std::uint64_t>(closed), fd);
  ::close(fd);
}

void* idleThread(void*) {
  gStarted.fetch_add(1);
  for (;;) ::pause();
  return nullptr;
}

void startIdleThreads(int total) {
  // `total` threads with the calling one.
  for (int i = 1; i < total; ++i) {
    pthread_t thread;
    pthread_create(&thread, nullptr, idleThread, nullptr);
  }
  while (gStarted.load() < total - 1) sched_yield();
}

// "reporter-timing <threads>": a BSD-mode reporter without symbols in a process of that many
// threads; the fault's time and the report's close land in "$VELTO_HOME/timing".
int reporterTiming(const std::string& argument) {
  const std::string home = std::getenv("VELTO_HOME");
  std::snprintf(gTimingPath, sizeof(gTimingPath), "%s/timing", home.c_str());
  auto config = std::make_shared<crash::ReporterConfig>(crash::ReporterSignalHandlerTypeBSD,
                                                        crash::ReporterSymbolicationStrategyNone,
                                                        std::filesystem::path(home) / "base");
  auto reporter = crash::Reporter::createWithApplicationIdentifier("com.example/app", "7", "1.0", config);
  crash::ReporterCallbacks callbacks;
  callbacks.handleSignal = writeTiming;
  reporter->setCrashCallbacks(callbacks);
  if (!reporter->enableCrashReporter().ok()) return 3;
  startIdleThreads(std::atoi(argument.c_str()));
  gFaultNs.store(monotonicNs());
  writeToFaultAddress(5);
  return 4;
}

// "idle-threads <threads>": the same shape without a reporter, waiting to be dumped.
int idleThreads(const std::string& argument) {
  startIdleThreads(std::atoi(argument.c_str()));
  say("ready\n");
  for (;;) ::pause();
}

// Enable rules, each printing "<step> <code> <description>" lines.
int enableRules(const std::string& argument) {
  const std::string home = std::getenv("VELTO_HOME");
  auto config = std::make_shared<crash::ReporterConfig>(std::filesystem::path(home) / "base");
  auto say = [](const char* step, const platform::Result<void>& result) {
    std::printf("%s %ld %s\n", step, result.ok() ? -1L : result.error().code,
                result.ok() ? "ok" : result.error().description.c_str());
  };
  if (argument == "twice") {
    auto first = crash::Reporter::createWithApplicationIdentifier("a", "1", std::nullopt, config);
    auto second = crash::Reporter::createWithApplicationIdentifier("b", "1", std::nullopt, config);
    say("first", first->enableCrashReporter());
    say("same", first->enableCrashReporter());
    say("other", second->enableCrashReporter());
  } else if (argument == "retry") {
    const std::string file = home + "/plain";
    std::fclose(std::fopen(file.c_str(), "w"));
    auto blocked = std::make_shared<crash::ReporterConfig>(std::filesystem::path(file) / "base");
    auto reporter = crash::Reporter::createWithApplicationIdentifier("a", "1", std::nullopt, blocked);
    say("failed", reporter->enableCrashReporter());
    say("retry", reporter->enableCrashReporter());
  } else if (argument == "callbacks-after") {
    auto reporter = crash::Reporter::createWithApplicationIdentifier("a", "1", std::nullopt, config);
    say("enable", reporter->enableCrashReporter());
    std::fflush(stdout);
    reporter->setCrashCallbacks(crash::ReporterCallbacks{});
  } else if (argument == "callbacks-version") {
    auto reporter = crash::Reporter::createWithApplicationIdentifier("a", "1", std::nullopt, config);
    crash::ReporterCallbacks callbacks;
    callbacks.version = 1;
    reporter->setCrashCallbacks(callbacks);
  } else if (argument == "callbacks-other") {
    // Callbacks set on another instance after enable still win.
    std::snprintf(gMarkerPath, sizeof(gMarkerPath), "%s/marker", home.c_str());
    auto reporter = crash::Reporter::createWithApplicationIdentifier("a", "1", std::nullopt, config);
    say("enable", reporter->enableCrashReporter());
    auto other = crash::Reporter::createWithApplicationIdentifier("b", "1", std::nullopt, config);
    crash::ReporterCallbacks callbacks;
    callbacks.handleSignal = writeMarker;
    other->setCrashCallbacks(callbacks);
    std::fflush(stdout);
    writeToFaultAddress(1);
  } else if (argument == "no-name") {
    // Neither a bundle identifier nor a process name: no reporter.
    program_invocation_short_name = const_cast<char*>("");
    platform::Bundle::Config bare;
    auto reporter = crash::Reporter::createWithBundle(platform::Bundle(bare), config);
    std::printf("reporter %s\n", reporter ? "made" : "null");
  } else if (argument == "no-uncaught") {
    auto quiet = std::make_shared<crash::ReporterConfig>(crash::ReporterSignalHandlerTypeBSD, 0, false,
                                                         std::filesystem::path(home) / "base");
    auto reporter = crash::Reporter::createWithApplicationIdentifier("a", "1", std::nullopt, quiet);
    // A handler of the application's own, installed before: the reporter leaves it in place.
    platform::setUncaughtExceptionHandler(keptExceptionHandler);
    say("enable", reporter->enableCrashReporter());
    std::printf("slot %s\n", platform::uncaughtExceptionHandler() == keptExceptionHandler ? "kept" : "changed");
  }
  return 0;
}

int scenario(const std::string& name, const std::string& argument) {
  if (name == "translate") return translatedCrash(argument);
  if (name == "mach-fault") return machFault(argument);
  if (name == "reporter") return reporterCrash(argument);
  if (name == "enable") return enableRules(argument);
  if (name == "reporter-timing") return reporterTiming(argument);
  if (name == "idle-threads") return idleThreads(argument);
  if (name == "report-segv") {
    prepareReport();
    pthread_t waiter;
    pthread_create(&waiter, nullptr, handshake_waiter, nullptr);
    while (gStarted.load() < 1) sched_yield();
    mustRegister(SIGSEGV, writeReportAndDecline, nullptr);
    writeToFaultAddress(1);
    say("survived\n");
    return 0;
  }
  if (name == "handshake") return handshake();
  if (name == "tripwire") {
    // The tripwire's own check: an allocation once armed ends the program.
#if defined(CRASH_TESTING_SANITIZED)
    say("no tripwire\n");
    return 0;
#else
    prepareTripwire();
    armTripwire();
    void* volatile p = std::malloc(16);
    std::free(p);
    say("survived\n");
    return 0;
#endif
  }
  if (name == "altstack") {
    const int signo = std::atoi(argument.c_str());
    mustRegister(signo, reportStackAndDecline, nullptr);
    raise(signo);
    say("survived\n");
    return 0;
  }
  if (name == "twice") {
    setPrevious(SIGABRT, previousPlain, nullptr);
    mustRegister(SIGABRT, sayNameAndForward, const_cast<char*>("A\n"));
    mustRegister(SIGABRT, sayNameAndForward, const_cast<char*>("B\n"));
    raise(SIGABRT);
    say("alive\n");
    return 0;
  }
  if (name == "previous") {
    // argument: default | ignore | plain | siginfo
    const int signo = SIGBUS;
    // Set even the default explicitly: sanitizers install handlers of their own.
    if (argument == "default") setPrevious(signo, SIG_DFL, nullptr);
    if (argument == "ignore") setPrevious(signo, SIG_IGN, nullptr);
    if (argument == "plain") setPrevious(signo, previousPlain, nullptr);
    if (argument == "siginfo") setPrevious(signo, nullptr, previousSiginfo);
    mustRegister(signo, sayNameAndForward, const_cast<char*>("callback\n"));
    raise(signo);
    say("alive\n");
    return 0;
  }
  if (name == "no-callback") {
    mustRegister(SIGSEGV, sayNameAndForward, const_cast<char*>("callback\n"));
    crash::SignalHandler::resetHandlers();
    say("faulting\n");
    writeToFaultAddress(1);
    say("survived\n");
    return 0;
  }
  if (name == "failed-registration") {
    constexpr int kInvalidSignal = 999;
    auto failed = handler()->registerHandlerForSignal(kInvalidSignal, sayNameAndForward, const_cast<char*>("never\n"));
    if (failed) return 5;
    const platform::Error& e = failed.error();
    std::printf("%s %ld %s | %s %ld\n", e.domain.c_str(), e.code, e.description.c_str(),
                e.underlying ? e.underlying->domain.c_str() : "-", e.underlying ? e.underlying->code : -1L);
    std::fflush(stdout);
    mustRegister(SIGABRT, sayNameAndForward, const_cast<char*>("callback\n"));
    raise(SIGABRT);
    return 0;
  }
  if (name == "installed-action") {
    mustRegister(SIGILL, sayNameAndForward, const_cast<char*>("callback\n"));
    struct sigaction current = {};
    sigaction(SIGILL, nullptr, &current);
    bool emptyMask = true;
    for (int s = 1; s < NSIG; ++s) emptyMask = emptyMask && sigismember(&current.sa_mask, s) != 1;
    std::printf("siginfo %d onstack %d emptymask %d ours %d\n", (current.sa_flags & SA_SIGINFO) != 0,
                (current.sa_flags & SA_ONSTACK) != 0, emptyMask, current.sa_sigaction == crash_signal_handler);
    return 0;
  }
  if (name == "overflow") {
    mustRegister(SIGSEGV, reportStackAndDecline, nullptr);
    return static_cast<int>(recurse(0));
  }
  if (name == "mcontext") {
    mustRegister(SIGSEGV, writeRegisters, nullptr);
    writeToFaultAddress(0x1234);
    say("survived\n");
    return 0;
  }
  return crash_child_reliability_scenario(name, argument);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: crash_child <scenario> [argument]\n");
    return 2;
  }
  return scenario(argv[1], argc > 2 ? argv[2] : "");
}
