// Thread-state operations shared by every host. All run in any context, crash path included:
// they touch only the state passed in and constant tables.
#include "crash_reporter/async/thread_state.h"

#include <cstring>

namespace {

// Selects which union member of the processor state the accessors use.
enum class Layout { Arm32, Arm64, X86_64 };

// Any flavor other than 32-bit ARM or x86-64 is treated as 64-bit ARM.
Layout layoutOf(const crash_async_thread_state_t* state) {
  switch (state->state.ash.flavor) {
    case CRASH_ARM_THREAD_STATE32: return Layout::Arm32;
    case CRASH_X86_THREAD_STATE64: return Layout::X86_64;
    default: return Layout::Arm64;
  }
}

// Indexed by register number, so each list follows the order of the header's enum for its layout.
constexpr const char* kArm64Names[CRASH_ARM64_REG_COUNT] = {
    "pc",  "fp",  "sp",  "x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",
    "x9",  "x10", "x11", "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19", "x20",
    "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28", "lr",  "cpsr"};
constexpr const char* kArm32Names[CRASH_ARM_REG_COUNT] = {
    "pc", "r7", "sp", "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r8", "r9", "r10", "r11", "r12", "lr", "cpsr"};
constexpr const char* kX86_64Names[CRASH_X86_64_REG_COUNT] = {
    "rip", "rbp", "rsp", "rax", "rbx", "rcx", "rdx", "rdi", "rsi", "r8", "r9",
    "r10", "r11", "r12", "r13", "r14", "r15", "rflags", "cs", "fs", "gs"};

// Register number -> word index in crash_x86_thread_state64_t.
constexpr std::uint8_t kX86_64Slot[CRASH_X86_64_REG_COUNT] = {16, 6,  7,  0,  1,  2,  3,  4,  5,  8, 9,
                                                              10, 11, 12, 13, 14, 15, 17, 18, 19, 20};

// Pairs one DWARF register number with this file's register number. The lookups scan linearly and
// take the first match.
struct DwarfEntry {
  std::uint64_t dwarf;
  crash_regnum_t reg;
};

// No entry names pc or cpsr, so map_reg_to_dwarf returns false for them.
constexpr DwarfEntry kArm64Dwarf[] = {
    {0, 3},   {1, 4},   {2, 5},   {3, 6},   {4, 7},   {5, 8},   {6, 9},   {7, 10},  {8, 11},  {9, 12},
    {10, 13}, {11, 14}, {12, 15}, {13, 16}, {14, 17}, {15, 18}, {16, 19}, {17, 20}, {18, 21}, {19, 22},
    {20, 23}, {21, 24}, {22, 25}, {23, 26}, {24, 27}, {25, 28}, {26, 29}, {27, 30}, {28, 31},
    {29, CRASH_ARM64_FP}, {30, CRASH_ARM64_LR}, {31, CRASH_ARM64_SP}};
// No entry names cpsr, so map_reg_to_dwarf returns false for it.
constexpr DwarfEntry kArm32Dwarf[] = {
    {0, 3},  {1, 4},  {2, 5},  {3, 6},  {4, 7},  {5, 8},  {6, 9}, {7, CRASH_ARM_R7},
    {8, 10}, {9, 11}, {10, 12}, {11, 13}, {12, 14},
    {13, CRASH_ARM_SP}, {14, CRASH_ARM_LR}, {15, CRASH_ARM_PC}};
// rflags, cs, fs and gs have no entry and so no DWARF number.
constexpr DwarfEntry kX86_64Dwarf[] = {
    {0, CRASH_X86_64_RAX}, {1, CRASH_X86_64_RDX}, {2, CRASH_X86_64_RCX}, {3, CRASH_X86_64_RBX},
    {4, CRASH_X86_64_RSI}, {5, CRASH_X86_64_RDI}, {6, CRASH_X86_64_RBP}, {7, CRASH_X86_64_RSP},
    {8, 9}, {9, 10}, {10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 15}, {15, 16},
    {16, CRASH_X86_64_RIP}};

// The registers clear_volatile_regs keeps. By the header's numbering, 22 to 31 on 64-bit ARM are
// x19 to x28. pc and sp appear in none of the three lists.
constexpr crash_regnum_t kArm64Preserved[] = {CRASH_ARM64_FP, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
constexpr crash_regnum_t kArm32Preserved[] = {7, 8, 9, CRASH_ARM_R7, 10, 12, 13};
constexpr crash_regnum_t kX86_64Preserved[] = {CRASH_X86_64_RBX, CRASH_X86_64_RBP, 13, 14, 15, 16};

template <std::size_t N>
bool contains(const crash_regnum_t (&list)[N], crash_regnum_t reg) {
  for (crash_regnum_t r : list) {
    if (r == reg) return true;
  }
  return false;
}

std::uint64_t* arm64Slot(crash_arm_thread_state64_t& s, crash_regnum_t reg) {
  switch (reg) {
    case CRASH_ARM64_PC: return &s.pc;
    case CRASH_ARM64_FP: return &s.fp;
    case CRASH_ARM64_SP: return &s.sp;
    case CRASH_ARM64_LR: return &s.lr;
    // Registers 3 to 31 map to x[0] to x[28], so reg 22 gives x[19]. cpsr is a 32-bit field and
    // has to be handled by the caller before this is reached.
    default: return &s.x[reg - CRASH_ARM64_X0];
  }
}

std::uint32_t* arm32Slot(crash_arm_thread_state32_t& s, crash_regnum_t reg) {
  switch (reg) {
    case CRASH_ARM_PC: return &s.pc;
    case CRASH_ARM_R7: return &s.r[7];
    case CRASH_ARM_SP: return &s.sp;
    case CRASH_ARM_LR: return &s.lr;
    case CRASH_ARM_CPSR: return &s.cpsr;
    // r0 to r6 (3 to 9) map to r[0] to r[6], and r8 to r12 (10 to 14) map to r[8] to r[12], so reg
    // 12 gives r[10]. r[7] is reached only through CRASH_ARM_R7.
    default: return reg < CRASH_ARM_R8 ? &s.r[reg - CRASH_ARM_R0] : &s.r[8 + (reg - CRASH_ARM_R8)];
  }
}

// Treats the x86 state as 21 words in declaration order. For example, CRASH_X86_64_RIP (0) maps to
// slot 16, the rip field that follows rax through r15.
std::uint64_t* x86Slot(crash_x86_thread_state64_t& s, crash_regnum_t reg) {
  return reinterpret_cast<std::uint64_t*>(&s) + kX86_64Slot[reg];
}

}  // namespace

// The state starts zeroed, so valid_regs is 0 and no register counts as known until one is set. A
// CPU type outside the three layouts, 32-bit x86 included, gets NOTSUP.
crash_error_t crash_async_thread_state_init(crash_async_thread_state_t* state, int cpu_type) {
  // Any context.
  std::memset(state, 0, sizeof(*state));
  state->stack_direction = CRASH_ASYNC_STACK_DIRECTION_DOWN;
  switch (cpu_type) {
    case CRASH_CPU_TYPE_ARM:
      // The header's flavor is what layoutOf reads later, so it has to match the union member the
      // state is meant to hold.
      state->state.ash = {CRASH_ARM_THREAD_STATE32, CRASH_ARM_THREAD_STATE32_COUNT};
      state->greg_size = 4;
      return CRASH_E_NONE;
    case CRASH_CPU_TYPE_ARM64:
      state->state.ash = {CRASH_ARM_THREAD_STATE64, CRASH_ARM_THREAD_STATE64_COUNT};
      state->greg_size = 8;
      return CRASH_E_NONE;
    case CRASH_CPU_TYPE_X86_64:
      state->state.ash = {CRASH_X86_THREAD_STATE64, CRASH_X86_THREAD_STATE64_COUNT};
      state->greg_size = 8;
      return CRASH_E_NONE;
    default:
      return CRASH_E_NOTSUP;
  }
}

void crash_async_thread_state_arm64_mcontext_init(crash_async_thread_state_t* state, const void* mcontext) {
  // Any context: the general registers follow the 16-byte exception state.
  std::memset(state, 0, sizeof(*state));
  state->state.ash = {CRASH_ARM_THREAD_STATE64, CRASH_ARM_THREAD_STATE64_COUNT};
  state->greg_size = 8;
  state->stack_direction = CRASH_ASYNC_STACK_DIRECTION_DOWN;
  // The copy below fills the struct exactly: 29 x registers plus fp, lr, sp and pc at 8 bytes
  // each, then cpsr and flags at 4 bytes each, make 272 bytes.
  static_assert(sizeof(crash_arm_thread_state64_t) == kCrashArm64GeneralStateSize);
  std::memcpy(&state->state.uts.ts_64, static_cast<const std::uint8_t*>(mcontext) + kCrashArm64ExceptionStateSize,
              kCrashArm64GeneralStateSize);
  // Every bit is set, so every register of the copied block counts as known.
  state->valid_regs = ~0ULL;
}

crash_error_t crash_async_thread_state_mach_thread_init(crash_async_thread_state_t* state,
                                                        crash::os::thread_t thread) {
  // Any context; the thread must be stopped for the values to mean anything.
  // The count is the capacity of the whole processor part, so any layout fits.
  crash::os::mach_msg_type_number_t count = sizeof(state->state) / sizeof(crash::os::natural_t);
  // The count is fixed before the memset and doesn't depend on the state's contents. The memset
  // zeroes the fields the call doesn't fill, such as frame_flags.
  std::memset(state, 0, sizeof(*state));
  const crash::os::kern_return_t kr = crash::os::thread_get_state(
      thread, static_cast<crash::os::thread_state_flavor_t>(kCrashHostUnifiedFlavor),
      reinterpret_cast<crash::os::thread_state_t>(&state->state), &count);
  // On failure the state stays zeroed, except for whatever the call itself wrote.
  if (kr != crash::os::KERN_SUCCESS) return CRASH_E_INTERNAL;
  state->stack_direction = CRASH_ASYNC_STACK_DIRECTION_DOWN;
  const std::uint32_t flavor = state->state.ash.flavor;
  // The register width comes from the flavor in the returned header: 8 for either 64-bit flavor, 4
  // otherwise.
  state->greg_size = (flavor == CRASH_ARM_THREAD_STATE64 || flavor == CRASH_X86_THREAD_STATE64) ? 8 : 4;
  state->valid_regs = ~0ULL;
  return CRASH_E_NONE;
}

void crash_async_thread_state_copy(crash_async_thread_state_t* dest, const crash_async_thread_state_t* source) {
  // Any context: touches only the state passed in.
  std::memcpy(dest, source, sizeof(*dest));
}

// Register numbers are taken modulo 64, so every layout's numbers fit the 64-bit mask.
bool crash_async_thread_state_has_reg(const crash_async_thread_state_t* state, crash_regnum_t reg) {
  // Any context: touches only the state passed in.
  return (state->valid_regs & (1ULL << (reg % 64))) != 0;
}

void crash_async_thread_state_clear_reg(crash_async_thread_state_t* state, crash_regnum_t reg) {
  // Any context: touches only the state passed in.
  state->valid_regs &= ~(1ULL << (reg % 64));
}

// Only the mask is cleared, so the stored values stay readable through get_reg.
void crash_async_thread_state_clear_all_regs(crash_async_thread_state_t* state) { state->valid_regs = 0; }

// Keeps the valid bit only for registers that are both known and in the layout's preserved list.
// pc and sp are in no list, so they are always cleared.
void crash_async_thread_state_clear_volatile_regs(crash_async_thread_state_t* state) {
  // Any context: touches only the state passed in.
  const Layout layout = layoutOf(state);
  const std::size_t count = crash_async_thread_state_get_reg_count(state);
  // Only numbers below the layout's register count are visited, and registers that are already
  // unknown are skipped.
  for (crash_regnum_t reg = 0; reg < count; ++reg) {
    if (!crash_async_thread_state_has_reg(state, reg)) continue;
    bool preserved = false;
    switch (layout) {
      case Layout::Arm64: preserved = contains(kArm64Preserved, reg); break;
      case Layout::Arm32: preserved = contains(kArm32Preserved, reg); break;
      case Layout::X86_64: preserved = contains(kX86_64Preserved, reg); break;
    }
    if (!preserved) crash_async_thread_state_clear_reg(state, reg);
  }
}

std::uint32_t crash_async_thread_state_get_stack_direction(const crash_async_thread_state_t* state) {
  // Any context: touches only the state passed in.
  return state->stack_direction;
}

std::uint64_t crash_async_thread_state_get_greg_size(const crash_async_thread_state_t* state) {
  // Any context: touches only the state passed in.
  return state->greg_size;
}

// The result doesn't depend on valid_regs. reg must be below the layout's register count.
std::uint64_t crash_async_thread_state_get_reg(const crash_async_thread_state_t* state, crash_regnum_t reg) {
  // Any context: touches only the state passed in.
  auto& s = const_cast<crash_async_thread_state_t*>(state)->state.uts;
  switch (layoutOf(state)) {
    case Layout::Arm32:
      return *arm32Slot(s.ts_32, reg);
    case Layout::X86_64:
      return *x86Slot(s.ts_x86_64, reg);
    case Layout::Arm64:
      // cpsr is answered before arm64Slot because arm64Slot returns only 64-bit slots.
      if (reg == CRASH_ARM64_CPSR) return s.ts_64.cpsr;
      if (reg == CRASH_ARM64_PC || reg == CRASH_ARM64_FP || reg == CRASH_ARM64_SP || reg == CRASH_ARM64_LR) {
        // Only these four are masked. For example, an lr carrying pointer-authentication bits
        // above the mask comes back with those bits removed.
        return *arm64Slot(s.ts_64, reg) & kCrashArm64PointerMask;
      }
      return *arm64Slot(s.ts_64, reg);
  }
  return 0;
}

// Stores the value as given and marks the register known. On 32-bit ARM the value is cut to its
// low 32 bits, and so is the 64-bit ARM cpsr.
void crash_async_thread_state_set_reg(crash_async_thread_state_t* state, crash_regnum_t reg, std::uint64_t value) {
  // Any context: touches only the state passed in.
  auto& s = state->state.uts;
  switch (layoutOf(state)) {
    case Layout::Arm32: *arm32Slot(s.ts_32, reg) = static_cast<std::uint32_t>(value); break;
    case Layout::X86_64: *x86Slot(s.ts_x86_64, reg) = value; break;
    case Layout::Arm64:
      if (reg == CRASH_ARM64_CPSR) {
        s.ts_64.cpsr = static_cast<std::uint32_t>(value);
      } else {
        *arm64Slot(s.ts_64, reg) = value;
      }
      break;
  }
  // The bit is set for every layout, including after a truncating store.
  state->valid_regs |= 1ULL << (reg % 64);
}

std::size_t crash_async_thread_state_get_reg_count(const crash_async_thread_state_t* state) {
  // Any context: touches only the state passed in.
  switch (layoutOf(state)) {
    case Layout::Arm32: return CRASH_ARM_REG_COUNT;
    case Layout::X86_64: return CRASH_X86_64_REG_COUNT;
    case Layout::Arm64: return CRASH_ARM64_REG_COUNT;
  }
  return 0;
}

// The tables are indexed directly, so reg must be below the count from get_reg_count.
const char* crash_async_thread_state_get_reg_name(const crash_async_thread_state_t* state, crash_regnum_t reg) {
  // Any context: touches only the state passed in.
  switch (layoutOf(state)) {
    case Layout::Arm32: return kArm32Names[reg];
    case Layout::X86_64: return kX86_64Names[reg];
    case Layout::Arm64: return kArm64Names[reg];
  }
  return nullptr;
}

namespace {

// Returns false and leaves *out untouched when the register has no entry.
template <std::size_t N>
bool regToDwarf(const DwarfEntry (&table)[N], crash_regnum_t reg, std::uint64_t* out) {
  for (const DwarfEntry& e : table) {
    if (e.reg == reg) {
      *out = e.dwarf;
      return true;
    }
  }
  return false;
}

// Returns false and leaves *out untouched when the DWARF number has no entry.
template <std::size_t N>
bool dwarfToReg(const DwarfEntry (&table)[N], std::uint64_t dwarf, crash_regnum_t* out) {
  for (const DwarfEntry& e : table) {
    if (e.dwarf == dwarf) {
      *out = e.reg;
      return true;
    }
  }
  return false;
}

}  // namespace

// Uses the table of the state's current layout, so the same register number can map differently on
// each layout.
bool crash_async_thread_state_map_reg_to_dwarf(const crash_async_thread_state_t* state, crash_regnum_t reg,
                                               std::uint64_t* dwarf_out) {
  // Any context: touches only the state passed in.
  switch (layoutOf(state)) {
    case Layout::Arm32: return regToDwarf(kArm32Dwarf, reg, dwarf_out);
    case Layout::X86_64: return regToDwarf(kX86_64Dwarf, reg, dwarf_out);
    case Layout::Arm64: return regToDwarf(kArm64Dwarf, reg, dwarf_out);
  }
  return false;
}

// A DWARF number absent from the layout's table, such as 32 on x86-64, gives false.
bool crash_async_thread_state_map_dwarf_to_reg(const crash_async_thread_state_t* state, std::uint64_t dwarf,
                                               crash_regnum_t* reg_out) {
  // Any context: touches only the state passed in.
  switch (layoutOf(state)) {
    case Layout::Arm32: return dwarfToReg(kArm32Dwarf, dwarf, reg_out);
    case Layout::X86_64: return dwarfToReg(kX86_64Dwarf, dwarf, reg_out);
    case Layout::Arm64: return dwarfToReg(kArm64Dwarf, dwarf, reg_out);
  }
  return false;
}
