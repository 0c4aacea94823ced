#pragma once
// Primitives of the crash path. Every crash_async_* function here may run in a signal handler
// on an alternate stack, or on the exception thread while every other thread is stopped: none
// allocates, takes a lock or keeps global mutable state.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "crash_reporter/os/os.h"

// The result of every crash-path operation that can fail.
using crash_error_t = int;
enum : crash_error_t {
  CRASH_E_NONE = 0,
  CRASH_E_UNKNOWN = 1,
  CRASH_E_OUTPUT = 2,
  CRASH_E_NOMEM = 3,
  CRASH_E_NOTSUP = 4,
  CRASH_E_INVAL = 5,
  CRASH_E_INTERNAL = 6,
  CRASH_E_ACCESS = 7,
  CRASH_E_NOTFOUND = 8,
  CRASH_E_INVALID_DATA = 9,
};

// Any context: the constant message of an error code.
const char* crash_async_strerror(crash_error_t error);

// A byte order: three constant conversions. Exactly two exist.
struct crash_async_byteorder_t {
  std::uint16_t (*swap16)(std::uint16_t);
  std::uint32_t (*swap32)(std::uint32_t);
  std::uint64_t (*swap64)(std::uint64_t);
};

// Any context. Every host we build for is little-endian.
const crash_async_byteorder_t* crash_async_byteorder_little_endian();
const crash_async_byteorder_t* crash_async_byteorder_big_endian();

// Any context: base + offset unless that leaves the 64-bit address space; writes nothing then.
bool crash_async_address_apply_offset(std::uint64_t base_address, std::int64_t offset, std::uint64_t* result);

// Any context: the calling thread's port, with no reference left for the caller to release.
crash::os::thread_t crash_mach_thread_self();

// Any context: copies `length` bytes of the task's memory at address + offset into `dest`.
// 0 on success, 3 on address overflow (nothing read), 8 unmapped, 7 protected, 1 otherwise.
crash_error_t crash_async_task_memcpy(crash::os::task_t task, std::uint64_t address, std::int64_t offset,
                                      void* dest, std::size_t length);
crash_error_t crash_async_task_read_uint8(crash::os::task_t task, std::uint64_t address, std::int64_t offset,
                                          std::uint8_t* out);
crash_error_t crash_async_task_read_uint16(crash::os::task_t task, const crash_async_byteorder_t* byteorder,
                                           std::uint64_t address, std::int64_t offset, std::uint16_t* out);
crash_error_t crash_async_task_read_uint32(crash::os::task_t task, const crash_async_byteorder_t* byteorder,
                                           std::uint64_t address, std::int64_t offset, std::uint32_t* out);
crash_error_t crash_async_task_read_uint64(crash::os::task_t task, const crash_async_byteorder_t* byteorder,
                                           std::uint64_t address, std::int64_t offset, std::uint64_t* out);

// Any context: a machine word of `width` bytes (4 or 8), zero-extended.
crash_error_t crash_async_task_read_word(crash::os::task_t task, const crash_async_byteorder_t* byteorder,
                                         std::uint64_t address, std::uint64_t width, std::uint64_t* out);

// A copy of a stretch of one task's stack, kept by a stack walk across its steps: a step whose
// slots lie inside it reads them from the copy instead of the task. The copy is taken with one
// checked read and only kept when the whole read succeeded, so a bad address is never trusted;
// whatever the copy does not hold is read from the task as before. Lives in the walker's storage
// (the frame cursor): no allocation.
constexpr std::size_t kCrashAsyncStackCacheBytes = 4096;

struct crash_async_stack_cache_t {
  crash::os::task_t task;
  std::uint64_t base;
  std::uint64_t length;  // 0 while it holds nothing
  std::uint32_t copies;  // checked reads taken so far, failed ones included
  alignas(8) std::uint8_t bytes[kCrashAsyncStackCacheBytes];
};

// Any context: an empty copy of `task`'s stack.
void crash_async_stack_cache_init(crash_async_stack_cache_t* cache, crash::os::task_t task);

// Any context: makes the copy hold [low, high) when it can, cut to kCrashAsyncStackCacheBytes
// from `low`. Nothing is read when it already does. Otherwise it is refilled from `low`: a full
// buffer when that is readable, else up to the end of `low`'s page when the span ends there; when
// that fails too it holds nothing. True when it holds the whole (cut) span afterwards.
bool crash_async_stack_cache_cover(crash_async_stack_cache_t* cache, std::uint64_t low, std::uint64_t high);

// Any context: like crash_async_task_read_word and crash_async_task_memcpy, from the copy when
// it holds the whole range (and `cache` is non-null and copies `task`), else from the task.
crash_error_t crash_async_stack_cache_read_word(const crash_async_stack_cache_t* cache, crash::os::task_t task,
                                               const crash_async_byteorder_t* byteorder, std::uint64_t address,
                                               std::uint64_t width, std::uint64_t* out);
crash_error_t crash_async_stack_cache_memcpy(const crash_async_stack_cache_t* cache, crash::os::task_t task,
                                            std::uint64_t address, void* dest, std::size_t length);

// Any context: string and memory routines that need nothing from the C library's state.
int crash_async_strcmp(const char* a, const char* b);
int crash_async_strncmp(const char* a, const char* b, std::size_t n);
void* crash_async_memcpy(void* dest, const void* source, std::size_t n);
void* crash_async_memset(void* dest, int value, std::size_t n);

// Any context: writes the whole range, retrying interrupted writes; -1 on failure.
ssize_t crash_async_writen(int fd, const void* data, std::size_t length);

// Bytes of the buffered file's buffer.
constexpr std::size_t kCrashAsyncFileBufferSize = 256;

// A buffered output file; lives in the caller's storage (a stack frame at crash time).
struct crash_async_file_t {
  int fd;
  std::uint64_t limit_bytes;     // 0: no limit
  std::uint64_t total_bytes;     // accepted so far, counted before they reach the file
  std::uint64_t buflen;          // 0 to kCrashAsyncFileBufferSize
  char buffer[kCrashAsyncFileBufferSize];
};

void crash_async_file_init(crash_async_file_t* file, int fd, std::uint64_t output_limit);
bool crash_async_file_write(crash_async_file_t* file, const void* data, std::size_t length);
bool crash_async_file_flush(crash_async_file_t* file);
bool crash_async_file_close(crash_async_file_t* file);
