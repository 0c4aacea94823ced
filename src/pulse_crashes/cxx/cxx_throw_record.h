#pragma once
// The per-thread record of the last C++ throw, shared by the program's throw entry
// (cxa_throw.cpp) and the terminate handler. Crash path: nothing here allocates after a
// thread's first recorded throw, and nothing takes a lock.
#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace tlm {

inline constexpr int kCxxThrowRecordFrames = 128;

struct tlm_cxx_throw_record {
  void* object;
  std::uint64_t frames[kCxxThrowRecordFrames];
  std::uint32_t frameCount;
};

// Set while the terminate handler is installed; read without a lock by every throw.
extern std::atomic<bool> tlm_cxx_terminate_handler_installed;
// The thread-specific key of the records (valid once tlm_cxx_throw_key_ready is set).
extern pthread_key_t tlm_cxx_throw_key;
extern std::atomic<bool> tlm_cxx_throw_key_ready;

// The calling thread's record, or null when it has none.
inline tlm_cxx_throw_record* tlm_cxx_current_throw_record() {
  if (!tlm_cxx_throw_key_ready.load(std::memory_order_acquire)) return nullptr;
  return static_cast<tlm_cxx_throw_record*>(pthread_getspecific(tlm_cxx_throw_key));
}

}  // namespace tlm
