// Threads of the own task on Linux: the thread list from /proc/self/task and the suspension
// handshake over a reserved real-time signal (threads.h). Everything but the installation runs in
// any context, the crash path included: no allocation, no lock; slots are claimed with
// compare-and-swap and waits are futex waits on preallocated words.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <mutex>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "crash_reporter/os/os.h"
#include "crash_reporter/os/port_table.h"
#include "crash_reporter/os/threads.h"

namespace crash::os {

namespace {

// Phases of a slot, in the low byte of its control word; the rest counts the slot's requests, so
// a handler that answers late can tell a new request from the one it was sent for.
enum : std::uint64_t {
  kFree = 0,
  kRequested = 1,  // the signal is on its way
  kCapturing = 2,  // the handler is copying its registers
  kStopped = 3,    // registers saved; the thread waits for the resume generation to move
  kParked = 4,     // the thread recorded its own context and waits on its own terms
};
constexpr std::uint64_t kPhaseMask = 0xFF;
constexpr unsigned kSequenceShift = 8;

// How often thread_resume looks again at a handler that is still copying its registers before
// it gives the slot up as lost (the copy takes a few hundred instructions).
constexpr int kCaptureSpinLimit = 1 << 20;

struct SuspendSlot {
  std::atomic<pid_t> tid{0};  // 0: free
  std::atomic<std::uint64_t> control{0};
  std::atomic<std::int64_t> deadlineNs{0};  // CLOCK_MONOTONIC
  // Bumped by every resume of this slot: its stopped handler waits on it. One word per slot, so
  // resuming n threads wakes each once rather than every stopped thread n times.
  std::atomic<std::uint32_t> resumeGeneration{0};
  crash_x86_thread_state64_t registers{};
};

std::atomic<SuspendSlot*> gSlots{nullptr};
std::atomic<thread_t*> gThreadList{nullptr};
std::atomic<int> gSignal{0};
std::atomic<int> gTaskDir{-1};
std::atomic<pid_t> gTaskDirPid{0};
std::atomic<bool> gFailEnumeration{false};
// Bumped by every STOPPED answer: the writer waits on it.
std::atomic<std::uint32_t> gAnswers{0};
// The list handed out when the real one is missing: just the calling thread.
constinit thread_t gSelfOnlyList[1] = {0};

std::once_flag gInstallOnce;
bool gInstalled = false;

std::uint64_t phaseOf(std::uint64_t control) { return control & kPhaseMask; }
std::uint64_t sequenceOf(std::uint64_t control) { return control >> kSequenceShift; }
std::uint64_t makeControl(std::uint64_t sequence, std::uint64_t phase) { return (sequence << kSequenceShift) | phase; }

pid_t currentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::int64_t monotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

long futexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const timespec* timeout) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, timeout,
                   nullptr, 0);
}

void futexWakeAll(std::atomic<std::uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

SuspendSlot* findSlot(pid_t tid) {
  SuspendSlot* slots = gSlots.load(std::memory_order_acquire);
  if (slots == nullptr || tid <= 0) return nullptr;
  for (std::size_t i = 0; i < kSuspendSlotCount; ++i) {
    if (slots[i].tid.load(std::memory_order_acquire) == tid) return &slots[i];
  }
  return nullptr;
}

SuspendSlot* claimSlot(pid_t tid) {
  if (SuspendSlot* existing = findSlot(tid)) return existing;
  SuspendSlot* slots = gSlots.load(std::memory_order_acquire);
  if (slots == nullptr) return nullptr;
  for (std::size_t i = 0; i < kSuspendSlotCount; ++i) {
    pid_t expected = 0;
    if (slots[i].tid.load(std::memory_order_relaxed) != 0) continue;
    if (slots[i].tid.compare_exchange_strong(expected, tid, std::memory_order_acq_rel)) return &slots[i];
  }
  return nullptr;
}

void freeSlot(SuspendSlot* slot, std::uint64_t sequence) {
  slot->control.store(makeControl(sequence, kFree), std::memory_order_release);
  slot->tid.store(0, std::memory_order_release);
}

void onSuspendSignal(int, siginfo_t* info, void* uap) {
  // Runs in the signal handler of the thread being suspended, with every other signal blocked.
  // Only a request from this process counts: anyone can send a real-time signal.
  const int savedErrno = errno;
  if (info == nullptr || info->si_code != SI_TKILL || info->si_pid != ::getpid()) {
    errno = savedErrno;
    return;
  }
  const pid_t self = currentTid();
  SuspendSlot* slot = findSlot(self);
  if (slot == nullptr) {
    errno = savedErrno;
    return;
  }
  std::uint64_t control = slot->control.load(std::memory_order_acquire);
  if (phaseOf(control) != kRequested || slot->tid.load(std::memory_order_acquire) != self ||
      !slot->control.compare_exchange_strong(control, makeControl(sequenceOf(control), kCapturing),
                                             std::memory_order_acq_rel)) {
    errno = savedErrno;  // a late or repeated signal: nobody waits for this one
    return;
  }
  crash_async_thread_state_t state;
  crash_async_thread_state_mcontext_init(&state, &static_cast<ucontext_t*>(uap)->uc_mcontext);
  slot->registers = state.state.uts.ts_x86_64;
  // The generation is read before STOPPED is published, so a resume that follows is never missed.
  std::uint32_t generation = slot->resumeGeneration.load(std::memory_order_acquire);
  const std::uint64_t stopped = makeControl(sequenceOf(control), kStopped);
  slot->control.store(stopped, std::memory_order_release);
  gAnswers.fetch_add(1, std::memory_order_acq_rel);
  futexWakeAll(&gAnswers);
  while (slot->control.load(std::memory_order_acquire) == stopped) {
    futexWait(&slot->resumeGeneration, generation, nullptr);
    generation = slot->resumeGeneration.load(std::memory_order_acquire);
  }
  errno = savedErrno;
}

void install() {
  // Set-up side, once.
  int chosen = 0;
  for (int signo = SIGRTMIN + kSuspendSignalOffset; signo <= SIGRTMAX && chosen == 0; ++signo) {
    struct sigaction current = {};
    if (::sigaction(signo, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) chosen = signo;
  }
  if (chosen == 0) return;
  auto* slots = new (std::nothrow) SuspendSlot[kSuspendSlotCount];
  auto* list = new (std::nothrow) thread_t[kThreadListCapacity];
  if (slots == nullptr || list == nullptr) {
    delete[] slots;
    delete[] list;
    return;
  }
  gSlots.store(slots, std::memory_order_release);
  gThreadList.store(list, std::memory_order_release);
  gTaskDir.store(::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC), std::memory_order_release);
  gTaskDirPid.store(::getpid(), std::memory_order_release);

  struct sigaction action = {};
  action.sa_sigaction = onSuspendSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&action.sa_mask);
  if (::sigaction(chosen, &action, nullptr) != 0) return;
  gSignal.store(chosen, std::memory_order_release);
  gInstalled = true;
}

// One getdents64 record.
struct DirEntry64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  std::uint16_t d_reclen;
  std::uint8_t d_type;
  char d_name[];
};
constexpr std::size_t kDirBufferSize = 4096;

bool parseTid(const char* name, pid_t* tid) {
  std::int64_t value = 0;
  if (*name == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) return false;
  }
  *tid = static_cast<pid_t>(value);
  return value > 0;
}

int taskDirectory() {
  // Crash path: the descriptor opened at set-up, or a fresh one in a forked child (the old one
  // lists the parent's threads). open is async-signal-safe.
  const pid_t pid = ::getpid();
  int fd = gTaskDir.load(std::memory_order_acquire);
  if (fd >= 0 && gTaskDirPid.load(std::memory_order_acquire) == pid) return fd;
  const int fresh = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fresh < 0) return -1;
  if (fd >= 0) ::close(fd);
  gTaskDir.store(fresh, std::memory_order_release);
  gTaskDirPid.store(pid, std::memory_order_release);
  return fresh;
}

// Fills `list` with the ids of /proc/self/task; false when the directory can't be read.
bool enumerate(thread_t* list, mach_msg_type_number_t* count, pid_t self) {
  if (gFailEnumeration.load(std::memory_order_relaxed)) return false;
  const int fd = taskDirectory();
  if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return false;
  alignas(8) char buffer[kDirBufferSize];
  mach_msg_type_number_t n = 0;
  bool selfListed = false;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    for (long offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const DirEntry64*>(buffer + offset);
      offset += entry->d_reclen;
      pid_t tid = 0;
      if (!parseTid(entry->d_name, &tid)) continue;
      if (tid == self) selfListed = true;
      if (n < kThreadListCapacity) list[n++] = static_cast<thread_t>(tid);
    }
  }
  if (!selfListed) {
    // Past the capacity, or gone from the listing: the calling thread takes the last place.
    if (n < kThreadListCapacity) ++n;
    list[n - 1] = static_cast<thread_t>(self);
  } else {
    bool inList = false;
    for (mach_msg_type_number_t i = 0; i < n && !inList; ++i) inList = list[i] == static_cast<thread_t>(self);
    if (!inList) list[n - 1] = static_cast<thread_t>(self);
  }
  *count = n;
  return true;
}

kern_return_t copyState(const crash_x86_thread_state64_t& registers, thread_state_flavor_t flavor,
                        thread_state_t state, mach_msg_type_number_t* count) {
  // Any context.
  if (count == nullptr || state == nullptr) return KERN_INVALID_ARGUMENT;
  if (flavor == static_cast<thread_state_flavor_t>(CRASH_X86_THREAD_STATE64)) {
    if (*count < CRASH_X86_THREAD_STATE64_COUNT) return KERN_INVALID_ARGUMENT;
    __builtin_memcpy(state, &registers, sizeof(registers));
    *count = CRASH_X86_THREAD_STATE64_COUNT;
    return KERN_SUCCESS;
  }
  if (flavor == static_cast<thread_state_flavor_t>(CRASH_X86_THREAD_STATE)) {
    if (*count < CRASH_X86_UNIFIED_THREAD_STATE_COUNT) return KERN_INVALID_ARGUMENT;
    const crash_thread_state_header_t header = {CRASH_X86_THREAD_STATE64, CRASH_X86_THREAD_STATE64_COUNT};
    __builtin_memcpy(state, &header, sizeof(header));
    __builtin_memcpy(state + sizeof(header) / sizeof(natural_t), &registers, sizeof(registers));
    *count = CRASH_X86_UNIFIED_THREAD_STATE_COUNT;
    return KERN_SUCCESS;
  }
  return KERN_INVALID_ARGUMENT;
}

}  // namespace

bool thread_handshake_install() {
  // Set-up side.
  std::call_once(gInstallOnce, install);
  return gInstalled;
}

int thread_handshake_signal() { return gSignal.load(std::memory_order_acquire); }

bool is_thread_list(vm_address_t address) {
  return address != 0 && (address == reinterpret_cast<vm_address_t>(gThreadList.load(std::memory_order_acquire)) ||
                          address == reinterpret_cast<vm_address_t>(&gSelfOnlyList[0]));
}

void set_thread_enumeration_failure_for_testing(bool fail) { gFailEnumeration.store(fail, std::memory_order_relaxed); }

kern_return_t task_threads(task_t task, thread_act_array_t* threads, mach_msg_type_number_t* count) {
  // Any context; one caller at a time (the directory offset and the list are shared).
  if (task != mach_task_self() || threads == nullptr || count == nullptr) return KERN_INVALID_ARGUMENT;
  const pid_t self = currentTid();
  thread_t* list = gThreadList.load(std::memory_order_acquire);
  mach_msg_type_number_t n = 0;
  if (list == nullptr || !enumerate(list, &n, self)) {
    list = list != nullptr ? list : gSelfOnlyList;
    list[0] = static_cast<thread_t>(self);
    n = 1;
  }
  // A thread id that is a port name already gets the reference the caller will drop; the others
  // carry none, and dropping them changes nothing.
  for (mach_msg_type_number_t i = 0; i < n; ++i) {
    if (port_user_refs(list[i]) > 0) port_add_ref(list[i]);
  }
  *threads = list;
  *count = n;
  return KERN_SUCCESS;
}

kern_return_t thread_suspend(thread_t thread) {
  // Any context: claims the thread's slot and sends the signal; does not wait.
  const int signo = gSignal.load(std::memory_order_acquire);
  const auto tid = static_cast<pid_t>(thread);
  if (signo == 0) return KERN_FAILURE;
  if (tid <= 0 || tid == currentTid()) return KERN_INVALID_ARGUMENT;
  if (SuspendSlot* existing = findSlot(tid)) {
    const std::uint64_t phase = phaseOf(existing->control.load(std::memory_order_acquire));
    if (phase != kFree) return KERN_SUCCESS;  // parked, or already asked
  }
  SuspendSlot* slot = claimSlot(tid);
  if (slot == nullptr) return KERN_RESOURCE_SHORTAGE;
  const std::uint64_t sequence = sequenceOf(slot->control.load(std::memory_order_acquire)) + 1;
  slot->deadlineNs.store(monotonicNs() + std::chrono::nanoseconds(kSuspendDeadline).count(), std::memory_order_relaxed);
  slot->control.store(makeControl(sequence, kRequested), std::memory_order_release);
  if (::syscall(SYS_tgkill, ::getpid(), tid, signo) != 0) {
    const int error = errno;
    freeSlot(slot, sequence);
    return error == ESRCH ? KERN_INVALID_ARGUMENT : KERN_FAILURE;
  }
  return KERN_SUCCESS;
}

kern_return_t own_thread_get_state(thread_t thread, thread_state_flavor_t flavor, thread_state_t state,
                                   mach_msg_type_number_t* count) {
  // Any context: answers from the slot, waiting for a thread still on its way to STOPPED.
  SuspendSlot* slot = findSlot(static_cast<pid_t>(thread));
  if (slot == nullptr) return KERN_FAILURE;
  for (;;) {
    const std::uint32_t answers = gAnswers.load(std::memory_order_acquire);
    const std::uint64_t phase = phaseOf(slot->control.load(std::memory_order_acquire));
    if (phase == kStopped || phase == kParked) return copyState(slot->registers, flavor, state, count);
    if (phase != kRequested && phase != kCapturing) return KERN_FAILURE;
    const std::int64_t left = slot->deadlineNs.load(std::memory_order_relaxed) - monotonicNs();
    if (left <= 0) return KERN_OPERATION_TIMED_OUT;
    const timespec timeout = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    futexWait(&gAnswers, answers, &timeout);
  }
}

kern_return_t thread_resume(thread_t thread) {
  // Any context: frees the slot and moves the generation, which wakes every stopped handler;
  // each goes back to waiting unless its own slot was freed.
  SuspendSlot* slot = findSlot(static_cast<pid_t>(thread));
  if (slot == nullptr) return KERN_FAILURE;
  for (int spins = 0;; ++spins) {
    std::uint64_t control = slot->control.load(std::memory_order_acquire);
    const std::uint64_t phase = phaseOf(control);
    if (phase == kParked) return KERN_SUCCESS;
    if (phase == kFree) return KERN_FAILURE;
    if (phase == kCapturing) {
      if (spins >= kCaptureSpinLimit) return KERN_FAILURE;  // the slot stays claimed: lost, not reused
      ::sched_yield();
      continue;
    }
    // REQUESTED (no answer: the handler will find nothing to answer) or STOPPED.
    if (!slot->control.compare_exchange_strong(control, makeControl(sequenceOf(control), kFree),
                                               std::memory_order_acq_rel)) {
      continue;
    }
    slot->tid.store(0, std::memory_order_release);
    slot->resumeGeneration.fetch_add(1, std::memory_order_acq_rel);
    futexWakeAll(&slot->resumeGeneration);
    return KERN_SUCCESS;
  }
}

kern_return_t thread_park_self(const crash_async_thread_state_t* state) {
  // Any context, on the thread that parks.
  if (state == nullptr || state->state.ash.flavor != CRASH_X86_THREAD_STATE64) return KERN_INVALID_ARGUMENT;
  if (gSignal.load(std::memory_order_acquire) == 0) return KERN_FAILURE;
  SuspendSlot* slot = claimSlot(currentTid());
  if (slot == nullptr) return KERN_RESOURCE_SHORTAGE;
  const std::uint64_t sequence = sequenceOf(slot->control.load(std::memory_order_acquire)) + 1;
  slot->registers = state->state.uts.ts_x86_64;
  slot->control.store(makeControl(sequence, kParked), std::memory_order_release);
  gAnswers.fetch_add(1, std::memory_order_acq_rel);
  futexWakeAll(&gAnswers);
  return KERN_SUCCESS;
}

void thread_unpark_self() {
  // Any context, on the parked thread.
  SuspendSlot* slot = findSlot(currentTid());
  if (slot == nullptr) return;
  const std::uint64_t control = slot->control.load(std::memory_order_acquire);
  if (phaseOf(control) == kParked) freeSlot(slot, sequenceOf(control));
}

}  // namespace crash::os
