// Compact unwind decoding. Any context, crash path included.
#include "crash_reporter/async/compact_unwind.h"

namespace {

// The header is seven 32-bit words copied into reader->header. Word 0 must be 1, words 1 and 2
// locate the common encodings, and words 5 and 6 locate the first-level index.
constexpr std::size_t kHeaderBytes = 28;
// Of each 12-byte first-level entry, only the first two words are read: the function offset and
// the second-level page offset.
constexpr std::size_t kFirstLevelEntryBytes = 12;
// These are the page kinds stored in the first word of a second-level page.
constexpr std::uint32_t kRegularPage = 2;
constexpr std::uint32_t kCompressedPage = 3;
// Bits 24 to 27 of an encoding hold the mode, and modes above kMaxMode are refused.
constexpr std::uint32_t kModeMask = 0x0F000000;
constexpr std::uint32_t kMaxMode = 4;

// Compact register number (1 to 6) -> thread-state register number.
constexpr std::uint32_t kX86_64Registers[7] = {CRASH_ASYNC_CFE_NO_REGISTER, CRASH_X86_64_RBX, 13, 14, 15, 16,
                                               CRASH_X86_64_RBP};
// Index 0 means no register. Compact field 7 has no entry, and the decoders reject it before
// indexing.
constexpr std::uint32_t kX86Registers[7] = {CRASH_ASYNC_CFE_NO_REGISTER, 6, 5, 4, 8, 7, 1};

// The binary search of every table: the last entry whose key is not above `target`. Every
// entry was range-checked before, so `key(i)` cannot fail.
template <typename Key>
crash_error_t searchLast(std::uint32_t count, std::uint64_t target, Key key, std::uint32_t* found) {
  // The search returns the last entry whose key is not above the target. Example with keys {10,
  // 20, 30}: target 25 checks mid 1 (20 < 25) and key(2) is 30 > 25, so it returns 1. Target 5
  // narrows to mid 0 with 10 > 5 and returns NOTFOUND. An exact match returns at once.
  if (count == 0) return CRASH_E_NOTFOUND;
  std::uint32_t low = 0;
  std::uint32_t high = count - 1;
  for (;;) {
    const std::uint32_t mid = low + (high - low) / 2;
    const std::uint64_t value = key(mid);
    if (value < target) {
      // The mid == high test keeps key(mid + 1) from reading past the last entry.
      if (mid == high || key(mid + 1) > target) {
        *found = mid;
        return CRASH_E_NONE;
      }
      low = mid + 1;
    } else if (value > target) {
      // Stopping at mid == low keeps high from wrapping below zero when mid is 0.
      if (mid == low) return CRASH_E_NOTFOUND;
      high = mid - 1;
    } else {
      *found = mid;
      return CRASH_E_NONE;
    }
  }
}

}  // namespace

// Only the x86, x86_64 and arm64 types are accepted, and the tables are always read little-endian.
// The header is copied into the reader, so later lookups do not remap it.
crash_error_t crash_async_cfe_reader_init(crash_async_cfe_reader_t* reader, crash_async_mobject_t* mobj,
                                          std::int32_t cpu_type) {
  if (cpu_type != CRASH_CPU_TYPE_X86 && cpu_type != CRASH_CPU_TYPE_X86_64 && cpu_type != CRASH_CPU_TYPE_ARM64) {
    return CRASH_E_NOTSUP;
  }
  reader->mobj = mobj;
  reader->cpu_type = cpu_type;
  reader->byteorder = crash_async_byteorder_little_endian();
  // A null mapping means the section is too short to hold the header, which gives INVAL.
  const void* header = crash_async_mobject_remap_address(mobj, mobj->task_address, 0, kHeaderBytes);
  if (header == nullptr) return CRASH_E_INVAL;
  __builtin_memcpy(reader->header, header, kHeaderBytes);
  if (reader->header[0] != 1) return CRASH_E_NOTSUP;
  return CRASH_E_NONE;
}

// There is nothing to free: the reader keeps only a copied header and the mobj pointer it was
// given.
void crash_async_cfe_reader_free(crash_async_cfe_reader_t*) {}

// The lookup has two levels. The first-level index picks the page that covers pc, then a search of
// that page picks the entry. pc is compared directly with the offsets stored in the tables.
crash_error_t crash_async_cfe_reader_find_pc(crash_async_cfe_reader_t* reader, std::uint64_t pc,
                                             std::uint64_t* function_base, std::uint32_t* encoding) {
  const crash_async_mobject_t* m = reader->mobj;
  const std::uint64_t base = m->task_address;
  const std::uint32_t common_offset = reader->header[1];
  const std::uint32_t common_count = reader->header[2];
  const std::uint32_t index_offset = reader->header[5];
  const std::uint32_t index_count = reader->header[6];
  const auto* common = static_cast<const std::uint8_t*>(
      crash_async_mobject_remap_address(m, base, common_offset, static_cast<std::size_t>(common_count) * 4));
  // The common table may be missing only when it has no entries.
  if (common == nullptr && common_count != 0) return CRASH_E_INVAL;
  if (index_count == 0) return CRASH_E_NOTFOUND;
  // With one index entry there is only the end marker, so nothing can match.
  const std::uint32_t searched = index_count - 1;  // the last entry only ends the range
  if (searched == 0) return CRASH_E_NOTFOUND;
  const auto* index = static_cast<const std::uint8_t*>(
      crash_async_mobject_remap_address(m, base, index_offset, static_cast<std::size_t>(searched) * kFirstLevelEntryBytes));
  if (index == nullptr) return CRASH_E_INVAL;
  const auto word = [](const std::uint8_t* p) {
    std::uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
  };
  const auto half = [](const std::uint8_t* p) {
    std::uint16_t v;
    __builtin_memcpy(&v, p, 2);
    return v;
  };

  std::uint32_t first;
  // first becomes the last index entry whose function offset is not above pc.
  if (const crash_error_t err =
          searchLast(searched, pc, [&](std::uint32_t i) { return word(index + i * kFirstLevelEntryBytes); }, &first);
      err != CRASH_E_NONE) {
    return err;
  }
  const std::uint32_t first_function = word(index + first * kFirstLevelEntryBytes);
  const std::uint32_t page_offset = word(index + first * kFirstLevelEntryBytes + 4);
  // Only 4 bytes are mapped at first, because the page kind fixes the header size.
  const auto* page = static_cast<const std::uint8_t*>(crash_async_mobject_remap_address(m, base, page_offset, 4));
  if (page == nullptr) return CRASH_E_INVAL;
  const std::uint32_t kind = word(page);
  if (kind != kRegularPage && kind != kCompressedPage) return CRASH_E_INVAL;

  // Regular pages: (function offset, encoding) pairs after an 8-byte header. Compressed pages:
  // 32-bit entries (24-bit offset from the first-level function, 8-bit encoding index) after a
  // 12-byte header that also locates the page's own encodings.
  const bool regular = kind == kRegularPage;
  const std::size_t header_bytes = regular ? 8 : 12;
  const std::size_t entry_bytes = regular ? 8 : 4;
  const auto* head =
      static_cast<const std::uint8_t*>(crash_async_mobject_remap_address(m, base, page_offset, header_bytes));
  if (head == nullptr) return CRASH_E_INVAL;
  // Both the entry offset and the page's own encodings offset are relative to the page start.
  const std::uint16_t entry_offset = half(head + 4);
  const std::uint16_t entry_count = half(head + 6);
  const auto* entries = static_cast<const std::uint8_t*>(crash_async_mobject_remap_address(
      m, base, static_cast<std::int64_t>(page_offset) + entry_offset, static_cast<std::size_t>(entry_count) * entry_bytes));
  if (entries == nullptr) return CRASH_E_INVAL;
  // Example: compressed entry 0x05000120 with first_function 0x1000 starts at 0x120 + 0x1000 =
  // 0x1120 and uses encoding index 5.
  const auto start_of = [&](std::uint32_t i) -> std::uint64_t {
    const std::uint32_t w = word(entries + i * entry_bytes);
    return regular ? w : static_cast<std::uint64_t>(w & 0x00FFFFFF) + first_function;
  };
  std::uint32_t found;
  if (const crash_error_t err = searchLast(entry_count, pc, start_of, &found); err != CRASH_E_NONE) return err;
  *function_base = start_of(found);
  if (regular) {
    *encoding = word(entries + found * entry_bytes + 4);
    return CRASH_E_NONE;
  }
  const std::uint32_t encoding_index = word(entries + found * entry_bytes) >> 24;
  // Indices below common_count select from the common table, and higher ones select from the
  // page's own list. With common_count 3, index 5 becomes own entry 2, which must be below
  // encodings_count.
  if (encoding_index < common_count) {
    *encoding = word(common + encoding_index * 4);
    return CRASH_E_NONE;
  }
  const std::uint16_t encodings_offset = half(head + 8);
  const std::uint16_t encodings_count = half(head + 10);
  const std::uint32_t own = encoding_index - common_count;
  if (own >= encodings_count) return CRASH_E_INVAL;
  const auto* encodings = static_cast<const std::uint8_t*>(crash_async_mobject_remap_address(
      m, base, static_cast<std::int64_t>(page_offset) + encodings_offset, static_cast<std::size_t>(encodings_count) * 4));
  if (encodings == nullptr) return CRASH_E_INVAL;
  *encoding = word(encodings + own * 4);
  return CRASH_E_NONE;
}

// Each register from 1 to 6 is renumbered as its value minus one minus the number of earlier
// registers below it, which is its rank among the still unused numbers. The digits are then packed
// in mixed radix. Example {2, 4, 1}: digits 1, 2, 0 give 20*1 + 4*2 + 0 = 28. The sixth register's
// digit is always 0, so the default case packs five. Count 0 or above 6 returns 0.
std::uint32_t crash_async_cfe_register_encode(const std::uint32_t* registers, std::uint32_t count) {
  std::uint32_t renumbered[6] = {};
  if (count == 0 || count > 6) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t smaller = 0;
    for (std::uint32_t j = 0; j < i; ++j) {
      if (registers[j] < registers[i]) ++smaller;
    }
    renumbered[i] = registers[i] - 1 - smaller;
  }
  const std::uint32_t* r = renumbered;
  switch (count) {
    case 1: return r[0];
    case 2: return 5 * r[0] + r[1];
    case 3: return 20 * r[0] + 4 * r[1] + r[2];
    case 4: return 60 * r[0] + 12 * r[1] + 3 * r[2] + r[3];
    default: return 120 * r[0] + 24 * r[1] + 6 * r[2] + 2 * r[3] + r[4];
  }
}

// This reverses the encoding. 28 with count 3 splits into digits 1, 2, 0. Digit 1 picks the second
// unused number, 2. Digit 2 picks the third of {1,3,4,5,6}, which is 4. Digit 0 picks 1. A digit
// with no matching unused number leaves that slot as the caller set it.
crash_error_t crash_async_cfe_register_decode(std::uint32_t p, std::uint32_t count, std::uint32_t* registers) {
  if (count > 6) return CRASH_E_INVAL;
  if (count == 0) return CRASH_E_NONE;
  std::uint32_t digits[6] = {};
  switch (count) {
    case 1: digits[0] = p; break;
    case 2: digits[0] = p / 5; digits[1] = p % 5; break;
    case 3: digits[0] = p / 20; p %= 20; digits[1] = p / 4; digits[2] = p % 4; break;
    case 4: digits[0] = p / 60; p %= 60; digits[1] = p / 12; p %= 12; digits[2] = p / 3; digits[3] = p % 3; break;
    default:
      digits[0] = p / 120; p %= 120;
      digits[1] = p / 24; p %= 24;
      digits[2] = p / 6; p %= 6;
      digits[3] = p / 2;
      digits[4] = p % 2;
      digits[5] = 0;
      break;
  }
  bool taken[7] = {};
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t unused = 0;
    for (std::uint32_t r = 1; r <= 6; ++r) {
      if (taken[r]) continue;
      if (unused == digits[i]) {
        registers[i] = r;
        taken[r] = true;
        break;
      }
      ++unused;
    }
  }
  return CRASH_E_NONE;
}

// The entry is cleared first, so any field a branch does not set reads 0 and the return-address
// register defaults to none.
crash_error_t crash_async_cfe_entry_init(crash_async_cfe_entry_t* entry, std::int32_t cpu_type, std::uint32_t encoding) {
  *entry = {};
  entry->cpu_type = cpu_type;
  entry->return_address_register = CRASH_ASYNC_CFE_NO_REGISTER;
  const std::uint32_t mode = (encoding & kModeMask) >> 24;
  if (mode > kMaxMode) return CRASH_E_NOTSUP;

  // On arm64, mode 0 means no unwind info, mode 1 is refused and mode 3 points at DWARF. Modes 2
  // and 4 both read the register-pair flags.
  if (cpu_type == CRASH_CPU_TYPE_ARM64) {
    switch (mode) {
      case 0: entry->type = CRASH_ASYNC_CFE_TYPE_NONE; return CRASH_E_NONE;
      case 1: return CRASH_E_NOTSUP;
      case 3:
        entry->type = CRASH_ASYNC_CFE_TYPE_DWARF;
        entry->stack_offset = encoding & 0x00FFFFFF;
        return CRASH_E_NONE;
      default: break;
    }
    // Saved pairs, each only when its flag is set: bit 4 x28/x27 ... bit 0 x20/x19.
    for (int bit = 4; bit >= 0; --bit) {
      if ((encoding & (1U << bit)) == 0) continue;
      // Example: bit 4 adds x28 then x27. Pairs are listed from the highest flag down.
      const std::uint32_t high = CRASH_ARM64_X0 + 20 + 2 * static_cast<std::uint32_t>(bit);  // x20 + 2*bit
      entry->register_list[entry->register_count++] = high;
      entry->register_list[entry->register_count++] = high - 1;
    }
    if (mode == 2) {
      entry->type = CRASH_ASYNC_CFE_TYPE_FRAMELESS_IMMD;
      // Bits 12 to 23 count 16-byte units, so 3 means 48 bytes. The return address comes from LR.
      entry->stack_offset = static_cast<std::int64_t>(((encoding >> 12) & 0xFFF) * 16);
      entry->return_address_register = CRASH_ARM64_LR;
    } else {
      entry->type = CRASH_ASYNC_CFE_TYPE_FRAME_PTR;
      // Saved registers sit 8 bytes apart below fp, so four registers give -32.
      entry->stack_offset = -8 * static_cast<std::int64_t>(entry->register_count);
    }
    return CRASH_E_NONE;
  }

  if (cpu_type != CRASH_CPU_TYPE_X86 && cpu_type != CRASH_CPU_TYPE_X86_64) return CRASH_E_NOTSUP;
  // unit is the register width in bytes, which scales every size in the encoding.
  const std::int64_t unit = cpu_type == CRASH_CPU_TYPE_X86_64 ? 8 : 4;
  const std::uint32_t* table = cpu_type == CRASH_CPU_TYPE_X86_64 ? kX86_64Registers : kX86Registers;
  switch (mode) {
    case 0: entry->type = CRASH_ASYNC_CFE_TYPE_NONE; return CRASH_E_NONE;
    case 1: {
      entry->type = CRASH_ASYNC_CFE_TYPE_FRAME_PTR;
      // Bits 16 to 23 give the saved area's distance below fp in units, so 2 on x86_64 gives -16.
      // The low 15 bits hold 3-bit register fields, lowest first. The loop stops once the
      // remaining fields are all zero. Field 7 is invalid.
      entry->stack_offset = -static_cast<std::int64_t>((encoding >> 16) & 0xFF) * unit;
      std::uint32_t locations = encoding & 0x7FFF;
      while (locations != 0 && entry->register_count < CRASH_ASYNC_CFE_SAVED_REGISTER_MAX) {
        const std::uint32_t field = locations & 0x7;
        if (field == 7) return CRASH_E_INVAL;
        entry->register_list[entry->register_count++] = table[field];
        locations >>= 3;
      }
      return CRASH_E_NONE;
    }
    case 2:
    case 3: {
      entry->type = mode == 2 ? CRASH_ASYNC_CFE_TYPE_FRAMELESS_IMMD : CRASH_ASYNC_CFE_TYPE_FRAMELESS_INDIRECT;
      const std::uint32_t size = (encoding >> 16) & 0xFF;
      // In mode 2 the size is in units. In mode 3 it is a byte offset into the function where a
      // 32-bit stack size is read, and bits 13 to 15 add a number of units to it.
      entry->stack_offset = mode == 2 ? static_cast<std::int64_t>(size) * unit : size;
      if (mode == 3) entry->stack_adjust = static_cast<std::uint32_t>(((encoding >> 13) & 0x7) * unit);
      // Bits 10 to 12 give the register count, and the low 10 bits hold the permutation.
      const std::uint32_t count = (encoding >> 10) & 0x7;
      std::uint32_t registers[6] = {};
      if (const crash_error_t err = crash_async_cfe_register_decode(encoding & 0x3FF, count, registers);
          err != CRASH_E_NONE) {
        return err;
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        // An index above 6 would read past the 7-entry table.
        if (registers[i] > 6) return CRASH_E_INVAL;
        entry->register_list[i] = table[registers[i]];
      }
      entry->register_count = count;
      return CRASH_E_NONE;
    }
    default:
      // Mode 4 carries a 24-bit DWARF offset.
      entry->type = CRASH_ASYNC_CFE_TYPE_DWARF;
      entry->stack_offset = encoding & 0x00FFFFFF;
      return CRASH_E_NONE;
  }
}

std::uint32_t crash_async_cfe_entry_type(const crash_async_cfe_entry_t* entry) { return entry->type; }
std::int64_t crash_async_cfe_entry_stack_offset(const crash_async_cfe_entry_t* entry) { return entry->stack_offset; }
std::uint32_t crash_async_cfe_entry_stack_adjustment(const crash_async_cfe_entry_t* entry) { return entry->stack_adjust; }
std::uint32_t crash_async_cfe_entry_return_address_register(const crash_async_cfe_entry_t* entry) {
  return entry->return_address_register;
}
std::uint32_t crash_async_cfe_entry_register_count(const crash_async_cfe_entry_t* entry) { return entry->register_count; }
// Copies register_count entries, so out must have room for that many.
void crash_async_cfe_entry_register_list(const crash_async_cfe_entry_t* entry, std::uint32_t* out) {
  for (std::uint32_t i = 0; i < entry->register_count; ++i) out[i] = entry->register_list[i];
}
void crash_async_cfe_entry_free(crash_async_cfe_entry_t*) {}

namespace {

// Words are always read little-endian, and the width is the thread state's register size.
crash_error_t readWord(crash::os::task_t task, std::uint64_t address, std::uint64_t width, std::uint64_t* out) {
  return crash_async_task_read_word(task, crash_async_byteorder_little_endian(), address, width, out);
}

}  // namespace

// The new state starts as a copy with the volatile registers cleared, so only recovered registers
// hold values. In the frame-pointer case, the caller's fp is at [fp], the return address at [fp+w]
// and the caller's sp is fp+2w. Saved registers are read upward from fp plus the negative
// stack_offset. Example on x86_64 with fp 0x7000 and offset -16: sp becomes 0x7010, and the saved
// registers are at 0x6FF0 and 0x6FF8.
crash_error_t crash_async_cfe_entry_apply(crash::os::task_t task, std::uint64_t function_address,
                                          const crash_async_thread_state_t* current, const crash_async_cfe_entry_t* entry,
                                          crash_async_thread_state_t* new_state) {
  crash_async_thread_state_copy(new_state, current);
  crash_async_thread_state_clear_volatile_regs(new_state);
  const std::uint64_t w = crash_async_thread_state_get_greg_size(current);
  std::uint64_t saved = 0;

  switch (entry->type) {
    case CRASH_ASYNC_CFE_TYPE_FRAME_PTR: {
      if (!crash_async_thread_state_has_reg(current, CRASH_REG_FP)) return CRASH_E_NOTFOUND;
      const std::uint64_t fp = crash_async_thread_state_get_reg(current, CRASH_REG_FP);
      std::uint64_t sp;
      // Checking fp + 2w for overflow here also covers the fp + w read below.
      if (__builtin_add_overflow(fp, 2 * w, &sp)) return CRASH_E_INVAL;
      std::uint64_t caller_fp, caller_pc;
      if (const crash_error_t err = readWord(task, fp, w, &caller_fp); err != CRASH_E_NONE) return err;
      if (const crash_error_t err = readWord(task, fp + w, w, &caller_pc); err != CRASH_E_NONE) return err;
      crash_async_thread_state_set_reg(new_state, CRASH_REG_SP, sp);
      crash_async_thread_state_set_reg(new_state, CRASH_REG_FP, caller_fp);
      crash_async_thread_state_set_reg(new_state, CRASH_REG_IP, caller_pc);
      saved = fp + static_cast<std::uint64_t>(entry->stack_offset);
      break;
    }
    case CRASH_ASYNC_CFE_TYPE_FRAMELESS_IMMD:
    case CRASH_ASYNC_CFE_TYPE_FRAMELESS_INDIRECT: {
      if (!crash_async_thread_state_has_reg(current, CRASH_REG_SP)) return CRASH_E_NOTFOUND;
      std::uint64_t stack_size = static_cast<std::uint64_t>(entry->stack_offset);
      if (entry->type == CRASH_ASYNC_CFE_TYPE_FRAMELESS_INDIRECT) {
        std::uint32_t immediate;
        if (const crash_error_t err = crash_async_task_read_uint32(task, crash_async_byteorder_little_endian(),
                                                                   function_address, entry->stack_offset, &immediate);
            err != CRASH_E_NONE) {
          return err;
        }
        stack_size = static_cast<std::uint64_t>(immediate) + entry->stack_adjust;
      }
      // The caller's sp is the current sp plus the stack size. The return address comes from the
      // named register or from the word just below the new sp, with the saved registers below
      // that. Example: sp 0x1000, size 0x30, w 8, two registers and no return-address register: pc
      // is at 0x1028 and the saved registers start at 0x1018.
      const std::uint64_t sp = crash_async_thread_state_get_reg(current, CRASH_REG_SP) + stack_size;
      crash_async_thread_state_set_reg(new_state, CRASH_REG_SP, sp);
      if (entry->return_address_register != CRASH_ASYNC_CFE_NO_REGISTER) {
        if (!crash_async_thread_state_has_reg(current, entry->return_address_register)) return CRASH_E_NOTFOUND;
        crash_async_thread_state_set_reg(new_state, CRASH_REG_IP,
                                         crash_async_thread_state_get_reg(current, entry->return_address_register));
        saved = sp - w * entry->register_count;
      } else {
        std::uint64_t pc;
        if (const crash_error_t err = readWord(task, sp - w, w, &pc); err != CRASH_E_NONE) return err;
        crash_async_thread_state_set_reg(new_state, CRASH_REG_IP, pc);
        saved = sp - w - w * entry->register_count;
      }
      break;
    }
    default:
      // Only the frame-pointer and frameless entry types can be applied here.
      return CRASH_E_NOTSUP;
  }

  // A NO_REGISTER slot is skipped but still advances saved by w, so later registers keep their
  // stack positions.
  for (std::uint32_t i = 0; i < entry->register_count; ++i, saved += w) {
    if (entry->register_list[i] == CRASH_ASYNC_CFE_NO_REGISTER) continue;
    std::uint64_t value;
    if (const crash_error_t err = readWord(task, saved, w, &value); err != CRASH_E_NONE) return err;
    crash_async_thread_state_set_reg(new_state, entry->register_list[i], value);
  }
  return CRASH_E_NONE;
}
