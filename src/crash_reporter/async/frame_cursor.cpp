/*
 * Walks one thread's call stack one frame at a time. The cursor holds the current frame, the frame
 * before it and a stack cache that the readers share. The first step reports the captured state
 * unchanged. Each later step calls the readers in order until one writes the caller's state, which
 * then becomes current. The default order is compact unwind, DWARF CFI with its search table, then
 * the frame-pointer chain. Readers look up images while the image list is marked as being read.
 * Init must come first and free last, because init adds a task port reference that free drops.
 */
#include "crash_reporter/async/frame_cursor.h"

#include "crash_reporter/async/compact_unwind.h"
#include "crash_reporter/async/dwarf_cfa_state.h"
#include "crash_reporter/async/dwarf_frame_reader.h"

namespace os = crash::os;

// Every enumerator has fixed text; any other value, such as 8, gets "Unhandled error code".
const char* crash_frame_strerror(crash_frame_error_t error) {
  switch (error) {
    case CRASH_FRAME_E_NONE:
      return "No error";
    case CRASH_FRAME_E_UNKNOWN:
      return "Unknown error";
    case CRASH_FRAME_E_NOFRAME:
      return "No frames are available";
    case CRASH_FRAME_E_BADFRAME:
      return "Corrupted frame";
    case CRASH_FRAME_E_NOTSUP:
      return "Operation not supported";
    case CRASH_FRAME_E_INVAL:
      return "Invalid argument";
    case CRASH_FRAME_E_INTERNAL:
      return "Internal error";
    case CRASH_FRAME_E_BADREG:
      return "Invalid register";
    default: return "Unhandled error code";
  }
}

// Both frame and prev_frame start as the captured state, and depth 0 makes the first next report
// that state as it is. Init always returns NONE and takes one send-right reference on the task for
// free to drop.
crash_frame_error_t crash_frame_cursor_init(crash_frame_cursor_t* cursor, os::task_t task,
                                            const crash_async_thread_state_t* thread_state,
                                            crash_async_image_list_t* image_list) {
  cursor->task = task;
  cursor->image_list = image_list;
  cursor->depth = 0;
  os::mach_port_mod_refs(os::mach_task_self(), task, os::MACH_PORT_RIGHT_SEND, 1);
  crash_async_thread_state_copy(&cursor->frame, thread_state);
  crash_async_thread_state_copy(&cursor->prev_frame, thread_state);
  crash_async_stack_cache_init(&cursor->stack, task);
  return CRASH_FRAME_E_NONE;
}

// The cursor is written only when the register capture succeeds; a capture failure is returned as
// its own code.
crash_frame_error_t crash_frame_cursor_thread_init(crash_frame_cursor_t* cursor, os::task_t task,
                                                   os::thread_t thread,
                                                   crash_async_image_list_t* image_list) {
  crash_async_thread_state_t state;
  if (const crash_error_t err = crash_async_thread_state_mach_thread_init(&state, thread); err != CRASH_E_NONE) {
    return err;
  }
  return crash_frame_cursor_init(cursor, task, &state, image_list);
}

crash_frame_error_t crash_frame_cursor_next_with_readers(crash_frame_cursor_t* cursor,
                                                         const crash_frame_cursor_frame_reader_t* readers,
                                                         std::size_t count) {
  // The first step runs no reader, so it succeeds even with count 0 or a null reader list.
  if (cursor->depth == 0) {
    cursor->depth = 1;
    return CRASH_FRAME_E_NONE;
  }
  if (count == 0) return CRASH_FRAME_E_INVAL;
  // At depth 1 the current frame is the innermost one and has no younger frame; with a null
  // previous, the frame-pointer reader skips its direction check.
  const crash_async_thread_state_t* previous = cursor->depth == 1 ? nullptr : &cursor->prev_frame;
  crash_async_thread_state_t next;
  crash_frame_error_t err = CRASH_FRAME_E_UNKNOWN;
  // The first reader that succeeds wins. If every reader fails, err holds the last reader's code;
  // for example, readers returning BADFRAME then INTERNAL give INTERNAL.
  for (std::size_t i = 0; i < count; ++i) {
    err = readers[i](cursor->task, cursor->image_list, &cursor->frame, previous, &next, &cursor->stack);
    if (err == CRASH_FRAME_E_NONE) break;
  }
  if (err != CRASH_FRAME_E_NONE) return err;
  // A caller with no pc, or with a pc inside the first page, ends the walk. With 4096-byte pages,
  // 4096 stops the walk and 4097 is accepted.
  if (!crash_async_thread_state_has_reg(&next, CRASH_REG_IP)) return CRASH_FRAME_E_NOFRAME;
  if (crash_async_thread_state_get_reg(&next, CRASH_REG_IP) <= os::vm_page_size())
    return CRASH_FRAME_E_NOFRAME;
  // The cursor changes only here, so a failed step leaves depth, frame and prev_frame as they
  // were.
  crash_async_thread_state_copy(&cursor->prev_frame, &cursor->frame);
  crash_async_thread_state_copy(&cursor->frame, &next);
  cursor->depth += 1;
  return CRASH_FRAME_E_NONE;
}

crash_frame_error_t crash_frame_cursor_next(crash_frame_cursor_t* cursor) {
  static constexpr crash_frame_cursor_frame_reader_t kReaders[] = {crash_frame_cursor_read_compact_unwind,
                                                                   crash_frame_cursor_read_dwarf_unwind,
                                                                   crash_frame_cursor_read_frame_ptr};
  return crash_frame_cursor_next_with_readers(cursor, kReaders, sizeof(kReaders) / sizeof(kReaders[0]));
}

// Registers that the last reader did not restore answer NOTSUP; the frame-pointer reader, for
// example, restores only FP and IP.
crash_frame_error_t crash_frame_cursor_get_reg(const crash_frame_cursor_t* cursor, crash_regnum_t reg,
                                               std::uint64_t* value) {
  if (!crash_async_thread_state_has_reg(&cursor->frame, reg)) return CRASH_FRAME_E_NOTSUP;
  *value = crash_async_thread_state_get_reg(&cursor->frame, reg);
  return CRASH_FRAME_E_NONE;
}

const char* crash_frame_cursor_get_regname(const crash_frame_cursor_t* cursor, crash_regnum_t reg) {
  return crash_async_thread_state_get_reg_name(&cursor->frame, reg);
}

std::size_t crash_frame_cursor_get_regcount(const crash_frame_cursor_t* cursor) {
  return crash_async_thread_state_get_reg_count(&cursor->frame);
}

// The reader that produced the frame sets this flag; the captured first frame keeps whatever flags
// its thread state had.
bool crash_frame_cursor_pc_is_return_address(const crash_frame_cursor_t* cursor) {
  return (cursor->frame.frame_flags & CRASH_ASYNC_FRAME_PC_IS_RETURN_ADDRESS) != 0;
}

// This drops the reference init added; a task of MACH_PORT_NULL is skipped.
void crash_frame_cursor_free(crash_frame_cursor_t* cursor) {
  if (cursor->task != os::MACH_PORT_NULL) {
    os::mach_port_mod_refs(os::mach_task_self(), cursor->task, os::MACH_PORT_RIGHT_SEND, -1);
  }
}

namespace {

// The address unwind data is looked up at: a return address may lie one past the end of the
// calling function (a call to a noreturn function as its last instruction), so use the call.
std::uint64_t lookupPc(const crash_async_thread_state_t* frame) {
  const std::uint64_t pc = crash_async_thread_state_get_reg(frame, CRASH_REG_IP);
  // For example, a return address of 0x1000 is looked up at 0xfff, while an interrupted pc of
  // 0x1000 is looked up as is.
  return (frame->frame_flags & CRASH_ASYNC_FRAME_PC_IS_RETURN_ADDRESS) != 0 ? pc - 1 : pc;
}

// Raises the image list's reader count for the lifetime of the guard.
class ReadingGuard {
 public:
  // The destructor clears the mark on every return path of a reader, early returns included.
  // Copying is deleted so that each mark is cleared only once.
  explicit ReadingGuard(crash_async_image_list_t* list) : list_(list) { crash_async_image_list_set_reading(list_, true); }
  ~ReadingGuard() { crash_async_image_list_set_reading(list_, false); }
  ReadingGuard(const ReadingGuard&) = delete;
  ReadingGuard& operator=(const ReadingGuard&) = delete;

 private:
  crash_async_image_list_t* list_;
};

// P is the target's pointer width and S its signed counterpart. The step finds the FDE covering pc
// and evaluates the CIE's initial instructions, then the FDE's instructions, against pc and the
// FDE's start. It then applies the resulting rules to current to fill next. A reader setup failure
// gives INVAL, a missing FDE or failed evaluation gives NOTSUP, and a failed apply gives NOFRAME.
template <typename P, typename S>
crash_frame_error_t dwarfStep(os::task_t task, crash_async_image_t* image, crash_async_mobject_t* section,
                              const crash_async_mobject_t* table, bool debug_frame, std::uint64_t pc,
                              const crash_async_thread_state_t* current, crash_async_thread_state_t* next,
                              crash_async_stack_cache_t* stack) {
  const crash_async_byteorder_t* bo = crash_async_image_byteorder(image);
  crash::async::dwarf_frame_reader reader;
  // The width flag tells the reader whether pointers are 8 bytes; debug_frame selects the
  // __debug_frame layout instead of __eh_frame.
  if (reader.init(section, bo, sizeof(P) == 8, debug_frame) != CRASH_E_NONE) return CRASH_FRAME_E_INVAL;
  crash_async_dwarf_fde_info_t fde;
  crash_async_dwarf_cie_info_t cie;
  // The search table names the FDE in a few reads; without one, or when it does not check out,
  // the section is scanned from its start. The search parses the FDE's CIE and hands it over.
  if (reader.find_fde_with_table(table, pc, &fde, &cie) != CRASH_E_NONE) return CRASH_FRAME_E_NOTSUP;
  const crash::async::gnu_ehptr_reader<P> ptr(bo);
  const std::uint64_t base = section->task_address;
  crash_frame_error_t result = CRASH_FRAME_E_NONE;
  crash::async::dwarf_cfa_state<P, S> state;
  // The CIE must run first because it sets the default rules that the FDE's instructions then
  // change. The || stops at the first failure.
  if (state.eval_program(section, static_cast<P>(pc), static_cast<P>(fde.pc_start), &cie, &ptr, bo, base,
                         static_cast<std::int64_t>(cie.initial_instructions_offset),
                         cie.initial_instructions_length) != CRASH_E_NONE ||
      state.eval_program(section, static_cast<P>(pc), static_cast<P>(fde.pc_start), &cie, &ptr, bo, base,
                         static_cast<std::int64_t>(fde.instructions_offset), fde.instructions_length) != CRASH_E_NONE) {
    result = CRASH_FRAME_E_NOTSUP;
  } else if (state.apply_state(task, &cie, current, bo, next, stack) != CRASH_E_NONE) {
    result = CRASH_FRAME_E_NOFRAME;
  } else {
    // Through a signal frame the caller's pc is the interrupted instruction itself.
    next->frame_flags = cie.eh_augmentation.signal_frame ? 0 : CRASH_ASYNC_FRAME_PC_IS_RETURN_ADDRESS;
  }
  // CIE and FDE are freed on every path once the search has filled them.
  crash_async_dwarf_cie_info_free(&cie);
  crash_async_dwarf_fde_info_free(&fde);
  return result;
}

}  // namespace

// Maps the image's __unwind_info and looks up the entry for pc relative to the image header. It
// decodes the encoding and applies it to current, turning the function's header-relative start
// into an address first.
crash_frame_error_t crash_frame_cursor_read_compact_unwind(os::task_t task,
                                                           crash_async_image_list_t* image_list,
                                                           const crash_async_thread_state_t* current,
                                                           const crash_async_thread_state_t* /*previous*/,
                                                           crash_async_thread_state_t* next,
                                                           crash_async_stack_cache_t* /*stack*/) {
  if (!crash_async_thread_state_has_reg(current, CRASH_REG_IP)) return CRASH_FRAME_E_BADFRAME;
  // A zero pc has no unwind entry, so this reader gives way.
  if (crash_async_thread_state_get_reg(current, CRASH_REG_IP) == 0) return CRASH_FRAME_E_NOTSUP;
  const std::uint64_t pc = lookupPc(current);
  ReadingGuard reading(image_list);
  crash_async_image_t* image = crash_async_image_containing_address(image_list, pc);
  if (image == nullptr) return CRASH_FRAME_E_NOTSUP;
  crash_async_mobject_t section;
  if (crash_async_image_map_section(image, "__TEXT", "__unwind_info", &section) != CRASH_E_NONE)
    return CRASH_FRAME_E_NOTSUP;
  const std::int32_t cpu_type = crash_async_image_cpu_type(image);
  const std::uint64_t header = crash_async_image_header_address(image);
  crash_frame_error_t result = CRASH_FRAME_E_NONE;
  crash_async_cfe_reader_t reader;
  std::uint64_t function_base = 0;
  std::uint32_t encoding = 0;
  if (crash_async_cfe_reader_init(&reader, &section, cpu_type) != CRASH_E_NONE) {
    result = CRASH_FRAME_E_INVAL;
  } else {
    // The lookup is header-relative; for example, header 0x100000000 and pc 0x100003f20 look up
    // 0x3f20. The function_base that comes back is also relative and is rebased at the
    // apply_offset step below.
    const crash_error_t found = crash_async_cfe_reader_find_pc(&reader, pc - header, &function_base, &encoding);
    // The reader is freed right after the lookup; only function_base and encoding are used
    // afterwards.
    crash_async_cfe_reader_free(&reader);
    crash_async_cfe_entry_t entry;
    std::uint64_t function_address = 0;
    if (found != CRASH_E_NONE) {
      result = CRASH_FRAME_E_NOTSUP;
    } else if (crash_async_cfe_entry_init(&entry, cpu_type, encoding) != CRASH_E_NONE) {
      result = CRASH_FRAME_E_NOTSUP;
    } else {
      // An encoding of type NONE carries no unwind rule for this function, so the cursor moves on
      // to the next reader.
      if (crash_async_cfe_entry_type(&entry) == CRASH_ASYNC_CFE_TYPE_NONE) {
        result = CRASH_FRAME_E_NOFRAME;
      } else if (!crash_async_address_apply_offset(header, static_cast<std::int64_t>(function_base), &function_address)) {
        result = CRASH_FRAME_E_INVAL;
      } else if (crash_async_cfe_entry_apply(task, function_address, current, &entry, next) != CRASH_E_NONE) {
        result = CRASH_FRAME_E_NOFRAME;
      } else {
        // Compact unwind never marks a signal frame, so the caller's pc is always a return
        // address.
        next->frame_flags = CRASH_ASYNC_FRAME_PC_IS_RETURN_ADDRESS;
      }
      crash_async_cfe_entry_free(&entry);
    }
  }
  // The mapped section is released on every path after a successful map.
  crash_async_mobject_free(&section);
  return result;
}

namespace {

// Prefers __eh_frame and falls back to __debug_frame; the __eh_frame_hdr table is used only with
// __eh_frame and only when use_table is set. The image's width picks the 32- or 64-bit
// instantiation of dwarfStep.
crash_frame_error_t readDwarf(os::task_t task, crash_async_image_list_t* image_list,
                              const crash_async_thread_state_t* current, crash_async_thread_state_t* next,
                              crash_async_stack_cache_t* stack, bool use_table) {
  if (!crash_async_thread_state_has_reg(current, CRASH_REG_IP)) return CRASH_FRAME_E_BADFRAME;
  if (crash_async_thread_state_get_reg(current, CRASH_REG_IP) == 0) return CRASH_FRAME_E_NOTSUP;
  std::uint64_t pc = lookupPc(current);
  ReadingGuard reading(image_list);
  crash_async_image_t* image = crash_async_image_containing_address(image_list, pc);
  if (image == nullptr) return CRASH_FRAME_E_NOTSUP;
  const bool m64 = crash_async_image_is_64(image);
  // In a 32-bit image only the low word is a valid address; for example, 0x100001000 becomes
  // 0x1000.
  if (!m64) pc &= 0xFFFFFFFFu;
  crash_async_mobject_t section;
  bool debug_frame = false;
  // If neither section maps, the image has no CFI and the step gives NOFRAME.
  if (crash_async_image_map_section(image, "__TEXT", "__eh_frame", &section) != CRASH_E_NONE) {
    if (crash_async_image_map_section(image, "__DWARF", "__debug_frame", &section) != CRASH_E_NONE) {
      return CRASH_FRAME_E_NOFRAME;
    }
    debug_frame = true;
  }
  crash_async_mobject_t table_section;
  // Without a mapped table, table stays null and dwarfStep scans the section from its start.
  const bool has_table = use_table && !debug_frame &&
                         crash_async_image_map_section(image, "__TEXT", "__eh_frame_hdr", &table_section) == CRASH_E_NONE;
  const crash_async_mobject_t* table = has_table ? &table_section : nullptr;
  const crash_frame_error_t result =
      m64 ? dwarfStep<std::uint64_t, std::int64_t>(task, image, &section, table, debug_frame, pc, current, next, stack)
          : dwarfStep<std::uint32_t, std::int32_t>(task, image, &section, table, debug_frame, pc, current, next, stack);
  // The table is released only when it was mapped.
  if (has_table) crash_async_mobject_free(&table_section);
  crash_async_mobject_free(&section);
  return result;
}

}  // namespace

// Differs from the linear reader only in passing use_table; both must give the same frames.
crash_frame_error_t crash_frame_cursor_read_dwarf_unwind(os::task_t task, crash_async_image_list_t* image_list,
                                                         const crash_async_thread_state_t* current,
                                                         const crash_async_thread_state_t* /*previous*/,
                                                         crash_async_thread_state_t* next, crash_async_stack_cache_t* stack) {
  return readDwarf(task, image_list, current, next, stack, true);
}

crash_frame_error_t crash_frame_cursor_read_dwarf_unwind_linear(os::task_t task, crash_async_image_list_t* image_list,
                                                                const crash_async_thread_state_t* current,
                                                                const crash_async_thread_state_t* /*previous*/,
                                                                crash_async_thread_state_t* next,
                                                                crash_async_stack_cache_t* stack) {
  return readDwarf(task, image_list, current, next, stack, false);
}

// Treats fp as the address of a record holding the saved fp, then the return address. next keeps
// no other register, so every later reader sees only FP and IP from this frame.
crash_frame_error_t crash_frame_cursor_read_frame_ptr(os::task_t task,
                                                      crash_async_image_list_t* /*image_list*/,
                                                      const crash_async_thread_state_t* current,
                                                      const crash_async_thread_state_t* previous,
                                                      crash_async_thread_state_t* next,
                                                      crash_async_stack_cache_t* stack) {
  if (!crash_async_thread_state_has_reg(current, CRASH_REG_FP)) return CRASH_FRAME_E_BADFRAME;
  const std::uint64_t fp = crash_async_thread_state_get_reg(current, CRASH_REG_FP);
  // A zero fp marks the end of the chain.
  if (fp == 0) return CRASH_FRAME_E_NOFRAME;
  // Callers' records lie further from the stack's growth direction than their callees' records. On
  // a downward stack, an fp below the previous frame's fp means the chain is corrupt.
  if (previous != nullptr && crash_async_thread_state_has_reg(previous, CRASH_REG_FP)) {
    const std::uint64_t previous_fp = crash_async_thread_state_get_reg(previous, CRASH_REG_FP);
    const std::uint32_t direction = crash_async_thread_state_get_stack_direction(current);
    if (direction == CRASH_ASYNC_STACK_DIRECTION_DOWN && fp < previous_fp) return CRASH_FRAME_E_BADFRAME;
    if (direction == CRASH_ASYNC_STACK_DIRECTION_UP && fp > previous_fp) return CRASH_FRAME_E_BADFRAME;
  }
  std::uint64_t saved_fp = 0, saved_pc = 0;
  // With 8-byte registers the record is two 64-bit words. Otherwise it is read as one 64-bit word
  // split into halves: for example, 0x00401000bff00010 gives saved fp 0xbff00010 and pc
  // 0x00401000.
  if (crash_async_thread_state_get_greg_size(current) == 8) {
    std::uint64_t record[2];
    // Asks the cache to hold the record's bytes before the read; without a cache there is nothing
    // to cover.
    if (stack != nullptr) crash_async_stack_cache_cover(stack, fp, fp + sizeof(record));
    if (crash_async_stack_cache_memcpy(stack, task, fp, record, sizeof(record)) != CRASH_E_NONE)
      return CRASH_FRAME_E_BADFRAME;
    saved_fp = record[0];
    saved_pc = record[1];
  } else {
    std::uint64_t record = 0;
    if (stack != nullptr) crash_async_stack_cache_cover(stack, fp, fp + sizeof(record));
    if (crash_async_stack_cache_memcpy(stack, task, fp, &record, sizeof(record)) != CRASH_E_NONE)
      return CRASH_FRAME_E_BADFRAME;
    saved_fp = record & 0xFFFFFFFFu;
    saved_pc = record >> 32;
  }
  // next starts from current and then loses every register value, so SP and the general registers
  // answer NOTSUP for the caller.
  crash_async_thread_state_copy(next, current);
  crash_async_thread_state_clear_all_regs(next);
  crash_async_thread_state_set_reg(next, CRASH_REG_FP, saved_fp);
  crash_async_thread_state_set_reg(next, CRASH_REG_IP, saved_pc);
  next->frame_flags = CRASH_ASYNC_FRAME_PC_IS_RETURN_ADDRESS;
  return CRASH_FRAME_E_NONE;
}
