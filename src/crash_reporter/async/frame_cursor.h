#pragma once
// The frame cursor: walks one thread's call stack from the innermost frame outwards, trying the
// compact unwind reader, the DWARF CFI reader and the frame-pointer chain in that order at every
// step. Any context, crash path included: the cursor lives on the caller's stack, allocates
// nothing and locks nothing; the image list is read under its atomic reader count only.
#include <cstddef>
#include <cstdint>

#include "crash_reporter/async/async.h"
#include "crash_reporter/async/image_list.h"
#include "crash_reporter/async/thread_state.h"
#include "crash_reporter/os/os.h"

using crash_frame_error_t = int;
enum : crash_frame_error_t {
  CRASH_FRAME_E_NONE = 0,
  CRASH_FRAME_E_UNKNOWN = 1,
  CRASH_FRAME_E_NOFRAME = 2,
  CRASH_FRAME_E_BADFRAME = 3,
  CRASH_FRAME_E_NOTSUP = 4,
  CRASH_FRAME_E_INVAL = 5,
  CRASH_FRAME_E_INTERNAL = 6,
  CRASH_FRAME_E_BADREG = 7,
};

struct crash_frame_cursor_t {
  crash::os::task_t task;  // one send-right reference held
  crash_async_image_list_t* image_list;  // not owned
  std::uint32_t depth;
  crash_async_thread_state_t prev_frame;
  crash_async_thread_state_t frame;
  // The stack bytes the last steps copied, reused by the next steps (about 4 KiB).
  crash_async_stack_cache_t stack;
};

// Reads the caller of `current` into `next`. `previous` is null for the innermost frame. `stack` is
// the cursor's stack copy, for the reader to take stack words from (see crash_async_stack_cache_t).
using crash_frame_cursor_frame_reader_t = crash_frame_error_t (*)(crash::os::task_t task,
                                                                  crash_async_image_list_t* image_list,
                                                                  const crash_async_thread_state_t* current,
                                                                  const crash_async_thread_state_t* previous,
                                                                  crash_async_thread_state_t* next,
                                                                  crash_async_stack_cache_t* stack);

const char* crash_frame_strerror(crash_frame_error_t error);

crash_frame_error_t crash_frame_cursor_init(crash_frame_cursor_t* cursor, crash::os::task_t task,
                                            const crash_async_thread_state_t* thread_state,
                                            crash_async_image_list_t* image_list);
crash_frame_error_t crash_frame_cursor_thread_init(crash_frame_cursor_t* cursor, crash::os::task_t task,
                                                   crash::os::thread_t thread,
                                                   crash_async_image_list_t* image_list);
crash_frame_error_t crash_frame_cursor_next(crash_frame_cursor_t* cursor);
crash_frame_error_t crash_frame_cursor_next_with_readers(crash_frame_cursor_t* cursor,
                                                         const crash_frame_cursor_frame_reader_t* readers,
                                                         std::size_t count);
crash_frame_error_t crash_frame_cursor_get_reg(const crash_frame_cursor_t* cursor, crash_regnum_t reg,
                                               std::uint64_t* value);
const char* crash_frame_cursor_get_regname(const crash_frame_cursor_t* cursor, crash_regnum_t reg);
std::size_t crash_frame_cursor_get_regcount(const crash_frame_cursor_t* cursor);
// True when the current frame's pc is a return address (every frame after the first, except one
// reached through a signal frame): symbols for it are looked up at pc - 1. The pc itself is
// reported unchanged.
bool crash_frame_cursor_pc_is_return_address(const crash_frame_cursor_t* cursor);
void crash_frame_cursor_free(crash_frame_cursor_t* cursor);

crash_frame_error_t crash_frame_cursor_read_compact_unwind(crash::os::task_t task,
                                                           crash_async_image_list_t* image_list,
                                                           const crash_async_thread_state_t* current,
                                                           const crash_async_thread_state_t* previous,
                                                           crash_async_thread_state_t* next, crash_async_stack_cache_t* stack);
crash_frame_error_t crash_frame_cursor_read_dwarf_unwind(crash::os::task_t task,
                                                         crash_async_image_list_t* image_list,
                                                         const crash_async_thread_state_t* current,
                                                         const crash_async_thread_state_t* previous,
                                                         crash_async_thread_state_t* next, crash_async_stack_cache_t* stack);
// The DWARF reader without the ".eh_frame_hdr" search table: every FDE lookup scans the section.
crash_frame_error_t crash_frame_cursor_read_dwarf_unwind_linear(crash::os::task_t task,
                                                                crash_async_image_list_t* image_list,
                                                                const crash_async_thread_state_t* current,
                                                                const crash_async_thread_state_t* previous,
                                                                crash_async_thread_state_t* next, crash_async_stack_cache_t* stack);
crash_frame_error_t crash_frame_cursor_read_frame_ptr(crash::os::task_t task,
                                                      crash_async_image_list_t* image_list,
                                                      const crash_async_thread_state_t* current,
                                                      const crash_async_thread_state_t* previous,
                                                      crash_async_thread_state_t* next, crash_async_stack_cache_t* stack);
