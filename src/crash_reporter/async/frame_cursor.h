#pragma once
// The frame cursor: walks one thread's call stack from the innermost frame outwards, trying the
// compact unwind reader, the DWARF CFI reader and the frame-pointer chain in that order at every
// step. Any context, crash path included: the cursor lives on the caller's stack, allocates
// nothing and locks nothing; the image list is read under its atomic reader count only.
#include <cstddef>
#include <cstdint>

#include "crash_reporter/async/image_list.h"
#include "crash_reporter/async/thread_state.h"
#include "crash_reporter/os/os.h"

using plframe_error_t = int;
enum : plframe_error_t {
  PLFRAME_E_NONE = 0,
  PLFRAME_E_UNKNOWN = 1,
  PLFRAME_E_NOFRAME = 2,
  PLFRAME_E_BADFRAME = 3,
  PLFRAME_E_NOTSUP = 4,
  PLFRAME_E_INVAL = 5,
  PLFRAME_E_INTERNAL = 6,
  PLFRAME_E_BADREG = 7,
};

struct plframe_cursor_t {
  crash::os::task_t task;  // one send-right reference held
  crash_async_image_list_t* image_list;  // not owned
  std::uint32_t depth;
  crash_async_thread_state_t prev_frame;
  crash_async_thread_state_t frame;
};

// Reads the caller of `current` into `next`. `previous` is null for the innermost frame.
using plframe_cursor_frame_reader_t = plframe_error_t (*)(crash::os::task_t task, crash_async_image_list_t* image_list,
                                                          const crash_async_thread_state_t* current,
                                                          const crash_async_thread_state_t* previous,
                                                          crash_async_thread_state_t* next);

const char* plframe_strerror(plframe_error_t error);

plframe_error_t plframe_cursor_init(plframe_cursor_t* cursor, crash::os::task_t task,
                                    const crash_async_thread_state_t* thread_state, crash_async_image_list_t* image_list);
plframe_error_t plframe_cursor_thread_init(plframe_cursor_t* cursor, crash::os::task_t task, crash::os::thread_t thread,
                                           crash_async_image_list_t* image_list);
plframe_error_t plframe_cursor_next(plframe_cursor_t* cursor);
plframe_error_t plframe_cursor_next_with_readers(plframe_cursor_t* cursor, const plframe_cursor_frame_reader_t* readers,
                                                 std::size_t count);
plframe_error_t plframe_cursor_get_reg(const plframe_cursor_t* cursor, crash_regnum_t reg, std::uint64_t* value);
const char* plframe_cursor_get_regname(const plframe_cursor_t* cursor, crash_regnum_t reg);
std::size_t plframe_cursor_get_regcount(const plframe_cursor_t* cursor);
// True when the current frame's pc is a return address (every frame after the first, except one
// reached through a signal frame): symbols for it are looked up at pc - 1. The pc itself is
// reported unchanged.
bool plframe_cursor_pc_is_return_address(const plframe_cursor_t* cursor);
void plframe_cursor_free(plframe_cursor_t* cursor);

plframe_error_t plframe_cursor_read_compact_unwind(crash::os::task_t task, crash_async_image_list_t* image_list,
                                                   const crash_async_thread_state_t* current,
                                                   const crash_async_thread_state_t* previous,
                                                   crash_async_thread_state_t* next);
plframe_error_t plframe_cursor_read_dwarf_unwind(crash::os::task_t task, crash_async_image_list_t* image_list,
                                                 const crash_async_thread_state_t* current,
                                                 const crash_async_thread_state_t* previous,
                                                 crash_async_thread_state_t* next);
plframe_error_t plframe_cursor_read_frame_ptr(crash::os::task_t task, crash_async_image_list_t* image_list,
                                              const crash_async_thread_state_t* current,
                                              const crash_async_thread_state_t* previous,
                                              crash_async_thread_state_t* next);
