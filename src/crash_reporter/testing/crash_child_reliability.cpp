// The crash child's reliability scenarios: the reporter enabled as the application enables it,
// then a crash under conditions that break careless crash-time code (an allocator or a lock held,
// threads that do not answer, no descriptor left, no stack left). Each writes what the test needs
// beside the report into "$VELTO_HOME":
//   marker     the handleSignal callback ran (after a successful write); holds the signal
//   writes     the number of write calls the crash path made before the callback (only where
//              nothing else of the program runs at the crash)
//   altstack   the bytes of the alternate stack in use at their deepest
//   elapsed    nanoseconds from right before the fault to the callback (a measure, never a check)
//   tripwire   the allocator entry point or lock the crash path called (status 99)
//
// Arguments name the mode ("bsd" or "mach") first, then scenario values, separated by ':'.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "crash_reporter/async/async.h"
#include "crash_reporter/async/thread_state.h"
#include "crash_reporter/os/threads.h"
#include "crash_reporter/reporter.h"
#include "crash_reporter/signal_handler.h"
#include "crash_reporter/testing/crash_child.h"
#include "crash_reporter/testing/sanitized.h"

namespace {

std::atomic<bool> gCountWrites{false};
std::atomic<std::uint64_t> gWrites{0};

}  // namespace

// --- Lock and write tripwires -------------------------------------------------------------------
// The program owns the mutex and read-write lock entry points as it owns the allocator's, so an
// armed tripwire also catches a lock taken on the crash path (the loader stand-in, the image
// list's writer side and std::mutex all come through here). Writes are counted while armed.
#if !defined(CRASH_TESTING_SANITIZED)
namespace {

// The C library's own entry points, looked up before main (and on first use, should a library's
// constructor lock earlier). Both happen on the set-up side.
template <typename Function>
Function next(Function& slot, const char* name) {
  if (slot == nullptr) slot = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
  return slot;
}
int (*gMutexLock)(pthread_mutex_t*) = nullptr;
int (*gMutexTrylock)(pthread_mutex_t*) = nullptr;
int (*gRdlock)(pthread_rwlock_t*) = nullptr;
int (*gWrlock)(pthread_rwlock_t*) = nullptr;

[[gnu::constructor(101)]] void lookUpLockFunctions() {
  next(gMutexLock, "pthread_mutex_lock");
  next(gMutexTrylock, "pthread_mutex_trylock");
  next(gRdlock, "pthread_rwlock_rdlock");
  next(gWrlock, "pthread_rwlock_wrlock");
}

}  // namespace

// Locks without the tripwire's check (for the allocator hook, which runs inside that check).
int lockUnchecked(pthread_mutex_t* mutex) { return next(gMutexLock, "pthread_mutex_lock")(mutex); }

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
  crash_child_check_tripwire("pthread_mutex_lock");
  return next(gMutexLock, "pthread_mutex_lock")(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
  crash_child_check_tripwire("pthread_mutex_trylock");
  return next(gMutexTrylock, "pthread_mutex_trylock")(mutex);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept {
  crash_child_check_tripwire("pthread_rwlock_rdlock");
  return next(gRdlock, "pthread_rwlock_rdlock")(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept {
  crash_child_check_tripwire("pthread_rwlock_wrlock");
  return next(gWrlock, "pthread_rwlock_wrlock")(lock);
}
ssize_t write(int fd, const void* data, std::size_t length) {
  if (gCountWrites.load(std::memory_order_relaxed)) gWrites.fetch_add(1, std::memory_order_relaxed);
  return ::syscall(SYS_write, fd, data, length);
}
}
#else
int lockUnchecked(pthread_mutex_t* mutex) { return pthread_mutex_lock(mutex); }
#endif

namespace {

// --- Set-up shared by the scenarios ---------------------------------------------------------------

char gHomePath[512];

void homeFile(char* out, std::size_t size, const char* leaf) {
  std::snprintf(out, size, "%s/%s", gHomePath, leaf);
}

char gMarkerPath[600];
char gWritesPath[600];
char gAltstackPath[600];
char gElapsedPath[600];
std::atomic<std::int64_t> gFaultNs{0};

std::int64_t monotonicNs() {
  // Any context.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void writeNumberFile(const char* path, const char* name, std::uint64_t value) {
  // Any context: "<name> <decimal>\n" without the C library's formatting.
  char line[64];
  std::size_t n = 0;
  for (const char* p = name; *p != 0; ++p) line[n++] = *p;
  line[n++] = ' ';
  char digits[24];
  std::size_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (d > 0) line[n++] = digits[--d];
  line[n++] = '\n';
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  crash_async_writen(fd, line, n);
  ::close(fd);
}

// The alternate stack of the enabling thread, filled with a pattern before the crash.
constexpr unsigned char kStackPattern = 0xA5;
const unsigned char* gStackBase = nullptr;
std::size_t gStackSize = 0;

std::uint64_t alternateStackDepth() {
  // Crash path: the stack grows down, so the lowest byte that lost the pattern marks the depth.
  std::size_t untouched = 0;
  while (untouched < gStackSize && gStackBase[untouched] == kStackPattern) ++untouched;
  return gStackSize - untouched;
}

void markerCallback(siginfo_t* info, ucontext_t*, void*) {
  // Crash path, after a successful write.
  const std::int64_t elapsed = monotonicNs() - gFaultNs.load();
  if (gCountWrites.load()) writeNumberFile(gWritesPath, "writes", gWrites.load());
  writeNumberFile(gElapsedPath, "elapsed", static_cast<std::uint64_t>(elapsed));
  if (gStackBase != nullptr) writeNumberFile(gAltstackPath, "altstack", alternateStackDepth());
  writeNumberFile(gMarkerPath, "signal", static_cast<std::uint64_t>(info->si_signo));
}

void allocatingCallback(siginfo_t* info, ucontext_t* uap, void* context) {
  // The tripwire's control: a callback that breaks the rule must trip it.
  void* volatile p = std::malloc(64);
  std::free(p);
  markerCallback(info, uap, context);
}

std::shared_ptr<crash::Reporter> gReporter;

struct Arguments {
  std::string mode;
  std::vector<std::string> values;
  const std::string& value(std::size_t i) const {
    static const std::string empty;
    return i < values.size() ? values[i] : empty;
  }
};

Arguments split(const std::string& argument) {
  Arguments parsed;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t colon = argument.find(':', start);
    std::string part = argument.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (first) {
      parsed.mode = std::move(part);
      first = false;
    } else {
      parsed.values.push_back(std::move(part));
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return parsed;
}

// Enables a reporter as "reporter" scenarios do: base "$VELTO_HOME/base", identifier
// "com.example/app". Exits with 3 when enabling fails.
void enableReporter(const std::string& mode, std::uint64_t strategy,
                    void (*callback)(siginfo_t*, ucontext_t*, void*) = markerCallback) {
  const char* home = std::getenv("VELTO_HOME");
  std::snprintf(gHomePath, sizeof(gHomePath), "%s", home != nullptr ? home : "/tmp");
  homeFile(gMarkerPath, sizeof(gMarkerPath), "marker");
  homeFile(gWritesPath, sizeof(gWritesPath), "writes");
  homeFile(gAltstackPath, sizeof(gAltstackPath), "altstack");
  homeFile(gElapsedPath, sizeof(gElapsedPath), "elapsed");
  crash_child_prepare_tripwire();
  auto config = std::make_shared<crash::ReporterConfig>(
      mode == "mach" ? crash::ReporterSignalHandlerTypeMach : crash::ReporterSignalHandlerTypeBSD, strategy,
      std::filesystem::path(gHomePath) / "base");
  gReporter = crash::Reporter::createWithApplicationIdentifier("com.example/app", "7", "1.0", config);
  crash::ReporterCallbacks callbacks;
  callbacks.handleSignal = callback;
  gReporter->setCrashCallbacks(callbacks);
  auto enabled = gReporter->enableCrashReporter();
  if (!enabled.ok()) {
    std::fprintf(stderr, "enable failed: %s\n", enabled.error().description.c_str());
    std::exit(3);
  }
}

void arm(bool tripwire) {
  // Right before the fault. The tripwire is process-wide: only a scenario in which nothing else
  // of the program runs from here on can arm it.
  gFaultNs.store(monotonicNs());
  if (!tripwire) return;
  // Counting writes, too, needs a program that does nothing else.
  gCountWrites.store(true);
  crash_child_arm_tripwire();
}

// --- Faults -------------------------------------------------------------------------------------

constexpr std::uintptr_t kFaultAddress = 0x10;

// A crash of one kind, in two steps: whatever may allocate happens in `prepare`, the fault alone
// in `fire`.
struct Fault {
  std::string kind;
  volatile char* busPage = nullptr;

  bool prepare() {
    if (kind == "bus") {
      // A page of a file with no bytes: reading it is a bus error.
      char path[] = "/tmp/crash_child_busXXXXXX";
      const int fd = ::mkstemp(path);
      if (fd < 0) return false;
      ::unlink(path);
      void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
      if (page == MAP_FAILED) return false;
      busPage = static_cast<volatile char*>(page);
    }
    return kind == "segv" || kind == "bus" || kind == "fpe" || kind == "ill" || kind == "trap" || kind == "abort";
  }

  // The hardware fault is the point: the undefined-behaviour checker must not step in first.
  __attribute__((no_sanitize("undefined"), noinline)) void fire() const {
    if (kind == "segv") {
      volatile std::uintptr_t address = kFaultAddress;
      *reinterpret_cast<volatile std::uint64_t*>(address) = 1;
    } else if (kind == "bus") {
      (void)*busPage;
    } else if (kind == "fpe") {
      volatile int zero = 0;
      volatile int one = 1;
      one = one / zero;
    } else if (kind == "ill") {
      __builtin_trap();
    } else if (kind == "trap") {
#if defined(__x86_64__)
      asm volatile("int3");
#else
      asm volatile("brk #0");
#endif
    } else if (kind == "abort") {
      std::abort();
    }
  }
};

int crashWith(const std::string& kind, bool tripwire = true) {
  Fault fault{kind};
  if (!fault.prepare()) {
    std::fprintf(stderr, "unknown fault %s\n", kind.c_str());
    return 2;
  }
  arm(tripwire);
  fault.fire();
  return 5;
}

// --- Scenarios ----------------------------------------------------------------------------------

// "<mode>:<fault>[:control]": the tripwire armed right before the fault. With "control" the
// handleSignal callback allocates, which must trip it.
int tripwireCrash(const Arguments& a) {
  enableReporter(a.mode, crash::ReporterSymbolicationStrategySymbolTable,
                 a.value(1) == "control" ? allocatingCallback : markerCallback);
  return crashWith(a.value(0));
}

// "<mode>": the interposed allocator takes a test mutex on every call and faults while holding
// it. A crash path that allocated would wait on that mutex for good.
pthread_mutex_t gAllocatorMutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> gFaultInAllocator{false};

void faultingAllocatorHook() {
  if (gFaultInAllocator.load(std::memory_order_relaxed)) {
    lockUnchecked(&gAllocatorMutex);
    gFaultInAllocator.store(false);
    volatile std::uintptr_t address = kFaultAddress;
    *reinterpret_cast<volatile std::uint64_t*>(address) = 1;
  }
  lockUnchecked(&gAllocatorMutex);
  pthread_mutex_unlock(&gAllocatorMutex);
}

int crashInsideMalloc(const Arguments& a) {
  enableReporter(a.mode, crash::ReporterSymbolicationStrategySymbolTable);
  crash_child_allocator_hook.store(faultingAllocatorHook);
  gFaultInAllocator.store(true);
  void* volatile p = std::malloc(32);
  std::free(p);
  return 5;
}

// "<mode>:<library>": threads loop in dlopen/dlclose of the library, in printf and in malloc
// when the main thread crashes.
std::atomic<int> gRounds[3];
std::string gLibrary;

void* loopLoader(void*) {
  for (;;) {
    void* handle = ::dlopen(gLibrary.c_str(), RTLD_NOW);
    if (handle != nullptr) ::dlclose(handle);
    gRounds[0].fetch_add(1);
  }
  return nullptr;
}

void* loopPrintf(void*) {
  for (int i = 0;; ++i) {
    std::printf("round %d of the stdio lock holder\n", i);
    gRounds[1].fetch_add(1);
  }
  return nullptr;
}

void* loopMalloc(void*) {
  for (std::size_t i = 0;; ++i) {
    void* volatile p = std::malloc(16 + (i % 4096));
    std::free(p);
    gRounds[2].fetch_add(1);
  }
  return nullptr;
}

int lockHolders(const Arguments& a) {
  gLibrary = a.value(0);
  // The printing thread writes to nowhere: only its lock matters.
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  enableReporter(a.mode, crash::ReporterSymbolicationStrategySymbolTable);
  pthread_t thread;
  for (auto* body : {loopLoader, loopLoader, loopPrintf, loopPrintf, loopMalloc, loopMalloc}) {
    pthread_create(&thread, nullptr, body, nullptr);
  }
  for (auto& rounds : gRounds) {
    while (rounds.load() < 20) sched_yield();
  }
  return crashWith("segv", false);
}

// Deeper than any stack: the bound only keeps the compiler from calling it endless.
constexpr long kRecursionBound = 1L << 40;

}  // namespace

// Named in reports: the test looks for this symbol in every frame of the crashed thread.
extern "C" [[gnu::noinline]] long crash_child_overflow_recurse(long depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth > kRecursionBound) return 0;
  return crash_child_overflow_recurse(depth + 1) + frame[0];
}

namespace {

void* recurseOnThisThread(void*) {
  crash_child_overflow_recurse(0);
  return nullptr;
}

// "<mode>": the recursion on the thread that enabled the reporter (and so has the alternate stack).
int overflowMain(const Arguments& a) {
  enableReporter(a.mode, crash::ReporterSymbolicationStrategySymbolTable);
  return static_cast<int>(crash_child_overflow_recurse(0));
}

// "<mode>": the same recursion on a thread without an alternate stack.
int overflowThread(const Arguments& a) {
  enableReporter(a.mode, crash::ReporterSymbolicationStrategySymbolTable);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  pthread_create(&thread, &attributes, recurseOnThisThread, nullptr);
  pthread_join(thread, nullptr);
  return 5;
}

// "<mode>": 64 threads, spinning, sleeping, reading a pipe, waiting on a condition, looping in
// malloc, and one with every signal blocked, when the main thread crashes; and 8 parked threads
// (their recorded context is their stopped state, so reading them needs no scheduling; each
// records the same pc, written to "parked-pc").
constexpr int kLoadThreads = 64;
constexpr int kParkedLoadThreads = 8;
std::atomic<int> gLoadStarted{0};
std::atomic<int> gLoadParked{0};
std::atomic<std::uint64_t> gLoadParkedPc{0};
std::atomic<std::uint64_t> gLoadWork{0};
int gPipe[2];
pthread_mutex_t gLoadMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gLoadCondition = PTHREAD_COND_INITIALIZER;

void* loadSpin(void*) {
  gLoadStarted.fetch_add(1);
  for (;;) gLoadWork.fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

void* loadSleep(void*) {
  gLoadStarted.fetch_add(1);
  for (;;) {
    struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  return nullptr;
}

void* loadRead(void*) {
  gLoadStarted.fetch_add(1);
  char byte;
  for (;;) (void)::read(gPipe[0], &byte, 1);
  return nullptr;
}

void* loadWait(void*) {
  gLoadStarted.fetch_add(1);
  pthread_mutex_lock(&gLoadMutex);
  for (;;) pthread_cond_wait(&gLoadCondition, &gLoadMutex);
  return nullptr;
}

void* loadMalloc(void*) {
  gLoadStarted.fetch_add(1);
  for (std::size_t i = 0;; ++i) {
    void* volatile p = std::malloc(32 + (i % 1024));
    std::free(p);
  }
  return nullptr;
}

std::atomic<bool> gBlockedReady{false};

void* loadBlocked(void*) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  gLoadStarted.fetch_add(1);
  gBlockedReady.store(true);
  for (;;) gLoadWork.fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

crash_error_t parkLoadThread(crash_async_thread_state_t* state, void*) {
  gLoadParkedPc.store(crash_async_thread_state_get_reg(state, CRASH_REG_IP));
  crash::os::thread_park_self(state);
  gLoadParked.fetch_add(1);
  return CRASH_E_NONE;
}

}  // namespace

extern "C" [[gnu::noinline]] void* crash_child_load_parked(void*) {
  crash_async_thread_state_current(parkLoadThread, nullptr);
  for (;;) ::pause();  // parked until the process ends
  return nullptr;
}

namespace {

int crashUnderLoad(const Arguments& a) {
  enableReporter(a.mode, crash::ReporterSymbolicationStrategySymbolTable);
  if (::pipe(gPipe) != 0) return 4;
  void* (*const bodies[])(void*) = {loadSpin, loadSleep, loadRead, loadWait, loadMalloc};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 128 * 1024);
  pthread_t thread;
  for (int i = 0; i < kLoadThreads - 1; ++i) pthread_create(&thread, &attributes, bodies[i % 5], nullptr);
  pthread_create(&thread, &attributes, loadBlocked, nullptr);
  for (int i = 0; i < kParkedLoadThreads; ++i) pthread_create(&thread, &attributes, crash_child_load_parked, nullptr);
  while (gLoadStarted.load() < kLoadThreads || !gBlockedReady.load() || gLoadParked.load() < kParkedLoadThreads)
    sched_yield();
  char parkedPcPath[600];
  homeFile(parkedPcPath, sizeof(parkedPcPath), "parked-pc");
  writeNumberFile(parkedPcPath, "pc", gLoadParkedPc.load());
  return crashWith(a.value(0).empty() ? "segv" : a.value(0), false);
}

// "<strategy>:<fault>" in BSD mode: the alternate stack filled with a pattern after enabling;
// the callback records how deep the crash path went.
int alternateStackUse(const Arguments& a) {
  enableReporter("bsd", std::strtoull(a.mode.c_str(), nullptr, 10));
  const stack_t& stack = crash::SignalHandler::sharedHandler()->alternateStack();
  gStackBase = static_cast<const unsigned char*>(stack.ss_sp);
  gStackSize = stack.ss_size;
  std::memset(stack.ss_sp, kStackPattern, stack.ss_size);
  return crashWith(a.value(0));
}

// "<mode>:<threads>": more threads than the thread list holds, each asleep, when the main thread
// crashes. Symbol strategy 0 keeps the report of 1024 threads well under the output limit.
void* sleepForever(void*) {
  for (;;) ::pause();
  return nullptr;
}

int manyThreads(const Arguments& a) {
  enableReporter(a.mode, crash::ReporterSymbolicationStrategyNone);
  const long count = std::strtol(a.value(0).c_str(), nullptr, 10);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_t thread;
  for (long i = 0; i < count; ++i) {
    if (pthread_create(&thread, &attributes, sleepForever, nullptr) != 0) {
      std::fprintf(stderr, "only %ld threads\n", i);
      return 4;
    }
  }
  return crashWith("segv");
}

}  // namespace

int crash_child_reliability_scenario(const std::string& name, const std::string& argument) {
  const Arguments a = split(argument);
  if (name == "tripwire-crash") return tripwireCrash(a);
  if (name == "malloc-crash") return crashInsideMalloc(a);
  if (name == "lock-holders") return lockHolders(a);
  if (name == "overflow-main") return overflowMain(a);
  if (name == "overflow-thread") return overflowThread(a);
  if (name == "load") return crashUnderLoad(a);
  if (name == "altstack-use") return alternateStackUse(a);
  if (name == "many-threads") return manyThreads(a);
  std::fprintf(stderr, "unknown scenario %s\n", name.c_str());
  return 2;
}
