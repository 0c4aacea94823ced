// Thread state on Linux x86-64: the signal machine context and the capture's second half.
#include <cstring>
#include <sys/ucontext.h>

#include "crash_reporter/async/thread_state.h"

// ARM64 states only ever come from foreign crash data here: keep the 36-bit address mask.
const std::uint64_t kCrashArm64PointerMask = 0xFFFFFFFFFULL;
const std::uint32_t kCrashHostUnifiedFlavor = CRASH_X86_THREAD_STATE;

namespace {

// REG_CSGSFS packs the selectors: cs in bits 0-15, gs in 16-31, fs in 32-47.
constexpr unsigned kGsShift = 16;
constexpr unsigned kFsShift = 32;
constexpr std::uint64_t kSelectorMask = 0xFFFF;

}  // namespace

void crash_async_thread_state_mcontext_init(crash_async_thread_state_t* state, const mcontext_t* mcontext) {
  // Runs in the signal handler of the crashing thread (or after a capture): no allocation, no lock.
  std::memset(state, 0, sizeof(*state));
  state->state.ash = {CRASH_X86_THREAD_STATE64, CRASH_X86_THREAD_STATE64_COUNT};
  state->greg_size = 8;
  state->stack_direction = CRASH_ASYNC_STACK_DIRECTION_DOWN;
  const greg_t* g = mcontext->gregs;
  crash_x86_thread_state64_t& s = state->state.uts.ts_x86_64;
  s.rax = static_cast<std::uint64_t>(g[REG_RAX]);
  s.rbx = static_cast<std::uint64_t>(g[REG_RBX]);
  s.rcx = static_cast<std::uint64_t>(g[REG_RCX]);
  s.rdx = static_cast<std::uint64_t>(g[REG_RDX]);
  s.rdi = static_cast<std::uint64_t>(g[REG_RDI]);
  s.rsi = static_cast<std::uint64_t>(g[REG_RSI]);
  s.rbp = static_cast<std::uint64_t>(g[REG_RBP]);
  s.rsp = static_cast<std::uint64_t>(g[REG_RSP]);
  s.r8 = static_cast<std::uint64_t>(g[REG_R8]);
  s.r9 = static_cast<std::uint64_t>(g[REG_R9]);
  s.r10 = static_cast<std::uint64_t>(g[REG_R10]);
  s.r11 = static_cast<std::uint64_t>(g[REG_R11]);
  s.r12 = static_cast<std::uint64_t>(g[REG_R12]);
  s.r13 = static_cast<std::uint64_t>(g[REG_R13]);
  s.r14 = static_cast<std::uint64_t>(g[REG_R14]);
  s.r15 = static_cast<std::uint64_t>(g[REG_R15]);
  s.rip = static_cast<std::uint64_t>(g[REG_RIP]);
  s.rflags = static_cast<std::uint64_t>(g[REG_EFL]);
  const auto selectors = static_cast<std::uint64_t>(g[REG_CSGSFS]);
  s.cs = selectors & kSelectorMask;
  s.gs = (selectors >> kGsShift) & kSelectorMask;
  s.fs = (selectors >> kFsShift) & kSelectorMask;
  state->valid_regs = ~0ULL;
}

// Called only by the assembly routine crash_async_thread_state_current, on the caller's stack,
// with a machine context whose general registers the routine filled in.
extern "C" crash_error_t crash_async_thread_state_current_finish(mcontext_t* mcontext,
                                                                 crash_async_thread_state_current_callback callback,
                                                                 void* context) {
  // Any context: touches only the caller's stack.
  mcontext->gregs[REG_ERR] = 0;
  mcontext->gregs[REG_TRAPNO] = 0;
  mcontext->gregs[REG_OLDMASK] = 0;
  mcontext->gregs[REG_CR2] = 0;
  mcontext->fpregs = nullptr;
  std::memset(mcontext->__reserved1, 0, sizeof(mcontext->__reserved1));
  crash_async_thread_state_t state;
  crash_async_thread_state_mcontext_init(&state, mcontext);
  return callback(&state, context);
}
