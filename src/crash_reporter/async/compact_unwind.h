#pragma once
// Compact unwind information ("__unwind_info" of "__TEXT"): finding a function's 32-bit
// encoding through the two-level index, decoding it into an entry, and applying the entry to a
// frame's registers to get the caller's frame. Every function runs in any context, crash path
// included: no allocation, no lock, every read checked against the section's memory object or
// made through the checked task copy.
#include <cstdint>

#include "crash_reporter/async/async.h"
#include "crash_reporter/async/mobject.h"
#include "crash_reporter/async/thread_state.h"

struct crash_async_cfe_reader_t {
  crash_async_mobject_t* mobj;  // not owned
  std::int32_t cpu_type;
  std::uint32_t header[7];  // version, common encodings offset/count, personalities offset/count, index offset/count
  const crash_async_byteorder_t* byteorder;
};

enum crash_async_cfe_entry_type_t : std::uint32_t {
  CRASH_ASYNC_CFE_TYPE_FRAME_PTR = 1,
  CRASH_ASYNC_CFE_TYPE_FRAMELESS_IMMD = 2,
  CRASH_ASYNC_CFE_TYPE_FRAMELESS_INDIRECT = 3,
  CRASH_ASYNC_CFE_TYPE_DWARF = 4,
  CRASH_ASYNC_CFE_TYPE_NONE = 5,
};

constexpr std::uint32_t CRASH_ASYNC_CFE_SAVED_REGISTER_MAX = 10;
constexpr std::uint32_t CRASH_ASYNC_CFE_NO_REGISTER = 0x7FFFFFFF;

struct crash_async_cfe_entry_t {
  crash_async_cfe_entry_type_t type;
  std::int32_t cpu_type;
  std::int64_t stack_offset;
  std::uint32_t stack_adjust;
  std::uint32_t return_address_register;
  std::uint32_t register_count;
  std::uint32_t register_list[CRASH_ASYNC_CFE_SAVED_REGISTER_MAX];
};

crash_error_t crash_async_cfe_reader_init(crash_async_cfe_reader_t* reader, crash_async_mobject_t* mobj,
                                          std::int32_t cpu_type);
// `pc` is an offset from the image's header address; so is the function start it reports.
crash_error_t crash_async_cfe_reader_find_pc(crash_async_cfe_reader_t* reader, std::uint64_t pc,
                                             std::uint64_t* function_base, std::uint32_t* encoding);
void crash_async_cfe_reader_free(crash_async_cfe_reader_t* reader);

crash_error_t crash_async_cfe_entry_init(crash_async_cfe_entry_t* entry, std::int32_t cpu_type, std::uint32_t encoding);
std::uint32_t crash_async_cfe_entry_type(const crash_async_cfe_entry_t* entry);
std::int64_t crash_async_cfe_entry_stack_offset(const crash_async_cfe_entry_t* entry);
std::uint32_t crash_async_cfe_entry_stack_adjustment(const crash_async_cfe_entry_t* entry);
std::uint32_t crash_async_cfe_entry_return_address_register(const crash_async_cfe_entry_t* entry);
std::uint32_t crash_async_cfe_entry_register_count(const crash_async_cfe_entry_t* entry);
void crash_async_cfe_entry_register_list(const crash_async_cfe_entry_t* entry, std::uint32_t* out);
// `function_address` is the function's start in the task.
crash_error_t crash_async_cfe_entry_apply(crash::os::task_t task, std::uint64_t function_address,
                                          const crash_async_thread_state_t* current, const crash_async_cfe_entry_t* entry,
                                          crash_async_thread_state_t* new_state);
void crash_async_cfe_entry_free(crash_async_cfe_entry_t* entry);

// The 10-bit permutation number of `count` (1 to 6) distinct register numbers from 1 to 6, and back.
std::uint32_t crash_async_cfe_register_encode(const std::uint32_t* registers, std::uint32_t count);
crash_error_t crash_async_cfe_register_decode(std::uint32_t permutation, std::uint32_t count, std::uint32_t* registers);
