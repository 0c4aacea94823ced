/*
 * Checks the thread-state API for ARM64, 32-bit ARM and x86-64: setup for each CPU type, register
 * names and numbers, clearing volatile registers, DWARF number mapping, the ARM64 pointer mask,
 * decoding a raw ARM64 machine context, reading thread states through a fake task, and a live
 * capture of the calling thread on x86-64. Most tests build a state with init or fullState and
 * compare the names from validNames with expected sets. The capture test calls through an exported
 * noinline caller, so the recorded pc, frame pointer and stack pointer can be checked against
 * values that caller records itself.
 */
#include "crash_reporter/async/thread_state.h"

#include <cstring>
#include <dlfcn.h>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash_reporter/testing/fake_os.h"

namespace {

// Walks every register number for the state's CPU type and keeps the names whose valid bit is set.
// A freshly initialised state yields an empty set, and fullState yields every name.
std::set<std::string> validNames(const crash_async_thread_state_t& state) {
  std::set<std::string> names;
  for (crash_regnum_t r = 0; r < crash_async_thread_state_get_reg_count(&state); ++r) {
    if (crash_async_thread_state_has_reg(&state, r)) names.insert(crash_async_thread_state_get_reg_name(&state, r));
  }
  return names;
}

// Initialises a state for the CPU and gives register r the value 0x1000 + r, so register 3 holds
// 0x1003 and every register becomes valid. These values fit in 36 bits, so the ARM64 pointer mask
// leaves them as stored.
crash_async_thread_state_t fullState(int cpu) {
  crash_async_thread_state_t state;
  EXPECT_EQ(crash_async_thread_state_init(&state, cpu), CRASH_E_NONE);
  for (crash_regnum_t r = 0; r < crash_async_thread_state_get_reg_count(&state); ++r) {
    crash_async_thread_state_set_reg(&state, r, 0x1000 + r);
  }
  return state;
}

TEST(ThreadState, InitPerCpuType) {
  struct Case {
    int cpu;
    crash_error_t result;
    std::size_t regs;
    std::uint64_t gregSize;
    std::uint32_t flavor;
    std::uint32_t count;
  };
  // Each row gives the CPU, the expected init result, the register count, the general-register
  // size in bytes, and the flavor and word count written to the state header. 32-bit x86 is
  // refused with CRASH_E_NOTSUP, and for that row only the result is checked.
  for (const Case& c : {Case{CRASH_CPU_TYPE_ARM64, CRASH_E_NONE, 34, 8, 6, 68}, Case{CRASH_CPU_TYPE_ARM, CRASH_E_NONE, 17, 4, 9, 17},
                        Case{CRASH_CPU_TYPE_X86_64, CRASH_E_NONE, 21, 8, 4, 42}, Case{CRASH_CPU_TYPE_X86, CRASH_E_NOTSUP, 0, 0, 0, 0}}) {
    SCOPED_TRACE(c.cpu);
    crash_async_thread_state_t state;
    ASSERT_EQ(crash_async_thread_state_init(&state, c.cpu), c.result);
    if (c.result != CRASH_E_NONE) continue;
    EXPECT_EQ(crash_async_thread_state_get_reg_count(&state), c.regs);
    EXPECT_EQ(crash_async_thread_state_get_greg_size(&state), c.gregSize);
    EXPECT_EQ(crash_async_thread_state_get_stack_direction(&state), CRASH_ASYNC_STACK_DIRECTION_DOWN);
    EXPECT_EQ(state.state.ash.flavor, c.flavor);
    EXPECT_EQ(state.state.ash.count, c.count);
    EXPECT_TRUE(validNames(state).empty());
    // A new state has no valid registers, so setting register 1 leaves only bit 1 of the mask set,
    // 1ULL << 1 == 2.
    crash_async_thread_state_set_reg(&state, 1, 42);
    EXPECT_EQ(state.valid_regs, 1ULL << 1);
    EXPECT_EQ(crash_async_thread_state_get_reg(&state, 1), 42u);
    crash_async_thread_state_clear_reg(&state, 1);
    EXPECT_FALSE(crash_async_thread_state_has_reg(&state, 1));
    EXPECT_EQ(crash_async_thread_state_get_reg(&state, 1), 42u) << "clearing keeps the stored value";
  }
  // The flavor count is in 32-bit words. x86-64 has 21 registers of 8 bytes, which is 168 bytes or
  // 42 × 4. ARM64 has 34 × 8 = 272 = 68 × 4. ARM has 17 × 4 = 68 bytes, which is 17 words.
  static_assert(sizeof(crash_x86_thread_state64_t) == CRASH_X86_THREAD_STATE64_COUNT * 4);
  static_assert(sizeof(crash_arm_thread_state64_t) == CRASH_ARM_THREAD_STATE64_COUNT * 4);
  static_assert(sizeof(crash_arm_thread_state32_t) == CRASH_ARM_THREAD_STATE32_COUNT * 4);
}

TEST(ThreadState, RegisterNames) {
  struct Case {
    int cpu;
    std::vector<const char*> names;
  };
  // The order of each list is the register numbering. On every architecture, number 0 is the
  // instruction pointer, 1 is rbp, fp or r7, and 2 is the stack pointer.
  const Case cases[] = {
      {CRASH_CPU_TYPE_ARM64, {"pc",  "fp",  "sp",  "x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",
                              "x9",  "x10", "x11", "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19", "x20",
                              "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28", "lr",  "cpsr"}},
      {CRASH_CPU_TYPE_ARM, {"pc", "r7", "sp", "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r8", "r9", "r10", "r11", "r12", "lr", "cpsr"}},
      {CRASH_CPU_TYPE_X86_64, {"rip", "rbp", "rsp", "rax", "rbx", "rcx", "rdx", "rdi", "rsi", "r8", "r9",
                               "r10", "r11", "r12", "r13", "r14", "r15", "rflags", "cs", "fs", "gs"}},
  };
  for (const Case& c : cases) {
    crash_async_thread_state_t state;
    ASSERT_EQ(crash_async_thread_state_init(&state, c.cpu), CRASH_E_NONE);
    ASSERT_EQ(crash_async_thread_state_get_reg_count(&state), c.names.size());
    for (crash_regnum_t r = 0; r < c.names.size(); ++r) {
      EXPECT_STREQ(crash_async_thread_state_get_reg_name(&state, r), c.names[r]) << c.cpu << " #" << r;
    }
  }
}

TEST(ThreadState, VolatileRegistersCleared) {
  struct Case {
    int cpu;
    std::set<std::string> kept;
  };
  // Each kept set lists the registers that survive clear_volatile_regs. All the others, including
  // the instruction and stack pointers, lose the valid bit that fullState had set.
  for (const Case& c : {Case{CRASH_CPU_TYPE_ARM64, {"fp", "x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28"}},
                        Case{CRASH_CPU_TYPE_ARM, {"r4", "r5", "r6", "r7", "r8", "r10", "r11"}},
                        Case{CRASH_CPU_TYPE_X86_64, {"rbx", "rbp", "r12", "r13", "r14", "r15"}}}) {
    crash_async_thread_state_t state = fullState(c.cpu);
    crash_async_thread_state_clear_volatile_regs(&state);
    EXPECT_EQ(validNames(state), c.kept) << c.cpu;
  }
}

TEST(ThreadState, DwarfMappings) {
  struct Case {
    int cpu;
    std::uint64_t dwarf;
    const char* reg;  // null: no register
  };
  // The x86-64 DWARF order differs from the names list: 1 is rdx, 3 is rbx, 4 is rsi and 16 is
  // rip. The first number past the last one (32 on ARM64, 16 on ARM, 17 on x86-64) maps to no
  // register. A null reg marks those rows, and for them only the false return is checked.
  for (const Case& c : {Case{CRASH_CPU_TYPE_ARM64, 31, "sp"}, Case{CRASH_CPU_TYPE_ARM64, 29, "fp"}, Case{CRASH_CPU_TYPE_ARM64, 30, "lr"},
                        Case{CRASH_CPU_TYPE_ARM64, 0, "x0"}, Case{CRASH_CPU_TYPE_ARM64, 28, "x28"}, Case{CRASH_CPU_TYPE_ARM64, 32, nullptr},
                        Case{CRASH_CPU_TYPE_ARM, 13, "sp"}, Case{CRASH_CPU_TYPE_ARM, 15, "pc"}, Case{CRASH_CPU_TYPE_ARM, 7, "r7"},
                        Case{CRASH_CPU_TYPE_ARM, 14, "lr"}, Case{CRASH_CPU_TYPE_ARM, 16, nullptr},
                        Case{CRASH_CPU_TYPE_X86_64, 16, "rip"}, Case{CRASH_CPU_TYPE_X86_64, 7, "rsp"}, Case{CRASH_CPU_TYPE_X86_64, 6, "rbp"},
                        Case{CRASH_CPU_TYPE_X86_64, 0, "rax"}, Case{CRASH_CPU_TYPE_X86_64, 1, "rdx"}, Case{CRASH_CPU_TYPE_X86_64, 3, "rbx"},
                        Case{CRASH_CPU_TYPE_X86_64, 4, "rsi"}, Case{CRASH_CPU_TYPE_X86_64, 15, "r15"}, Case{CRASH_CPU_TYPE_X86_64, 17, nullptr}}) {
    SCOPED_TRACE(std::to_string(c.cpu) + " dwarf " + std::to_string(c.dwarf));
    crash_async_thread_state_t state;
    ASSERT_EQ(crash_async_thread_state_init(&state, c.cpu), CRASH_E_NONE);
    // 999 is beyond every register count here, so a value the mapping never wrote cannot pass as a
    // named register.
    crash_regnum_t reg = 999;
    ASSERT_EQ(crash_async_thread_state_map_dwarf_to_reg(&state, c.dwarf, &reg), c.reg != nullptr);
    if (c.reg == nullptr) continue;
    EXPECT_STREQ(crash_async_thread_state_get_reg_name(&state, reg), c.reg);
    std::uint64_t back = 999;
    ASSERT_TRUE(crash_async_thread_state_map_reg_to_dwarf(&state, reg, &back));
    EXPECT_EQ(back, c.dwarf);
  }
  crash_async_thread_state_t arm64;
  crash_async_thread_state_init(&arm64, CRASH_CPU_TYPE_ARM64);
  std::uint64_t dwarf;
  // ARM64 pc and cpsr have register numbers but no DWARF number, so the reverse mapping fails for
  // both.
  EXPECT_FALSE(crash_async_thread_state_map_reg_to_dwarf(&arm64, CRASH_ARM64_PC, &dwarf));
  EXPECT_FALSE(crash_async_thread_state_map_reg_to_dwarf(&arm64, CRASH_ARM64_CPSR, &dwarf));
}

TEST(ThreadState, CompactUnwindNumbersNameX86Registers) {
  // The compact unwind table numbers x86-64 registers 1..6 as rbx, r12, r13, r14, r15, rbp.
  crash_async_thread_state_t state;
  ASSERT_EQ(crash_async_thread_state_init(&state, CRASH_CPU_TYPE_X86_64), CRASH_E_NONE);
  // These are positions in the x86-64 names list, not compact-unwind numbers: rbx is number 4, r12
  // to r15 are 13 to 16, and rbp is 1.
  const std::pair<crash_regnum_t, const char*> expected[] = {{4, "rbx"}, {13, "r12"}, {14, "r13"}, {15, "r14"}, {16, "r15"}, {1, "rbp"}};
  for (const auto& [reg, name] : expected) EXPECT_STREQ(crash_async_thread_state_get_reg_name(&state, reg), name);
}

TEST(ThreadState, PointerMaskOnArm64Only) {
  // Only the low 36 bits survive the ARM64 mask: 0xABCD000123456789 & 0xFFFFFFFFF = 0x123456789
  // for pc, fp, sp and lr, while x0 keeps all 64 bits.
  const std::uint64_t value = 0xABCD000123456789ULL;
  crash_async_thread_state_t arm64;
  crash_async_thread_state_init(&arm64, CRASH_CPU_TYPE_ARM64);
  for (crash_regnum_t r : {CRASH_ARM64_PC, CRASH_ARM64_FP, CRASH_ARM64_SP, CRASH_ARM64_LR, CRASH_ARM64_X0}) {
    crash_async_thread_state_set_reg(&arm64, r, value);
  }
  for (crash_regnum_t r : {CRASH_ARM64_PC, CRASH_ARM64_FP, CRASH_ARM64_SP, CRASH_ARM64_LR}) {
    EXPECT_EQ(crash_async_thread_state_get_reg(&arm64, r), value & kCrashArm64PointerMask);
  }
  EXPECT_EQ(kCrashArm64PointerMask, 0xFFFFFFFFFULL);
  EXPECT_EQ(crash_async_thread_state_get_reg(&arm64, CRASH_ARM64_X0), value);
  // cpsr holds 32 bits, so the same value is cut to its low word, 0x23456789.
  crash_async_thread_state_set_reg(&arm64, CRASH_ARM64_CPSR, value);
  EXPECT_EQ(crash_async_thread_state_get_reg(&arm64, CRASH_ARM64_CPSR), 0x23456789u);

  // On x86-64, rip keeps the full value. Writing it leaves neighbouring slots such as rax and r8
  // with their fullState values.
  crash_async_thread_state_t x86 = fullState(CRASH_CPU_TYPE_X86_64);
  crash_async_thread_state_set_reg(&x86, CRASH_X86_64_RIP, value);
  EXPECT_EQ(crash_async_thread_state_get_reg(&x86, CRASH_X86_64_RIP), value);
  EXPECT_EQ(x86.state.uts.ts_x86_64.rip, value) << "rip is stored in the 64-bit x86 state's rip slot";
  EXPECT_EQ(x86.state.uts.ts_x86_64.rax, 0x1000u + CRASH_X86_64_RAX);
  EXPECT_EQ(x86.state.uts.ts_x86_64.r8, 0x1000u + CRASH_X86_64_R8);

  crash_async_thread_state_t arm32;
  crash_async_thread_state_init(&arm32, CRASH_CPU_TYPE_ARM);
  // A 32-bit ARM register keeps only the low word, 0x23456789.
  crash_async_thread_state_set_reg(&arm32, CRASH_ARM_PC, value);
  EXPECT_EQ(crash_async_thread_state_get_reg(&arm32, CRASH_ARM_PC), 0x23456789u);
}

TEST(ThreadState, Arm64RawMachineContext) {
  // 16 bytes of exception state, then x0..x28, fp, lr, sp, pc and cpsr.
  std::vector<std::uint8_t> bytes(kCrashArm64ExceptionStateSize + kCrashArm64GeneralStateSize + 16, 0xEE);
  // Register i sits at byte 16 + 8 × i, after the exception state. The rest of the buffer stays
  // 0xEE, so any byte not written here is easy to recognise.
  auto put64 = [&](std::size_t index, std::uint64_t v) { std::memcpy(bytes.data() + 16 + index * 8, &v, 8); };
  for (std::size_t i = 0; i < 29; ++i) put64(i, 0x100 + i);
  put64(29, 0xF0);             // fp
  put64(30, 0x1F0);            // lr
  put64(31, 0x5F0);            // sp
  put64(32, 0xFF00000012345ULL);  // pc with high bits
  const std::uint32_t cpsr = 0x60000000;
  // cpsr is a 4-byte field right after pc, at byte 16 + 33 × 8 = 280.
  std::memcpy(bytes.data() + 16 + 33 * 8, &cpsr, 4);
  crash_async_thread_state_t state;
  crash_async_thread_state_arm64_mcontext_init(&state, bytes.data());
  EXPECT_EQ(crash_async_thread_state_get_reg_count(&state), 34u);
  EXPECT_EQ(validNames(state).size(), 34u);
  EXPECT_EQ(crash_async_thread_state_get_reg(&state, CRASH_ARM64_X0), 0x100u);
  EXPECT_EQ(crash_async_thread_state_get_reg(&state, CRASH_ARM64_X0 + 28), 0x100u + 28);
  EXPECT_EQ(crash_async_thread_state_get_reg(&state, CRASH_ARM64_FP), 0xF0u);
  EXPECT_EQ(crash_async_thread_state_get_reg(&state, CRASH_ARM64_LR), 0x1F0u);
  EXPECT_EQ(crash_async_thread_state_get_reg(&state, CRASH_ARM64_SP), 0x5F0u);
  // The 36-bit mask drops the high bits 0xFF00000000000, leaving 0x12345.
  EXPECT_EQ(crash_async_thread_state_get_reg(&state, CRASH_ARM64_PC), 0x12345u);
  EXPECT_EQ(crash_async_thread_state_get_reg(&state, CRASH_ARM64_CPSR), cpsr);
}

TEST(ThreadState, MachThreadInitThroughFakeThreads) {
  // Each added thread replays the state it was given, and a thread marked failing makes the read
  // fail. The ARM64 and x86-64 threads show that the register layout follows the scripted state.
  crash::testing::FakeTask task;
  crash_async_thread_state_t scripted = fullState(CRASH_CPU_TYPE_ARM64);
  const crash::os::thread_t arm = task.addThread(scripted);
  const crash::os::thread_t x86 = task.addThread(fullState(CRASH_CPU_TYPE_X86_64));
  const crash::os::thread_t broken = task.addThread(scripted, /*failing=*/true);

  crash_async_thread_state_t state;
  ASSERT_EQ(crash_async_thread_state_mach_thread_init(&state, arm), CRASH_E_NONE);
  EXPECT_EQ(crash_async_thread_state_get_reg_count(&state), 34u);
  EXPECT_EQ(crash_async_thread_state_get_greg_size(&state), 8u);
  EXPECT_EQ(validNames(state).size(), 34u);
  EXPECT_EQ(crash_async_thread_state_get_reg(&state, CRASH_ARM64_X0 + 5), 0x1000u + CRASH_ARM64_X0 + 5);

  ASSERT_EQ(crash_async_thread_state_mach_thread_init(&state, x86), CRASH_E_NONE);
  EXPECT_EQ(crash_async_thread_state_get_reg_count(&state), 21u);
  EXPECT_EQ(crash_async_thread_state_get_reg(&state, CRASH_X86_64_RSI), 0x1000u + CRASH_X86_64_RSI);

  // A thread whose read fails yields CRASH_E_INTERNAL.
  EXPECT_EQ(crash_async_thread_state_mach_thread_init(&state, broken), CRASH_E_INTERNAL);
  EXPECT_EQ(crash_async_thread_state_mach_thread_init(&state, static_cast<crash::os::thread_t>(::gettid())), CRASH_E_INTERNAL)
      << "real threads of the own task are not read here yet";
}

// Holds what the capture callback leaves behind: a copy of the state and the context pointer it
// received.
struct Capture {
  crash_async_thread_state_t state;
  void* contextSeen;
};

// The state passed in lives on the capture routine's stack, so it is copied out before returning.
// It returns CRASH_E_INVALID_DATA rather than CRASH_E_NONE, so the test can tell that the capture
// returns the callback's own result.
crash_error_t keepState(crash_async_thread_state_t* state, void* context) {
  auto* capture = static_cast<Capture*>(context);
  crash_async_thread_state_copy(&capture->state, state);
  capture->contextSeen = context;
  return CRASH_E_INVALID_DATA;
}

}  // namespace

// A named, exported caller so dladdr can name it.
extern "C" [[gnu::noinline]] crash_error_t crash_test_capture_caller(Capture* capture, std::uint64_t* frame,
                                                                     std::uint64_t* spAfter) {
  *frame = reinterpret_cast<std::uint64_t>(__builtin_frame_address(0));
  // frame is taken before the call and sp after it. The captured fp and sp must match these, so
  // the capture records the caller's registers as they are at the call site, not its own.
  const crash_error_t result = crash_async_thread_state_current(keepState, capture);
  std::uint64_t sp;
  // The return pops the return address, so rsp here equals rsp just before the call instruction
  // pushed it.
  asm volatile("movq %%rsp, %0" : "=r"(sp));
  *spAfter = sp;
  return result;
}

namespace {

TEST(ThreadStateCapture, RecordsTheCallerAtTheCall) {
  Capture capture{};
  std::uint64_t frame = 0;
  std::uint64_t spAfter = 0;
  EXPECT_EQ(crash_test_capture_caller(&capture, &frame, &spAfter), CRASH_E_INVALID_DATA) << "the callback's result comes back";
  EXPECT_EQ(capture.contextSeen, &capture);
  const crash_async_thread_state_t& s = capture.state;
  EXPECT_EQ(crash_async_thread_state_get_reg_count(&s), 21u);
  EXPECT_EQ(validNames(s).size(), 21u);

  // The captured pc is the return address inside the caller. The five bytes before it must be an
  // E8 rel32 call whose displacement, added to pc, gives crash_async_thread_state_current.
  const std::uint64_t pc = crash_async_thread_state_get_reg(&s, CRASH_REG_IP);
  const auto* call = reinterpret_cast<const std::uint8_t*>(pc - 5);
  ASSERT_EQ(call[0], 0xE8) << "the 5 bytes before pc are a relative call";
  std::int32_t displacement;
  std::memcpy(&displacement, call + 1, 4);
  EXPECT_EQ(pc + static_cast<std::int64_t>(displacement), reinterpret_cast<std::uint64_t>(&crash_async_thread_state_current));
  Dl_info info{};
  // dladdr finds the symbol covering pc. The caller is extern "C" and exported, so its name comes
  // back unmangled.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(pc), &info), 0);
  ASSERT_NE(info.dli_sname, nullptr);
  EXPECT_STREQ(info.dli_sname, "crash_test_capture_caller");

  EXPECT_EQ(crash_async_thread_state_get_reg(&s, CRASH_REG_FP), frame);
  EXPECT_EQ(crash_async_thread_state_get_reg(&s, CRASH_REG_SP), spAfter);
  // The callback is in rdi and the context in rsi, as at entry.
  EXPECT_EQ(crash_async_thread_state_get_reg(&s, CRASH_X86_64_RDI), reinterpret_cast<std::uint64_t>(&keepState));
  EXPECT_EQ(crash_async_thread_state_get_reg(&s, CRASH_X86_64_RSI), reinterpret_cast<std::uint64_t>(&capture));
}

}  // namespace
