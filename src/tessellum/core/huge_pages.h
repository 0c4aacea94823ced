#pragma once
// Asks the kernel to back a large buffer with huge pages before it is first touched: a buffer of
// tens of megabytes written once otherwise spends much of its time faulting in 4 KiB pages.
// A hint only; failure changes nothing. Any thread.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "platform/data.h"

namespace vl::detail {

inline void adviseHugePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::size_t kWorthIt = std::size_t(4) << 20;
  if (bytes < kWorthIt) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// A zeroed buffer of `bytes`, in huge pages where it is large (a decoded picture or an enlargement
// of 64 MB otherwise spends most of its time on the first touch of each 4 KiB page).
inline ::platform::Data largeBuffer(std::size_t bytes) {
  ::platform::Data out;
  out.reserve(bytes);
  adviseHugePages(out.data(), bytes);
  out.resize(bytes);
  return out;
}

}  // namespace vl::detail
