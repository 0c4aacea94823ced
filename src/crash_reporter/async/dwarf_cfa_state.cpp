// DWARF CFA rules, programs and their application. Any context, crash path included.
#include "crash_reporter/async/dwarf_cfa_state.h"

#include "crash_reporter/async/dwarf_expression.h"

namespace crash::async {

template <typename P, typename S>
dwarf_cfa_state<P, S>::dwarf_cfa_state() {
  // Entries are handed out in index order as first needed, not linked up front: a step's state is
  // built anew for every frame, and most programs name a handful of registers.
  free_ = kDwarfCfaStateNoEntry;
  // fresh_ is the next never-used entry; free_ heads a list of entries released by
  // remove_register.
  fresh_ = 0;
  levels_[0].cfa = {};
  levels_[0].count = 0;
  for (std::uint8_t& b : levels_[0].buckets) b = kDwarfCfaStateNoEntry;
}

// Finds `reg` in the current level's chain for bucket reg % kDwarfCfaStateBuckets and overwrites
// its rule; otherwise takes a released entry first, then a fresh one, and links it at the chain's
// tail. Returns false only when all kDwarfCfaStateMaxRules entries are in use, which callers
// report as CRASH_E_NOMEM.
template <typename P, typename S>
bool dwarf_cfa_state<P, S>::set_register(std::uint32_t reg, crash_dwarf_cfa_reg_rule_t rule, P value) {
  level_t& level = levels_[depth_];
  std::uint8_t* link = &level.buckets[reg % kDwarfCfaStateBuckets];
  while (*link != kDwarfCfaStateNoEntry) {
    // Entries are shared by every level; a level holds only its bucket heads and count.
    entry_t& e = entries_[*link];
    if (e.reg == reg) {
      e.rule = rule;
      e.value = value;
      return true;
    }
    link = &e.next;
  }
  std::uint8_t index;
  if (free_ != kDwarfCfaStateNoEntry) {
    index = free_;
    free_ = entries_[index].next;
  } else if (fresh_ < kDwarfCfaStateMaxRules) {
    index = fresh_++;
  } else {
    return false;
  }
  entries_[index] = {value, reg, rule, kDwarfCfaStateNoEntry};
  *link = index;
  ++level.count;
  ++used_;
  return true;
}

// Reads only the current level; returns false and leaves both outputs untouched when the register
// has no rule.
template <typename P, typename S>
bool dwarf_cfa_state<P, S>::get_register_rule(std::uint32_t reg, crash_dwarf_cfa_reg_rule_t* rule, P* value) const {
  const level_t& level = levels_[depth_];
  for (std::uint8_t i = level.buckets[reg % kDwarfCfaStateBuckets]; i != kDwarfCfaStateNoEntry; i = entries_[i].next) {
    if (entries_[i].reg == reg) {
      *rule = entries_[i].rule;
      *value = entries_[i].value;
      return true;
    }
  }
  return false;
}

// Unlinks the register's entry from its chain and pushes it on the free list; a register with no
// rule is a no-op.
template <typename P, typename S>
void dwarf_cfa_state<P, S>::remove_register(std::uint32_t reg) {
  level_t& level = levels_[depth_];
  std::uint8_t* link = &level.buckets[reg % kDwarfCfaStateBuckets];
  while (*link != kDwarfCfaStateNoEntry) {
    const std::uint8_t index = *link;
    if (entries_[index].reg == reg) {
      *link = entries_[index].next;
      entries_[index].next = free_;
      free_ = index;
      --used_;
      --level.count;
      return;
    }
    link = &entries_[index].next;
  }
}

template <typename P, typename S>
void dwarf_cfa_state<P, S>::set_cfa_register(std::uint32_t reg, P offset) {
  cfa_rule_t& cfa = levels_[depth_].cfa;
  // The whole rule is reset so fields left from an expression rule don't linger.
  cfa = {};
  cfa.type = CRASH_DWARF_CFA_RULE_TYPE_REGISTER;
  cfa.reg = reg;
  cfa.offset = offset;
}

template <typename P, typename S>
void dwarf_cfa_state<P, S>::set_cfa_register_signed(std::uint32_t reg, S offset) {
  cfa_rule_t& cfa = levels_[depth_].cfa;
  cfa = {};
  cfa.type = CRASH_DWARF_CFA_RULE_TYPE_REGISTER_SIGNED;
  cfa.reg = reg;
  // Negative offsets wrap to P, so adding them later subtracts: with P = uint32_t, -16 is stored
  // as 0xFFFFFFF0, and a register of 0x1000 gives 0x100000FF0, truncated to 0xFF0 in apply_state.
  cfa.offset = static_cast<P>(offset);
}

// Only the block's position and length are recorded; apply_state evaluates it against the thread.
template <typename P, typename S>
void dwarf_cfa_state<P, S>::set_cfa_expression(std::uint64_t address, std::uint64_t length) {
  cfa_rule_t& cfa = levels_[depth_].cfa;
  cfa = {};
  cfa.type = CRASH_DWARF_CFA_RULE_TYPE_EXPRESSION;
  cfa.expression_address = address;
  cfa.expression_length = length;
}

// Copies the CFA and every rule of the current level into new entries at the next depth, so later
// changes don't reach the saved level. Fails at kDwarfCfaStateMaxLevels or when entries run out;
// on failure the depth is put back.
template <typename P, typename S>
bool dwarf_cfa_state<P, S>::push_state() {
  if (depth_ + 1 >= kDwarfCfaStateMaxLevels) return false;
  const level_t& previous = levels_[depth_];
  level_t& next = levels_[depth_ + 1];
  next.cfa = previous.cfa;
  next.count = 0;
  for (std::uint8_t& b : next.buckets) b = kDwarfCfaStateNoEntry;
  ++depth_;
  for (std::size_t b = 0; b < kDwarfCfaStateBuckets; ++b) {
    for (std::uint8_t i = previous.buckets[b]; i != kDwarfCfaStateNoEntry; i = entries_[i].next) {
      // set_register now works on the new level, since depth_ was raised first.
      if (!set_register(entries_[i].reg, entries_[i].rule, entries_[i].value)) {
        --depth_;
        return false;
      }
    }
  }
  return true;
}

// The level below still holds its own rules, so dropping one depth restores them; at depth 0 there
// is nothing to restore.
template <typename P, typename S>
bool dwarf_cfa_state<P, S>::pop_state() {
  if (depth_ == 0) return false;
  --depth_;
  return true;
}

// Visits the current level bucket by bucket, following each chain; the order is by bucket, not
// insertion. The first call starts at bucket 0's head, so bucket_ must start at 0.
template <typename P, typename S>
bool dwarf_cfa_state<P, S>::iterator::next(std::uint32_t* reg, crash_dwarf_cfa_reg_rule_t* rule, P* value) {
  const level_t& level = state_->levels_[state_->depth_];
  if (started_ && entry_ != kDwarfCfaStateNoEntry) {
    entry_ = state_->entries_[entry_].next;
  }
  if (!started_) {
    started_ = true;
    entry_ = level.buckets[0];
  }
  // Empty chains, and the end of a chain, move on to the next bucket until all are done.
  while (entry_ == kDwarfCfaStateNoEntry) {
    if (++bucket_ >= kDwarfCfaStateBuckets) return false;
    entry_ = level.buckets[bucket_];
  }
  const entry_t& e = state_->entries_[entry_];
  *reg = e.reg;
  *rule = e.rule;
  *value = e.value;
  return true;
}

// Runs one CFA instruction stream from initial_pc and stops once the location passes pc; pc 0 runs
// the whole stream. Errors: CRASH_E_INVAL for truncated operands or an unmatched restore_state,
// CRASH_E_NOTSUP for unknown opcodes or register numbers over 32 bits, CRASH_E_NOMEM when rules or
// levels run out.
template <typename P, typename S>
crash_error_t dwarf_cfa_state<P, S>::eval_program(const crash_async_mobject_t* mobj, P pc, P initial_pc,
                                                  const crash_async_dwarf_cie_info_t* cie_info,
                                                  const gnu_ehptr_reader<P>* ptr_reader,
                                                  const crash_async_byteorder_t* byteorder, std::uint64_t address,
                                                  std::int64_t offset, std::uint64_t length) {
  // The rules in effect when the program starts, for the restore opcodes.
  struct saved_rule_t {
    std::uint32_t reg;
    crash_dwarf_cfa_reg_rule_t rule;
    P value;
  };
  // The current level can't hold more than kDwarfCfaStateMaxRules entries, so the snapshot takes
  // all of them.
  saved_rule_t snapshot[kDwarfCfaStateMaxRules];
  std::size_t snapshot_count = 0;
  {
    iterator it(this);
    saved_rule_t r;
    while (snapshot_count < kDwarfCfaStateMaxRules && it.next(&r.reg, &r.rule, &r.value)) snapshot[snapshot_count++] = r;
  }
  // A register that had a rule at the start gets it back; one that had none loses its current
  // rule.
  const auto restore = [&](std::uint32_t reg) {
    for (std::size_t i = 0; i < snapshot_count; ++i) {
      if (snapshot[i].reg == reg) return set_register(reg, snapshot[i].rule, snapshot[i].value);
    }
    remove_register(reg);
    return true;
  };

  // DW_CFA_set_loc uses the CIE's 'R' pointer encoding only when a pointer reader is supplied;
  // otherwise encoding 0, an absolute pointer read by the local reader.
  std::uint8_t set_loc_encoding = 0;
  if (cie_info->has_eh_augmentation && cie_info->eh_augmentation.has_pointer_encoding && ptr_reader != nullptr) {
    set_loc_encoding = cie_info->eh_augmentation.pointer_encoding;
  }
  dwarf_opstream ops;
  if (const crash_error_t err = ops.init(mobj, byteorder, address, offset, length); err != CRASH_E_NONE) return err;
  P location = initial_pc;
  // A program starting past pc adds no rows.
  if (pc != 0 && location > pc) return CRASH_E_NONE;

  const std::uint64_t code_align = cie_info->code_alignment_factor;
  // Offsets times the data alignment wrap at the word width, as every value here does.
  const auto aligned = [data_align = static_cast<std::uint64_t>(cie_info->data_alignment_factor)](auto offset) {
    // Example: a data alignment of -8 becomes 2^64-8, and offset 2 gives 2^64-16, which reads as
    // -16 when added at word width.
    return static_cast<std::uint64_t>(offset) * data_align;
  };
  const auto reg32 = [](std::uint64_t reg, std::uint32_t* out) {
    if (reg > UINT32_MAX) return false;
    *out = static_cast<std::uint32_t>(reg);
    return true;
  };
// Each macro declares its variable in the enclosing scope and returns from eval_program on
// failure, hence the braces around the cases.
#define CRASH_CFA_ULEB(var) \
  std::uint64_t var;        \
  if (!ops.read_uleb128(&var)) return CRASH_E_INVAL
#define CRASH_CFA_SLEB(var) \
  std::int64_t var;         \
  if (!ops.read_sleb128(&var)) return CRASH_E_INVAL
#define CRASH_CFA_REG(var, raw)     \
  std::uint32_t var;                \
  if (!reg32(raw, &var)) return CRASH_E_NOTSUP
#define CRASH_CFA_SET(reg, rule, value) \
  if (!set_register(reg, rule, static_cast<P>(value))) return CRASH_E_NOMEM

  while (!ops.at_end()) {
    std::uint8_t byte;
    if (!ops.read_intU(&byte)) return CRASH_E_INVAL;
    std::uint8_t opcode = byte;
    std::uint8_t operand = 0;
    // A primary opcode keeps its 6-bit operand in the low bits: byte 0x83 is DW_CFA_offset for
    // register 3.
    if ((byte & 0xC0) != 0) {
      opcode = byte & 0xC0;
      operand = byte & 0x3F;
    }
    switch (opcode) {
      // DW_CFA_advance_loc: operand times the code alignment; 0x44 with alignment 1 moves 4.
      case 0x40: location = static_cast<P>(location + operand * code_align); break;
      case 0x80: {
        CRASH_CFA_ULEB(off);
        // DW_CFA_offset: the operand is the register, the ULEB the factored offset from the CFA.
        CRASH_CFA_SET(operand, CRASH_DWARF_CFA_REG_RULE_OFFSET, aligned(off));
        break;
      }
      case 0xC0:
        if (!restore(operand)) return CRASH_E_NOMEM;
        break;
      case 0x00: break;
      // DW_CFA_set_loc sets an absolute location; the stream skips the bytes the pointer read
      // used.
      case 0x01: {
        if (cie_info->segment_size != 0) return CRASH_E_NOTSUP;
        P target = 0;
        std::uint64_t size = 0;
        const gnu_ehptr_reader<P> absolute(byteorder);
        const gnu_ehptr_reader<P>* reader = ptr_reader != nullptr ? ptr_reader : &absolute;
        if (const crash_error_t err = reader->read(mobj, ops.get_position(), 0, set_loc_encoding, &target, &size);
            err != CRASH_E_NONE) {
          return err;
        }
        if (!ops.skip(static_cast<std::int64_t>(size))) return CRASH_E_INVAL;
        location = target;
        break;
      }
      // DW_CFA_advance_loc1, 2 and 4: unsigned deltas of 1, 2 and 4 bytes, scaled by the code
      // alignment.
      case 0x02: { std::uint8_t d; if (!ops.read_intU(&d)) return CRASH_E_INVAL; location = static_cast<P>(location + d * code_align); break; }
      case 0x03: { std::uint16_t d; if (!ops.read_intU(&d)) return CRASH_E_INVAL; location = static_cast<P>(location + d * code_align); break; }
      case 0x04: { std::uint32_t d; if (!ops.read_intU(&d)) return CRASH_E_INVAL; location = static_cast<P>(location + d * code_align); break; }
      // DW_CFA_offset_extended: like 0x80 with the register as a ULEB.
      case 0x05: {
        CRASH_CFA_ULEB(raw);
        CRASH_CFA_ULEB(off);
        CRASH_CFA_REG(reg, raw);
        CRASH_CFA_SET(reg, CRASH_DWARF_CFA_REG_RULE_OFFSET, aligned(off));
        break;
      }
      // DW_CFA_restore_extended.
      case 0x06: {
        CRASH_CFA_ULEB(raw);
        CRASH_CFA_REG(reg, raw);
        if (!restore(reg)) return CRASH_E_NOMEM;
        break;
      }
      // DW_CFA_undefined leaves no rule, so apply_state leaves the register as the copy of the
      // current state holds it.
      case 0x07: {
        CRASH_CFA_ULEB(raw);
        CRASH_CFA_REG(reg, raw);
        remove_register(reg);
        break;
      }
      // DW_CFA_same_value.
      case 0x08: {
        CRASH_CFA_ULEB(raw);
        CRASH_CFA_REG(reg, raw);
        CRASH_CFA_SET(reg, CRASH_DWARF_CFA_REG_RULE_SAME_VALUE, 0);
        break;
      }
      // DW_CFA_register: the value stored is the other register's DWARF number.
      case 0x09: {
        CRASH_CFA_ULEB(raw);
        CRASH_CFA_ULEB(raw2);
        CRASH_CFA_REG(reg, raw);
        CRASH_CFA_REG(other, raw2);
        CRASH_CFA_SET(reg, CRASH_DWARF_CFA_REG_RULE_REGISTER, other);
        break;
      }
      // DW_CFA_remember_state and DW_CFA_restore_state.
      case 0x0a:
        if (!push_state()) return CRASH_E_NOMEM;
        break;
      case 0x0b:
        if (!pop_state()) return CRASH_E_INVAL;
        break;
      // DW_CFA_def_cfa: the offset is not factored.
      case 0x0c: {
        CRASH_CFA_ULEB(raw);
        CRASH_CFA_ULEB(off);
        CRASH_CFA_REG(reg, raw);
        set_cfa_register(reg, static_cast<P>(off));
        break;
      }
      // DW_CFA_def_cfa_register changes only the register and keeps the offset, so it needs a
      // register-based CFA.
      case 0x0d: {
        CRASH_CFA_ULEB(raw);
        CRASH_CFA_REG(reg, raw);
        cfa_rule_t& cfa = levels_[depth_].cfa;
        if (cfa.type != CRASH_DWARF_CFA_RULE_TYPE_REGISTER && cfa.type != CRASH_DWARF_CFA_RULE_TYPE_REGISTER_SIGNED) {
          return CRASH_E_INVAL;
        }
        cfa.reg = reg;
        break;
      }
      case 0x0e:
      case 0x13: {
        cfa_rule_t& cfa = levels_[depth_].cfa;
        if (cfa.type != CRASH_DWARF_CFA_RULE_TYPE_REGISTER && cfa.type != CRASH_DWARF_CFA_RULE_TYPE_REGISTER_SIGNED) {
          return CRASH_E_INVAL;
        }
        // DW_CFA_def_cfa_offset takes an unfactored unsigned offset; DW_CFA_def_cfa_offset_sf a
        // signed one times the data alignment.
        if (opcode == 0x0e) {
          CRASH_CFA_ULEB(off);
          set_cfa_register(cfa.reg, static_cast<P>(off));
        } else {
          CRASH_CFA_SLEB(off);
          set_cfa_register_signed(cfa.reg, static_cast<S>(aligned(off)));
        }
        break;
      }
      case 0x0f: {
        const std::uint64_t at = ops.get_position();
        CRASH_CFA_ULEB(size);
        // The block starts after its length; the stream then skips it.
        set_cfa_expression(ops.get_position(), size);
        (void)at;
        if (size > static_cast<std::uint64_t>(INT64_MAX) || !ops.skip(static_cast<std::int64_t>(size))) return CRASH_E_INVAL;
        break;
      }
      // DW_CFA_expression and DW_CFA_val_expression store the position of the block's length,
      // which evalRuleExpression rereads in the task.
      case 0x10:
      case 0x16: {
        CRASH_CFA_ULEB(raw);
        CRASH_CFA_REG(reg, raw);
        const std::uint64_t block = ops.get_position();
        CRASH_CFA_ULEB(size);
        CRASH_CFA_SET(reg, opcode == 0x10 ? CRASH_DWARF_CFA_REG_RULE_EXPRESSION : CRASH_DWARF_CFA_REG_RULE_VAL_EXPRESSION,
                      block);
        if (size > static_cast<std::uint64_t>(INT64_MAX) || !ops.skip(static_cast<std::int64_t>(size))) return CRASH_E_INVAL;
        break;
      }
      // DW_CFA_offset_extended_sf: signed factored offset.
      case 0x11: {
        CRASH_CFA_ULEB(raw);
        CRASH_CFA_SLEB(off);
        CRASH_CFA_REG(reg, raw);
        CRASH_CFA_SET(reg, CRASH_DWARF_CFA_REG_RULE_OFFSET, aligned(off));
        break;
      }
      // DW_CFA_def_cfa_sf.
      case 0x12: {
        CRASH_CFA_ULEB(raw);
        CRASH_CFA_SLEB(off);
        CRASH_CFA_REG(reg, raw);
        set_cfa_register_signed(reg, static_cast<S>(aligned(off)));
        break;
      }
      // DW_CFA_val_offset and, at 0x15, its signed form: the register's value is the address, not
      // read from it.
      case 0x14: {
        CRASH_CFA_ULEB(raw);
        CRASH_CFA_ULEB(off);
        CRASH_CFA_REG(reg, raw);
        CRASH_CFA_SET(reg, CRASH_DWARF_CFA_REG_RULE_VAL_OFFSET, aligned(off));
        break;
      }
      case 0x15: {
        CRASH_CFA_ULEB(raw);
        CRASH_CFA_SLEB(off);
        CRASH_CFA_REG(reg, raw);
        CRASH_CFA_SET(reg, CRASH_DWARF_CFA_REG_RULE_VAL_OFFSET, aligned(off));
        break;
      }
      // Any other opcode, vendor ones included, stops evaluation as unsupported.
      default:
        return CRASH_E_NOTSUP;
    }
    // Strictly greater: instructions at a location equal to pc still apply, so that row is
    // complete.
    if (pc != 0 && location > pc) return CRASH_E_NONE;
  }
#undef CRASH_CFA_ULEB
#undef CRASH_CFA_SLEB
#undef CRASH_CFA_REG
#undef CRASH_CFA_SET
  return CRASH_E_NONE;
}

namespace {

// Maps [address, address + length) of the task into a temporary memory object, evaluates it with
// `count` initial stack values, and frees it on both outcomes.
template <typename P, typename S>
crash_error_t evalAt(crash::os::task_t task, const crash_async_thread_state_t* state,
                     const crash_async_byteorder_t* bo, std::uint64_t address, std::uint64_t length,
                     const P* initial, std::size_t count, P* result) {
  crash_async_mobject_t m;
  if (const crash_error_t err = crash_async_mobject_init(&m, task, address, length, true); err != CRASH_E_NONE) {
    return err;
  }
  const crash_error_t err = crash_async_dwarf_expression_eval<P, S>(&m, task, state, bo, address, 0, length, initial,
                                                                    count, result);
  crash_async_mobject_free(&m);
  return err;
}

// A register-rule expression at the block's task address, at the thread's register width.
crash_error_t evalRuleExpression(crash::os::task_t task, const crash_async_thread_state_t* state,
                                 const crash_async_byteorder_t* bo, std::uint64_t block, std::uint64_t cfa,
                                 std::uint64_t* result) {
  std::uint64_t length = 0, size = 0;
  if (const crash_error_t err = crash_async_dwarf_read_task_uleb128(task, block, 0, &length, &size);
      err != CRASH_E_NONE) {
    return err;
  }
  if (crash_async_thread_state_get_greg_size(state) == 8) {
    return evalAt<std::uint64_t, std::int64_t>(task, state, bo, block + size, length, &cfa, 1, result);
  }
  std::uint32_t cfa32 = static_cast<std::uint32_t>(cfa), r32 = 0;
  const crash_error_t err = evalAt<std::uint32_t, std::int32_t>(task, state, bo, block + size, length, &cfa32, 1, &r32);
  *result = r32;
  return err;
}

}  // namespace

// Builds the caller's state: a copy of the current one without volatile registers, sp set to the
// CFA, then each rule of the current level applied, and the pc taken from the return address
// column. Example on x86-64 entry: CFA rsp+8 and a return address rule of offset -8 read the word
// at the old rsp.
template <typename P, typename S>
crash_error_t dwarf_cfa_state<P, S>::apply_state(crash::os::task_t task, const crash_async_dwarf_cie_info_t* cie_info,
                                                 const crash_async_thread_state_t* current,
                                                 const crash_async_byteorder_t* byteorder,
                                                 crash_async_thread_state_t* new_state,
                                                 crash_async_stack_cache_t* stack) {
  const std::uint64_t w = crash_async_thread_state_get_greg_size(current);
  crash_async_thread_state_copy(new_state, current);
  crash_async_thread_state_clear_volatile_regs(new_state);

  const cfa_rule_t cfa_rule = get_cfa_rule();
  P cfa = 0;
  switch (cfa_rule.type) {
    case CRASH_DWARF_CFA_RULE_TYPE_REGISTER:
    case CRASH_DWARF_CFA_RULE_TYPE_REGISTER_SIGNED: {
      crash_regnum_t reg;
      if (!crash_async_thread_state_map_dwarf_to_reg(current, cfa_rule.reg, &reg)) return CRASH_E_NOTSUP;
      if (!crash_async_thread_state_has_reg(current, reg)) return CRASH_E_NOTFOUND;
      // The sum is cut to P, so signed offsets wrap as shown at set_cfa_register_signed.
      cfa = static_cast<P>(crash_async_thread_state_get_reg(current, reg) + cfa_rule.offset);
      break;
    }
    case CRASH_DWARF_CFA_RULE_TYPE_EXPRESSION: {
      if (const crash_error_t err = evalAt<P, S>(task, current, byteorder, cfa_rule.expression_address,
                                                 cfa_rule.expression_length, nullptr, 0, &cfa);
          err != CRASH_E_NONE) {
        return err;
      }
      break;
    }
    default:
      return CRASH_E_INVAL;
  }
  // The caller's sp is the CFA.
  crash_async_thread_state_set_reg(new_state, CRASH_REG_SP, cfa);

  // The slots the offset rules name (for x86-64: the return address and the saved callee-saved
  // registers just below the CFA), read from the walk's stack copy when it holds them or can be
  // refilled to; without a copy, or where it can't hold them, each word is read on its own.
  if (stack != nullptr && stack->task == task) {
    std::uint64_t low = UINT64_MAX, high = 0;
    iterator slots(this);
    std::uint32_t slot_reg;
    crash_dwarf_cfa_reg_rule_t slot_rule;
    P slot_value;
    while (slots.next(&slot_reg, &slot_rule, &slot_value)) {
      if (slot_rule != CRASH_DWARF_CFA_REG_RULE_OFFSET) continue;
      // Example: CFA 0x7000 and offset -16 give slot 0x6FF0, end 0x6FF8 at w = 8.
      const std::uint64_t slot = static_cast<P>(cfa + slot_value);
      std::uint64_t end;
      // A slot whose end wraps past the top of the address space is left out of the span.
      if (__builtin_add_overflow(slot, w, &end)) continue;
      if (slot < low) low = slot;
      if (end > high) high = end;
    }
    crash_async_stack_cache_cover(stack, low, high);
  }

  // Set once a rule gives the caller's pc, through the return address column or a rule on the pc
  // register itself.
  bool pc_set = false;
  iterator it(this);
  std::uint32_t dwarf_reg;
  crash_dwarf_cfa_reg_rule_t rule;
  P value;
  while (it.next(&dwarf_reg, &rule, &value)) {
    crash_regnum_t reg;
    const bool mapped = crash_async_thread_state_map_dwarf_to_reg(current, dwarf_reg, &reg);
    const bool is_return_address = dwarf_reg == cie_info->return_address_register;
    // A column the thread state can't map is accepted only as the return address column; its value
    // then goes to the pc alone.
    if (!mapped && !is_return_address) return CRASH_E_INVAL;
    std::uint64_t result = 0;
    switch (rule) {
      case CRASH_DWARF_CFA_REG_RULE_OFFSET:
        if (const crash_error_t err =
                crash_async_stack_cache_read_word(stack, task, byteorder, static_cast<P>(cfa + value), w, &result);
            err != CRASH_E_NONE) {
          return err;
        }
        break;
      // DW_CFA_val_offset: the address itself is the value.
      case CRASH_DWARF_CFA_REG_RULE_VAL_OFFSET: result = static_cast<P>(cfa + value); break;
      case CRASH_DWARF_CFA_REG_RULE_REGISTER: {
        crash_regnum_t other;
        if (!crash_async_thread_state_map_dwarf_to_reg(current, value, &other)) return CRASH_E_INVAL;
        if (!crash_async_thread_state_has_reg(current, other)) return CRASH_E_NOTFOUND;
        result = crash_async_thread_state_get_reg(current, other);
        break;
      }
      // Copies the current value; an unmapped or unknown register can't be kept.
      case CRASH_DWARF_CFA_REG_RULE_SAME_VALUE:
        if (!mapped || !crash_async_thread_state_has_reg(current, reg)) return CRASH_E_NOTFOUND;
        result = crash_async_thread_state_get_reg(current, reg);
        break;
      case CRASH_DWARF_CFA_REG_RULE_EXPRESSION:
      case CRASH_DWARF_CFA_REG_RULE_VAL_EXPRESSION: {
        if (const crash_error_t err = evalRuleExpression(task, current, byteorder, value, cfa, &result);
            err != CRASH_E_NONE) {
          return err;
        }
        // An expression rule yields the address of the saved value, so one more word is read; a
        // val_expression result is the value itself.
        if (rule == CRASH_DWARF_CFA_REG_RULE_EXPRESSION) {
          if (const crash_error_t err = crash_async_stack_cache_read_word(stack, task, byteorder, result, w, &result);
              err != CRASH_E_NONE) {
            return err;
          }
        }
        break;
      }
    }
    if (mapped) crash_async_thread_state_set_reg(new_state, reg, result);
    if (is_return_address) {
      crash_async_thread_state_set_reg(new_state, CRASH_REG_IP, result);
      pc_set = true;
    } else if (mapped && reg == CRASH_REG_IP) {
      pc_set = true;
    }
  }
  // No rule gave a pc: the caller's pc is the current value of the return address register, as for
  // a link register the function never saved.
  if (!pc_set) {
    crash_regnum_t ra;
    if (!crash_async_thread_state_map_dwarf_to_reg(current, cie_info->return_address_register, &ra) ||
        !crash_async_thread_state_has_reg(current, ra)) {
      return CRASH_E_INVAL;
    }
    // Where the return address column is the pc itself (x86), no rule means the caller's pc is
    // undefined: this is the outermost frame (_start, a thread's clone). Keeping the pc would
    // repeat this frame for ever.
    if (ra == CRASH_REG_IP) return CRASH_E_NOTFOUND;
    crash_async_thread_state_set_reg(new_state, CRASH_REG_IP, crash_async_thread_state_get_reg(current, ra));
  }
  return CRASH_E_NONE;
}

// The member templates are defined only in this file, so these two widths are the ones other files
// can link against.
template class dwarf_cfa_state<std::uint32_t, std::int32_t>;
template class dwarf_cfa_state<std::uint64_t, std::int64_t>;

}  // namespace crash::async
