#include "crash_reporter/async/async.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

std::uint16_t identity16(std::uint16_t v) { return v; }
std::uint32_t identity32(std::uint32_t v) { return v; }
std::uint64_t identity64(std::uint64_t v) { return v; }
std::uint16_t reverse16(std::uint16_t v) { return __builtin_bswap16(v); }
std::uint32_t reverse32(std::uint32_t v) { return __builtin_bswap32(v); }
std::uint64_t reverse64(std::uint64_t v) { return __builtin_bswap64(v); }

constexpr crash_async_byteorder_t kHostOrder = {identity16, identity32, identity64};
constexpr crash_async_byteorder_t kSwappedOrder = {reverse16, reverse32, reverse64};

}  // namespace

const char* crash_async_strerror(crash_error_t error) {
  // Any context.
  switch (error) {
    case CRASH_E_NONE: return "No error";
    case CRASH_E_UNKNOWN: return "Unknown error";
    case CRASH_E_OUTPUT: return "Output file can not be opened (or written to)";
    case CRASH_E_NOMEM: return "No memory available";
    case CRASH_E_NOTSUP: return "Operation not supported";
    case CRASH_E_INVAL: return "Invalid argument";
    case CRASH_E_INTERNAL: return "Internal error";
    case CRASH_E_ACCESS: return "Access denied";
    case CRASH_E_NOTFOUND: return "Not found";
    case CRASH_E_INVALID_DATA: return "The input data is in an unknown or invalid format.";
    default: return "Unhandled error code";
  }
}

const crash_async_byteorder_t* crash_async_byteorder_little_endian() { return &kHostOrder; }
const crash_async_byteorder_t* crash_async_byteorder_big_endian() { return &kSwappedOrder; }

bool crash_async_address_apply_offset(std::uint64_t base_address, std::int64_t offset, std::uint64_t* result) {
  // Any context.
  std::uint64_t sum;
  if (offset >= 0) {
    if (__builtin_add_overflow(base_address, static_cast<std::uint64_t>(offset), &sum)) return false;
  } else {
    // The magnitude of INT64_MIN does not fit in int64_t; take it in unsigned arithmetic.
    const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(offset);
    if (magnitude > base_address) return false;
    sum = base_address - magnitude;
  }
  if (result != nullptr) *result = sum;
  return true;
}

crash::os::thread_t crash_mach_thread_self() {
  // Any context: drop the reference mach_thread_self adds, so the caller owns nothing.
  const crash::os::thread_t thread = crash::os::mach_thread_self();
  crash::os::mach_port_deallocate(crash::os::mach_task_self(), thread);
  return thread;
}

crash_error_t crash_async_task_memcpy(crash::os::task_t task, std::uint64_t address, std::int64_t offset,
                                      void* dest, std::size_t length) {
  // Any context: the kernel does the reading, so bad memory is an error code, never a fault.
  std::uint64_t source;
  if (!crash_async_address_apply_offset(address, offset, &source)) return CRASH_E_NOMEM;
  crash::os::vm_size_t copied = 0;
  const crash::os::kern_return_t kr =
      crash::os::vm_read_overwrite(task, source, length, reinterpret_cast<crash::os::vm_address_t>(dest), &copied);
  switch (kr) {
    case crash::os::KERN_SUCCESS: return CRASH_E_NONE;
    case crash::os::KERN_INVALID_ADDRESS: return CRASH_E_NOTFOUND;
    case crash::os::KERN_PROTECTION_FAILURE: return CRASH_E_ACCESS;
    default: return CRASH_E_UNKNOWN;
  }
}

crash_error_t crash_async_task_read_uint8(crash::os::task_t task, std::uint64_t address, std::int64_t offset,
                                          std::uint8_t* out) {
  // Any context.
  return crash_async_task_memcpy(task, address, offset, out, sizeof(*out));
}

crash_error_t crash_async_task_read_uint16(crash::os::task_t task, const crash_async_byteorder_t* byteorder,
                                           std::uint64_t address, std::int64_t offset, std::uint16_t* out) {
  // Any context.
  const crash_error_t err = crash_async_task_memcpy(task, address, offset, out, sizeof(*out));
  if (err == CRASH_E_NONE) *out = byteorder->swap16(*out);
  return err;
}

crash_error_t crash_async_task_read_uint32(crash::os::task_t task, const crash_async_byteorder_t* byteorder,
                                           std::uint64_t address, std::int64_t offset, std::uint32_t* out) {
  // Any context.
  const crash_error_t err = crash_async_task_memcpy(task, address, offset, out, sizeof(*out));
  if (err == CRASH_E_NONE) *out = byteorder->swap32(*out);
  return err;
}

crash_error_t crash_async_task_read_uint64(crash::os::task_t task, const crash_async_byteorder_t* byteorder,
                                           std::uint64_t address, std::int64_t offset, std::uint64_t* out) {
  // Any context.
  const crash_error_t err = crash_async_task_memcpy(task, address, offset, out, sizeof(*out));
  if (err == CRASH_E_NONE) *out = byteorder->swap64(*out);
  return err;
}

crash_error_t crash_async_task_read_word(crash::os::task_t task, const crash_async_byteorder_t* byteorder,
                                         std::uint64_t address, std::uint64_t width, std::uint64_t* out) {
  // Any context.
  if (width == 8) return crash_async_task_read_uint64(task, byteorder, address, 0, out);
  std::uint32_t v;
  const crash_error_t err = crash_async_task_read_uint32(task, byteorder, address, 0, &v);
  if (err == CRASH_E_NONE) *out = v;
  return err;
}

void crash_async_stack_cache_init(crash_async_stack_cache_t* cache, crash::os::task_t task) {
  // Any context.
  cache->task = task;
  cache->base = 0;
  cache->length = 0;
  cache->copies = 0;
}

namespace {

bool stackCacheHolds(const crash_async_stack_cache_t* cache, std::uint64_t address, std::uint64_t length) {
  return cache->length >= length && address >= cache->base && address - cache->base <= cache->length - length;
}

bool stackCacheFill(crash_async_stack_cache_t* cache, std::uint64_t low, std::uint64_t length) {
  // Any context: the copy is only kept when the whole range was read.
  cache->length = 0;
  cache->copies += 1;
  if (crash_async_task_memcpy(cache->task, low, 0, cache->bytes, length) != CRASH_E_NONE) return false;
  cache->base = low;
  cache->length = length;
  return true;
}

}  // namespace

bool crash_async_stack_cache_cover(crash_async_stack_cache_t* cache, std::uint64_t low, std::uint64_t high) {
  // Any context.
  if (high <= low) return false;
  std::uint64_t span = high - low;
  if (span > kCrashAsyncStackCacheBytes) span = kCrashAsyncStackCacheBytes;
  if (stackCacheHolds(cache, low, span)) return true;
  // Walking outwards goes up the stack, so a copy starting at `low` serves the next steps too.
  const std::uint64_t room = UINT64_MAX - low;  // bytes after `low`, less one
  const std::uint64_t full = room < kCrashAsyncStackCacheBytes - 1 ? room + 1 : kCrashAsyncStackCacheBytes;
  if (full >= span && stackCacheFill(cache, low, full)) return true;
  // The stack's last page, or a page beside an unreadable one: stay inside `low`'s page when the
  // span does. A span crossing the page's end needs the next page, which the full read had.
  const std::uint64_t page = crash::os::vm_page_size();
  const std::uint64_t to_page_end = page - (low & (page - 1));
  return to_page_end >= span && to_page_end < full && stackCacheFill(cache, low, to_page_end);
}

crash_error_t crash_async_stack_cache_read_word(const crash_async_stack_cache_t* cache, crash::os::task_t task,
                                               const crash_async_byteorder_t* byteorder, std::uint64_t address,
                                               std::uint64_t width, std::uint64_t* out) {
  // Any context.
  if (cache == nullptr || cache->task != task || !stackCacheHolds(cache, address, width)) {
    return crash_async_task_read_word(task, byteorder, address, width, out);
  }
  const std::uint8_t* at = cache->bytes + (address - cache->base);
  if (width == 8) {
    std::uint64_t v;
    __builtin_memcpy(&v, at, sizeof(v));
    *out = byteorder->swap64(v);
  } else {
    std::uint32_t v;
    __builtin_memcpy(&v, at, sizeof(v));
    *out = byteorder->swap32(v);
  }
  return CRASH_E_NONE;
}

crash_error_t crash_async_stack_cache_memcpy(const crash_async_stack_cache_t* cache, crash::os::task_t task,
                                            std::uint64_t address, void* dest, std::size_t length) {
  // Any context.
  if (cache == nullptr || cache->task != task || !stackCacheHolds(cache, address, length)) {
    return crash_async_task_memcpy(task, address, 0, dest, length);
  }
  crash_async_memcpy(dest, cache->bytes + (address - cache->base), length);
  return CRASH_E_NONE;
}

int crash_async_strcmp(const char* a, const char* b) {
  // Any context.
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  return static_cast<int>(*x) - static_cast<int>(*y);
}

int crash_async_strncmp(const char* a, const char* b, std::size_t n) {
  // Any context.
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
    if (x[i] == 0) return 0;
  }
  return 0;
}

void* crash_async_memcpy(void* dest, const void* source, std::size_t n) {
  // Any context: a plain byte loop, no library state.
  auto* d = static_cast<volatile std::uint8_t*>(dest);
  const auto* s = static_cast<const std::uint8_t*>(source);
  for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
  return dest;
}

void* crash_async_memset(void* dest, int value, std::size_t n) {
  // Any context: the C library's memset keeps no state and is safe here.
  if (n == 0) return dest;
  return std::memset(dest, value & 0xFF, n);
}

ssize_t crash_async_writen(int fd, const void* data, std::size_t length) {
  // Any context.
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t left = length;
  while (left > 0) {
    const ssize_t n = crash::os::write(fd, p, left);
    if (n <= 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(length);
}

void crash_async_file_init(crash_async_file_t* file, int fd, std::uint64_t output_limit) {
  // Any context.
  file->fd = fd;
  file->limit_bytes = output_limit;
  file->total_bytes = 0;
  file->buflen = 0;
}

bool crash_async_file_write(crash_async_file_t* file, const void* data, std::size_t length) {
  // Any context; one thread uses a file at a time.
  if (file->limit_bytes != 0) {
    if (file->total_bytes + length > file->limit_bytes || file->total_bytes + length < file->total_bytes) return false;
    file->total_bytes += length;
  }
  if (file->buflen + length > sizeof(file->buffer)) {
    if (file->buflen > 0 && crash_async_writen(file->fd, file->buffer, file->buflen) < 0) return false;
    file->buflen = 0;
  }
  if (file->buflen + length > sizeof(file->buffer)) {
    // Larger than the whole buffer: one direct write, never split between buffer and file.
    return crash_async_writen(file->fd, data, length) >= 0;
  }
  crash_async_memcpy(file->buffer + file->buflen, data, length);
  file->buflen += length;
  return true;
}

bool crash_async_file_flush(crash_async_file_t* file) {
  // Any context.
  if (file->buflen == 0) return true;
  if (crash_async_writen(file->fd, file->buffer, file->buflen) < 0) return false;
  file->buflen = 0;
  return true;
}

bool crash_async_file_close(crash_async_file_t* file) {
  // Any context. A failed flush leaves the descriptor open so the caller may retry or report.
  if (!crash_async_file_flush(file)) return false;
  return ::close(file->fd) == 0;
}
