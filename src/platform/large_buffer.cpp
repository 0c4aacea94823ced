#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

void reserveLarge(Data& data, std::size_t capacity) {
  data.reserve(capacity);
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  if (data.capacity() < 2 * kLargePage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data.data());
  const std::uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + data.capacity()) & ~(kLargePage - 1);
  // Only advice: where the system has no large pages the memory behaves as before.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace platform
