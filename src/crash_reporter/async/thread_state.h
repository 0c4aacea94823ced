#pragma once
// The register set of one thread at one frame, with a mask of the registers whose values are
// known. Three layouts: 64-bit ARM, 32-bit ARM, and x86-64 (the one real crashes here produce).
// Every function may run on the crash path: no allocation, no lock.
#include <cstddef>
#include <cstdint>
#include <ucontext.h>

#include "crash_reporter/async/async.h"
#include "crash_reporter/os/os.h"

// CPU types as the loader and the report format number them.
constexpr int CRASH_CPU_TYPE_X86 = 7;
constexpr int CRASH_CPU_TYPE_ARM = 12;
constexpr int CRASH_CPU_TYPE_ARM64 = 0x0100000C;
constexpr int CRASH_CPU_TYPE_X86_64 = 0x01000007;

// Thread-state flavors and their counts in 32-bit words.
constexpr std::uint32_t CRASH_ARM_THREAD_STATE = 1;  // unified ARM flavor (header + state)
constexpr std::uint32_t CRASH_ARM_THREAD_STATE64 = 6;
constexpr std::uint32_t CRASH_ARM_THREAD_STATE64_COUNT = 68;
constexpr std::uint32_t CRASH_ARM_THREAD_STATE32 = 9;
constexpr std::uint32_t CRASH_ARM_THREAD_STATE32_COUNT = 17;
constexpr std::uint32_t CRASH_ARM_UNIFIED_THREAD_STATE_COUNT = 70;
constexpr std::uint32_t CRASH_X86_THREAD_STATE64 = 4;
constexpr std::uint32_t CRASH_X86_THREAD_STATE64_COUNT = 42;
constexpr std::uint32_t CRASH_X86_THREAD_STATE = 7;  // unified x86 flavor (header + state)
constexpr std::uint32_t CRASH_X86_UNIFIED_THREAD_STATE_COUNT = 44;

// Bytes of the ARM64 machine context pieces the raw reader expects.
constexpr std::size_t kCrashArm64ExceptionStateSize = 16;
constexpr std::size_t kCrashArm64GeneralStateSize = 272;

// Stack directions.
constexpr std::uint32_t CRASH_ASYNC_STACK_DIRECTION_UP = 1;
constexpr std::uint32_t CRASH_ASYNC_STACK_DIRECTION_DOWN = 2;

struct crash_arm_thread_state32_t {
  std::uint32_t r[13];
  std::uint32_t sp, lr, pc, cpsr;
};

struct crash_arm_thread_state64_t {
  std::uint64_t x[29];
  std::uint64_t fp, lr, sp, pc;
  std::uint32_t cpsr;
  std::uint32_t flags;
};

// Registers in the order of the 64-bit x86 thread state, 8 bytes each.
struct crash_x86_thread_state64_t {
  std::uint64_t rax, rbx, rcx, rdx, rdi, rsi, rbp, rsp;
  std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  std::uint64_t rip, rflags, cs, fs, gs;
};

struct crash_thread_state_header_t {
  std::uint32_t flavor;
  std::uint32_t count;
};

// The processor part: a header naming the layout, then the layout.
struct crash_unified_thread_state_t {
  crash_thread_state_header_t ash;
  union {
    crash_arm_thread_state32_t ts_32;
    crash_arm_thread_state64_t ts_64;
    crash_x86_thread_state64_t ts_x86_64;
  } uts;
};

struct crash_async_thread_state_t {
  std::uint32_t stack_direction;
  std::uint64_t greg_size;
  std::uint64_t valid_regs;
  crash_unified_thread_state_t state;
  // CRASH_ASYNC_FRAME_* bits set by the frame readers. 0 for a captured state: its pc is exact.
  std::uint32_t frame_flags;
};

// The frame's pc is a return address: the call it returns from may be the last instruction of
// the function, so unwind data and symbols are looked up at pc - 1.
constexpr std::uint32_t CRASH_ASYNC_FRAME_PC_IS_RETURN_ADDRESS = 1;

// Architecture-neutral register numbers; 0, 1, 2 are pc, frame pointer and stack pointer
// everywhere.
using crash_regnum_t = std::uint32_t;
constexpr crash_regnum_t CRASH_REG_IP = 0;
constexpr crash_regnum_t CRASH_REG_FP = 1;
constexpr crash_regnum_t CRASH_REG_SP = 2;

// 64-bit ARM numbering.
enum : crash_regnum_t {
  CRASH_ARM64_PC = 0, CRASH_ARM64_FP = 1, CRASH_ARM64_SP = 2,
  CRASH_ARM64_X0 = 3,  // x0..x28 are 3..31
  CRASH_ARM64_LR = 32, CRASH_ARM64_CPSR = 33,
  CRASH_ARM64_REG_COUNT = 34,
};
// 32-bit ARM numbering.
enum : crash_regnum_t {
  CRASH_ARM_PC = 0, CRASH_ARM_R7 = 1, CRASH_ARM_SP = 2,
  CRASH_ARM_R0 = 3,   // r0..r6 are 3..9
  CRASH_ARM_R8 = 10,  // r8..r12 are 10..14
  CRASH_ARM_LR = 15, CRASH_ARM_CPSR = 16,
  CRASH_ARM_REG_COUNT = 17,
};
// x86-64 numbering.
enum : crash_regnum_t {
  CRASH_X86_64_RIP = 0, CRASH_X86_64_RBP = 1, CRASH_X86_64_RSP = 2,
  CRASH_X86_64_RAX = 3, CRASH_X86_64_RBX = 4, CRASH_X86_64_RCX = 5, CRASH_X86_64_RDX = 6,
  CRASH_X86_64_RDI = 7, CRASH_X86_64_RSI = 8,
  CRASH_X86_64_R8 = 9,  // r8..r15 are 9..16
  CRASH_X86_64_RFLAGS = 17, CRASH_X86_64_CS = 18, CRASH_X86_64_FS = 19, CRASH_X86_64_GS = 20,
  CRASH_X86_64_REG_COUNT = 21,
};

// The mask applied to 64-bit ARM pc, fp, sp and lr (removes pointer-authentication bits). A
// per-platform constant: 36 bits where ARM64 states only come from foreign crash data, the
// 48-bit user-address mask on Linux aarch64.
extern const std::uint64_t kCrashArm64PointerMask;
// The host's unified thread-state flavor, as thread_get_state is asked for it.
extern const std::uint32_t kCrashHostUnifiedFlavor;

// Any context: an empty state of the CPU type; 4 for an unsupported type.
crash_error_t crash_async_thread_state_init(crash_async_thread_state_t* state, int cpu_type);
// Signal handler: the state of the interrupted thread from the host's machine context.
void crash_async_thread_state_mcontext_init(crash_async_thread_state_t* state, const mcontext_t* mcontext);
// Any context: a 64-bit ARM state from raw machine-context bytes (16-byte exception state, then
// the 272-byte general-register block).
void crash_async_thread_state_arm64_mcontext_init(crash_async_thread_state_t* state, const void* mcontext);
// Any context: the state of a stopped thread through the OS interface; 6 when it can't be read.
crash_error_t crash_async_thread_state_mach_thread_init(crash_async_thread_state_t* state, crash::os::thread_t thread);

using crash_async_thread_state_current_callback = crash_error_t (*)(crash_async_thread_state_t* state, void* context);
// Any context: captures the calling thread as of the call and hands the state to `callback` on
// the caller's stack; returns the callback's result. Written in assembly.
extern "C" crash_error_t crash_async_thread_state_current(crash_async_thread_state_current_callback callback,
                                                          void* context);

void crash_async_thread_state_copy(crash_async_thread_state_t* dest, const crash_async_thread_state_t* source);
bool crash_async_thread_state_has_reg(const crash_async_thread_state_t* state, crash_regnum_t reg);
void crash_async_thread_state_clear_reg(crash_async_thread_state_t* state, crash_regnum_t reg);
void crash_async_thread_state_clear_all_regs(crash_async_thread_state_t* state);
void crash_async_thread_state_clear_volatile_regs(crash_async_thread_state_t* state);
std::uint32_t crash_async_thread_state_get_stack_direction(const crash_async_thread_state_t* state);
std::uint64_t crash_async_thread_state_get_greg_size(const crash_async_thread_state_t* state);
std::uint64_t crash_async_thread_state_get_reg(const crash_async_thread_state_t* state, crash_regnum_t reg);
void crash_async_thread_state_set_reg(crash_async_thread_state_t* state, crash_regnum_t reg, std::uint64_t value);
std::size_t crash_async_thread_state_get_reg_count(const crash_async_thread_state_t* state);
const char* crash_async_thread_state_get_reg_name(const crash_async_thread_state_t* state, crash_regnum_t reg);
bool crash_async_thread_state_map_reg_to_dwarf(const crash_async_thread_state_t* state, crash_regnum_t reg,
                                               std::uint64_t* dwarf_out);
bool crash_async_thread_state_map_dwarf_to_reg(const crash_async_thread_state_t* state, std::uint64_t dwarf,
                                               crash_regnum_t* reg_out);
