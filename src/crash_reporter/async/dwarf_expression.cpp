// DWARF expressions. Any context, crash path included.
#include "crash_reporter/async/dwarf_expression.h"

#include "crash_reporter/async/dwarf_frame_reader.h"

namespace {

// Fixed-capacity evaluation stack that lives entirely in the object, so evaluating never
// allocates; capacity is kCrashDwarfExpressionStackDepth entries.
template <typename machine_ptr>
class Stack {
 public:
  // Refuses the value and returns false once the stack holds kCrashDwarfExpressionStackDepth
  // entries; callers turn that into an error.
  bool push(machine_ptr v) {
    if (depth_ == kCrashDwarfExpressionStackDepth) return false;
    values_[depth_++] = v;
    return true;
  }
  // Returns false on an empty stack and leaves *v untouched, so callers must check before using v.
  bool pop(machine_ptr* v) {
    if (depth_ == 0) return false;
    *v = values_[--depth_];
    return true;
  }
  std::size_t depth() const { return depth_; }
  bool full() const { return depth_ == kCrashDwarfExpressionStackDepth; }
  // 0 is the top.
  machine_ptr& at(std::size_t from_top) { return values_[depth_ - 1 - from_top]; }

 private:
  // Entries at indexes at or above depth_ are stale and never read through at(), which indexes
  // down from depth_ - 1.
  machine_ptr values_[kCrashDwarfExpressionStackDepth];
  std::size_t depth_ = 0;
};

// Reads a 1-, 2-, 4- or 8-byte value from the target task at address and converts it through the
// given byte order into a machine word; any size other than 1, 2 or 4 takes the 8-byte path.
template <typename machine_ptr>
crash_error_t readTaskWord(crash::os::task_t task, const crash_async_byteorder_t* bo, machine_ptr address,
                           std::size_t size, machine_ptr* out) {
  // Zeroed so the bytes beyond size are zero when fewer than eight are copied.
  std::uint64_t raw = 0;
  // A failed copy from the task is passed straight back to the caller and *out is not written.
  if (const crash_error_t err = crash_async_task_memcpy(task, address, 0, &raw, size); err != CRASH_E_NONE) return err;
  switch (size) {
    case 1: *out = static_cast<machine_ptr>(raw & 0xFF); break;
    case 2: *out = static_cast<machine_ptr>(bo->swap16(static_cast<std::uint16_t>(raw))); break;
    case 4: *out = static_cast<machine_ptr>(bo->swap32(static_cast<std::uint32_t>(raw))); break;
    default: *out = static_cast<machine_ptr>(bo->swap64(raw)); break;
  }
  return CRASH_E_NONE;
}

}  // namespace

// Runs the DWARF expression bytes at address/offset/length in mobj against the thread's registers
// and the task's memory, and returns the final top of stack in *result; machine_ptr_s is the
// signed counterpart used for signed operands and comparisons.
template <typename machine_ptr, typename machine_ptr_s>
crash_error_t crash_async_dwarf_expression_eval(const crash_async_mobject_t* mobj, crash::os::task_t task,
                                                const crash_async_thread_state_t* thread_state,
                                                const crash_async_byteorder_t* byteorder, std::uint64_t address,
                                                std::int64_t offset, std::uint64_t length,
                                                const machine_ptr* initial_values, std::size_t initial_count,
                                                machine_ptr* result) {
  crash::async::dwarf_opstream ops;
  if (const crash_error_t err = ops.init(mobj, byteorder, address, offset, length); err != CRASH_E_NONE) return err;
  // Caller-provided initial_values are pushed in order, so the last one starts on top; more than
  // the stack depth yields CRASH_E_INTERNAL.
  Stack<machine_ptr> stack;
  for (std::size_t i = 0; i < initial_count; ++i) {
    if (!stack.push(initial_values[i])) return CRASH_E_INTERNAL;
  }
  // Word width in bits, used to keep shift counts below the width; for example, 32 for the
  // uint32_t instantiation.
  constexpr unsigned kBits = sizeof(machine_ptr) * 8;
  const auto push = [&](machine_ptr v) { return stack.push(v) ? CRASH_E_NONE : CRASH_E_INTERNAL; };
// Popping from an empty stack returns CRASH_E_INTERNAL from the evaluator itself, not from a
// nested function.
#define CRASH_DW_POP(var) \
  machine_ptr var;        \
  if (!stack.pop(&var)) return CRASH_E_INTERNAL
// A truncated operand in the byte stream returns CRASH_E_INVAL.
#define CRASH_DW_READ(type, var) \
  type var;                      \
  if (!ops.read_intU(&var)) return CRASH_E_INVAL

  std::size_t operations = 0;
  while (!ops.at_end()) {
    // Caps the number of executed operations so a backward skip or bra cannot loop forever.
    if (++operations > kCrashDwarfExpressionMaxOperations) return CRASH_E_INVAL;
    CRASH_DW_READ(std::uint8_t, opcode);
    // Opcodes outside 0x06..0x96 are rejected before dispatch; gaps inside that range fall to the
    // default case below.
    if (opcode < 0x06 || opcode > 0x96) return CRASH_E_NOTSUP;
    if (opcode >= 0x30 && opcode <= 0x4f) {  // DW_OP_lit0..31
      // A literal pushes its own value, so 0x35 pushes 5.
      if (const crash_error_t err = push(opcode - 0x30); err != CRASH_E_NONE) return err;
      continue;
    }
    if ((opcode >= 0x70 && opcode <= 0x8f) || opcode == 0x92) {  // DW_OP_breg0..31, DW_OP_bregx
      // For breg0..31 the register number is the opcode offset, so 0x75 means DWARF register 5;
      // bregx reads it as a ULEB128 instead.
      std::uint64_t dwarf_reg = opcode - 0x70u;
      if (opcode == 0x92 && !ops.read_uleb128(&dwarf_reg)) return CRASH_E_INVAL;
      std::int64_t delta;
      if (!ops.read_sleb128(&delta)) return CRASH_E_INVAL;
      crash_regnum_t reg;
      // An unmappable DWARF register gives CRASH_E_NOTSUP, while a mapped register with no saved
      // value gives CRASH_E_NOTFOUND.
      if (!crash_async_thread_state_map_dwarf_to_reg(thread_state, dwarf_reg, &reg)) return CRASH_E_NOTSUP;
      if (!crash_async_thread_state_has_reg(thread_state, reg)) return CRASH_E_NOTFOUND;
      // The signed delta is added in machine_ptr width with wraparound, so a delta of -8 on a
      // register holding 0x1000 pushes 0xFF8.
      const machine_ptr value =
          static_cast<machine_ptr>(crash_async_thread_state_get_reg(thread_state, reg) + static_cast<machine_ptr>(delta));
      if (const crash_error_t err = push(value); err != CRASH_E_NONE) return err;
      continue;
    }
    switch (opcode) {
      case 0x06: {  // deref
        CRASH_DW_POP(addr);
        machine_ptr v;
        if (const crash_error_t err = readTaskWord(task, byteorder, addr, sizeof(machine_ptr), &v); err != CRASH_E_NONE) {
          return err;
        }
        if (const crash_error_t err = push(v); err != CRASH_E_NONE) return err;
        break;
      }
      case 0x08: { CRASH_DW_READ(std::uint8_t, v); if (auto e = push(v)) return e; break; }
      // The signed cast sign-extends before widening, so the byte 0xFF pushes 0xFFFFFFFF in the
      // 32-bit instantiation rather than 0xFF.
      case 0x09: { CRASH_DW_READ(std::int8_t, v); if (auto e = push(static_cast<machine_ptr>(static_cast<machine_ptr_s>(v)))) return e; break; }
      case 0x0a: { CRASH_DW_READ(std::uint16_t, v); if (auto e = push(v)) return e; break; }
      case 0x0b: { CRASH_DW_READ(std::int16_t, v); if (auto e = push(static_cast<machine_ptr>(static_cast<machine_ptr_s>(v)))) return e; break; }
      case 0x0c: { CRASH_DW_READ(std::uint32_t, v); if (auto e = push(static_cast<machine_ptr>(v))) return e; break; }
      case 0x0d: { CRASH_DW_READ(std::int32_t, v); if (auto e = push(static_cast<machine_ptr>(static_cast<machine_ptr_s>(v)))) return e; break; }
      case 0x0e: { CRASH_DW_READ(std::uint64_t, v); if (auto e = push(static_cast<machine_ptr>(v))) return e; break; }
      case 0x0f: { CRASH_DW_READ(std::int64_t, v); if (auto e = push(static_cast<machine_ptr>(v))) return e; break; }
      // ULEB128 and SLEB128 constants are read as 64-bit values and truncated to the machine width
      // when pushed.
      case 0x10: { std::uint64_t v; if (!ops.read_uleb128(&v)) return CRASH_E_INVAL; if (auto e = push(static_cast<machine_ptr>(v))) return e; break; }
      case 0x11: { std::int64_t v; if (!ops.read_sleb128(&v)) return CRASH_E_INVAL; if (auto e = push(static_cast<machine_ptr>(v))) return e; break; }
      case 0x12:  // dup
        // dup, over, pick, swap and rot check their required depth up front and return
        // CRASH_E_INVAL rather than underflow.
        if (stack.depth() < 1) return CRASH_E_INVAL;
        if (auto e = push(stack.at(0))) return e;
        break;
      case 0x13: {  // drop
        machine_ptr ignored;
        if (!stack.pop(&ignored)) return CRASH_E_INVAL;
        break;
      }
      case 0x14:  // over
        if (stack.depth() < 2) return CRASH_E_INVAL;
        if (!stack.full()) stack.push(stack.at(1));
        break;
      case 0x15: {  // pick
        CRASH_DW_READ(std::uint8_t, index);
        // The pick index counts from the top, so index 0 copies the top entry and must be below
        // the current depth.
        if (index >= stack.depth()) return CRASH_E_INVAL;
        if (!stack.full()) stack.push(stack.at(index));
        break;
      }
      case 0x16: {  // swap
        if (stack.depth() < 2) return CRASH_E_INVAL;
        const machine_ptr t = stack.at(0);
        stack.at(0) = stack.at(1);
        stack.at(1) = t;
        break;
      }
      case 0x17: {  // rot: the top becomes the third, the second the top, the third the second
        if (stack.depth() < 3) return CRASH_E_INVAL;
        const machine_ptr top = stack.at(0), second = stack.at(1), third = stack.at(2);
        stack.at(0) = second;
        stack.at(1) = third;
        stack.at(2) = top;
        break;
      }
      case 0x18:    // xderef
      case 0x95: {  // xderef_size
        if (stack.depth() < 2) return CRASH_E_INVAL;
        const machine_ptr t = stack.at(0);
        stack.at(0) = stack.at(1);
        stack.at(1) = t;
        std::size_t size = sizeof(machine_ptr);
        if (opcode == 0x95) {
          CRASH_DW_READ(std::uint8_t, s);
          size = s;
          // Only 1, 2, 4 and 8 byte operand sizes are accepted; any other size is CRASH_E_INVAL.
          if (size != 1 && size != 2 && size != 4 && size != 8) return CRASH_E_INVAL;
        }
        CRASH_DW_POP(addr);
        CRASH_DW_POP(space);
        (void)space;
        machine_ptr v;
        if (const crash_error_t err = readTaskWord(task, byteorder, addr, size, &v); err != CRASH_E_NONE) return err;
        if (auto e = push(v)) return e;
        break;
      }
      case 0x94: {  // deref_size
        CRASH_DW_READ(std::uint8_t, s);
        // Same size rule as xderef_size; the size byte is read before the address is popped.
        if (s != 1 && s != 2 && s != 4 && s != 8) return CRASH_E_INVAL;
        CRASH_DW_POP(addr);
        machine_ptr v;
        if (const crash_error_t err = readTaskWord(task, byteorder, addr, s, &v); err != CRASH_E_NONE) return err;
        if (auto e = push(v)) return e;
        break;
      }
      // Negates only when the value is negative when read as signed, so 0xFFFFFFFB (-5) in 32 bits
      // becomes 5.
      case 0x19: { CRASH_DW_POP(v); const auto s = static_cast<machine_ptr_s>(v); if (auto e = push(static_cast<machine_ptr>(s < 0 ? -static_cast<machine_ptr>(v) : v))) return e; (void)s; break; }
      case 0x1f: { CRASH_DW_POP(v); if (auto e = push(static_cast<machine_ptr>(0 - v))) return e; break; }
      case 0x20: { CRASH_DW_POP(v); if (auto e = push(static_cast<machine_ptr>(~v))) return e; break; }
      case 0x1a: case 0x1c: case 0x1e: case 0x21: case 0x22: case 0x27:
      case 0x1b: case 0x1d: case 0x24: case 0x25: case 0x26:
      case 0x29: case 0x2a: case 0x2b: case 0x2c: case 0x2d: case 0x2e: {
        // The top is the right-hand operand: for minus, with 10 below 3, the result is 10 - 3 = 7.
        CRASH_DW_POP(top);
        CRASH_DW_POP(second);
        const auto st = static_cast<machine_ptr_s>(top), ss = static_cast<machine_ptr_s>(second);
        machine_ptr r = 0;
        switch (opcode) {
          case 0x1a: r = second & top; break;
          case 0x1c: r = static_cast<machine_ptr>(second - top); break;
          case 0x1e: r = static_cast<machine_ptr>(second * top); break;
          case 0x21: r = second | top; break;
          case 0x22: r = static_cast<machine_ptr>(second + top); break;
          case 0x27: r = second ^ top; break;
          case 0x1b:
            if (top == 0) return CRASH_E_INVAL;
            // The one overflowing quotient wraps as the hardware would.
            r = (st == -1) ? static_cast<machine_ptr>(0 - second) : static_cast<machine_ptr>(ss / st);
            break;
          case 0x1d:
            if (top == 0) return CRASH_E_INVAL;
            // Modulo works on the unsigned values, unlike div which uses the signed ones.
            r = second % top;
            break;
          // Shift counts are reduced modulo the word width, so in 64 bits a count of 65 shifts by
          // 1.
          case 0x24: r = static_cast<machine_ptr>(second << (top % kBits)); break;
          case 0x25: r = static_cast<machine_ptr>(second >> (top % kBits)); break;
          // Arithmetic right shift on the signed view keeps the sign bit, so -8 shifted by 1 gives
          // -4.
          case 0x26: r = static_cast<machine_ptr>(ss >> (top % kBits)); break;
          // Comparisons are signed and push 1 for true and 0 for false.
          case 0x29: r = ss == st; break;
          case 0x2a: r = ss >= st; break;
          case 0x2b: r = ss > st; break;
          case 0x2c: r = ss <= st; break;
          case 0x2d: r = ss < st; break;
          default: r = ss != st; break;
        }
        if (auto e = push(r)) return e;
        break;
      }
      case 0x23: {  // plus_uconst
        std::uint64_t v;
        if (!ops.read_uleb128(&v)) return CRASH_E_INVAL;
        CRASH_DW_POP(top);
        // The unsigned constant is added with wraparound at the machine width.
        if (auto e = push(static_cast<machine_ptr>(top + v))) return e;
        break;
      }
      case 0x2f:    // skip
      case 0x28: {  // bra
        // The branch offset is a signed 16-bit operand read before the condition is popped, so bra
        // consumes it even when it does not jump.
        CRASH_DW_READ(std::int16_t, delta);
        bool jump = true;
        if (opcode == 0x28) {
          CRASH_DW_POP(condition);
          jump = condition != 0;
        }
        // A jump that ops.skip cannot perform ends evaluation with CRASH_E_INVAL.
        if (jump && !ops.skip(delta)) return CRASH_E_INVAL;
        break;
      }
      case 0x96: break;  // nop
      default: return CRASH_E_NOTSUP;
    }
  }
#undef CRASH_DW_POP
#undef CRASH_DW_READ
  // An expression that leaves nothing on the stack is CRASH_E_INVAL; otherwise only the top entry
  // is returned and any deeper entries are ignored.
  if (stack.depth() == 0) return CRASH_E_INVAL;
  *result = stack.at(0);
  return CRASH_E_NONE;
}

// Explicit instantiations for 32-bit and 64-bit targets, which are the only widths this template
// is compiled for.
template crash_error_t crash_async_dwarf_expression_eval<std::uint32_t, std::int32_t>(
    const crash_async_mobject_t*, crash::os::task_t, const crash_async_thread_state_t*, const crash_async_byteorder_t*,
    std::uint64_t, std::int64_t, std::uint64_t, const std::uint32_t*, std::size_t, std::uint32_t*);
template crash_error_t crash_async_dwarf_expression_eval<std::uint64_t, std::int64_t>(
    const crash_async_mobject_t*, crash::os::task_t, const crash_async_thread_state_t*, const crash_async_byteorder_t*,
    std::uint64_t, std::int64_t, std::uint64_t, const std::uint64_t*, std::size_t, std::uint64_t*);
