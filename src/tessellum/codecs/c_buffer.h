#pragma once
// A growable malloc'd byte buffer for the C libraries' output callbacks. It has no destructor on
// purpose: it lives in frames that a library's longjmp may cross, so its owner frees it with
// cBufferFree() in a frame the jump does not cross.
#include <cstdlib>
#include <cstring>

#include "tessellum/core/values.h"

namespace vl::codecs {

struct CBuffer {
  unsigned char* data;
  std::size_t size;
  std::size_t capacity;
  bool failed;
};

inline constexpr CBuffer kEmptyCBuffer{nullptr, 0, 0, false};

// False (and the buffer marked failed) when memory runs out.
inline bool cBufferAppend(CBuffer* buffer, const void* bytes, std::size_t count) {
  if (buffer->failed) return false;
  if (count > buffer->capacity - buffer->size) {
    std::size_t wanted = buffer->capacity ? buffer->capacity : 4096;
    while (wanted - buffer->size < count) {
      if (wanted > (std::size_t(1) << 40)) {
        buffer->failed = true;
        return false;
      }
      wanted *= 2;
    }
    void* grown = std::realloc(buffer->data, wanted);
    if (!grown) {
      buffer->failed = true;
      return false;
    }
    buffer->data = static_cast<unsigned char*>(grown);
    buffer->capacity = wanted;
  }
  if (count) std::memcpy(buffer->data + buffer->size, bytes, count);
  buffer->size += count;
  return true;
}

inline void cBufferFree(CBuffer* buffer) {
  std::free(buffer->data);
  *buffer = kEmptyCBuffer;
}

// The buffer's bytes as Data (none when it failed or memory runs out); frees the buffer.
inline std::optional<Data> cBufferTake(CBuffer* buffer) {
  std::optional<Data> out;
  if (!buffer->failed) {
    try {
      out.emplace(buffer->data, buffer->data + buffer->size);
    } catch (const std::bad_alloc&) {
      detail::reportOutOfMemory();
    }
  }
  cBufferFree(buffer);
  return out;
}

}  // namespace vl::codecs
