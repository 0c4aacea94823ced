#pragma once
// Memory objects: a read-only private copy of a range of a task's memory in the own address
// space, so parsers read through plain pointers after one range check instead of copying every
// value through the kernel. Every function here runs in any context, crash path included: no
// heap allocation (the copy is a fresh page mapping), no lock.
#include <cstddef>
#include <cstdint>

#include "crash_reporter/async/async.h"

struct crash_async_mobject_t {
  crash::os::task_t task;             // one send-right reference held
  std::uintptr_t address;             // local address of task_address
  std::uint64_t task_address;         // the address the object was made for
  std::uint64_t length;               // readable bytes from address, at most those asked for
  std::int64_t slide;                 // task_address - address
  std::uintptr_t vm_address;          // start of the local mapping
  std::uint64_t vm_length;            // its size (whole pages for the own task)
};

// Any context. 0, or 3 when nothing of the range can be mapped (or, with `require_full`, not all
// of it), 6 when no local region can be had.
crash_error_t crash_async_mobject_init(crash_async_mobject_t* mobject, crash::os::task_t task,
                                       std::uint64_t task_address, std::uint64_t length, bool require_full);
std::uint64_t crash_async_mobject_base_address(const crash_async_mobject_t* mobject);
std::uint64_t crash_async_mobject_length(const crash_async_mobject_t* mobject);
crash::os::task_t crash_async_mobject_task(const crash_async_mobject_t* mobject);
// Any context: true when `length` bytes at pointer + offset lie inside the object.
bool crash_async_mobject_verify_local_pointer(const crash_async_mobject_t* mobject, std::uintptr_t pointer,
                                              std::int64_t offset, std::size_t length);
// Any context: the local pointer of task_address + offset when `length` bytes there lie inside
// the object, else null.
void* crash_async_mobject_remap_address(const crash_async_mobject_t* mobject, std::uint64_t task_address,
                                        std::int64_t offset, std::size_t length);
// Any context: 0, or 5 when the value lies outside the object (nothing is written then).
crash_error_t crash_async_mobject_read_uint8(const crash_async_mobject_t* mobject, std::uint64_t task_address,
                                             std::int64_t offset, std::uint8_t* out);
crash_error_t crash_async_mobject_read_uint16(const crash_async_mobject_t* mobject,
                                              const crash_async_byteorder_t* byteorder, std::uint64_t task_address,
                                              std::int64_t offset, std::uint16_t* out);
crash_error_t crash_async_mobject_read_uint32(const crash_async_mobject_t* mobject,
                                              const crash_async_byteorder_t* byteorder, std::uint64_t task_address,
                                              std::int64_t offset, std::uint32_t* out);
crash_error_t crash_async_mobject_read_uint64(const crash_async_mobject_t* mobject,
                                              const crash_async_byteorder_t* byteorder, std::uint64_t task_address,
                                              std::int64_t offset, std::uint64_t* out);
void crash_async_mobject_free(crash_async_mobject_t* mobject);
