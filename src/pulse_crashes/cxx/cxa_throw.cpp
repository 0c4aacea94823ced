// The program's own C++ throw entry: records the thread's throw-site backtrace while capture is
// installed, then hands over to the runtime's. This file holds no throw expression: the compiler
// declares its own __cxa_throw in any file that throws, which would conflict with <cxxabi.h>'s.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <mutex>

#include "pulse_crashes/cxx/cxx_throw_record.h"

namespace tlm {

std::atomic<bool> tlm_cxx_terminate_handler_installed{false};
pthread_key_t tlm_cxx_throw_key;
std::atomic<bool> tlm_cxx_throw_key_ready{false};

namespace {

using ThrowFunction = void (*)(void*, std::type_info*, void (*)(void*));
using FreeFunction = void (*)(void*);

ThrowFunction realThrow = nullptr;
FreeFunction realFree = nullptr;
void* objcExceptionTypeVtable = nullptr;
std::once_flag resolved;

void resolve() {
  std::call_once(resolved, [] {
    realThrow = reinterpret_cast<ThrowFunction>(dlsym(RTLD_NEXT, "__cxa_throw"));
    realFree = reinterpret_cast<FreeFunction>(dlsym(RTLD_NEXT, "__cxa_free_exception"));
    objcExceptionTypeVtable = dlsym(RTLD_DEFAULT, "objc_ehtype_vtable");
  });
}

__attribute__((always_inline)) inline void record(void* object) {
  auto* current = tlm_cxx_current_throw_record();
  if (!current) {
    if (!tlm_cxx_throw_key_ready.load(std::memory_order_acquire)) return;
    current = static_cast<tlm_cxx_throw_record*>(std::calloc(1, sizeof(tlm_cxx_throw_record)));
    if (!current) return;
    if (pthread_setspecific(tlm_cxx_throw_key, current) != 0) {
      std::free(current);
      return;
    }
  }
  void* frames[kCxxThrowRecordFrames];
  const int count = backtrace(frames, kCxxThrowRecordFrames);
  for (int i = 0; i < count; ++i) current->frames[i] = reinterpret_cast<std::uintptr_t>(frames[i]);
  current->frameCount = count > 0 ? static_cast<std::uint32_t>(count) : 0;
  current->object = object;
}

}  // namespace

}  // namespace tlm

// Keeps this file in every executable that links the module (see CMakeLists.txt).
extern "C" {
int tlm_cxx_throw_anchor = 0;
}

extern "C" __attribute__((noreturn)) void __cxa_throw(void* thrownObject, std::type_info* type, void (*destructor)(void*)) {
  tlm::resolve();
  bool objectiveC = false;
  if (type && tlm::objcExceptionTypeVtable) {
    void* vtable = *reinterpret_cast<void**>(type);
    objectiveC = vtable == static_cast<char*>(tlm::objcExceptionTypeVtable) + 2 * sizeof(void*);
  }
  if (!objectiveC && tlm::tlm_cxx_terminate_handler_installed.load(std::memory_order_relaxed)) tlm::record(thrownObject);
  if (!tlm::realThrow) abort();
  tlm::realThrow(thrownObject, type, destructor);
  __builtin_unreachable();
}

// Forgets the freeing thread's record of this object, so a new exception at the same address
// cannot pass for the one recorded.
extern "C" void __cxa_free_exception(void* thrownObject) throw() {
  tlm::resolve();
  if (auto* current = tlm::tlm_cxx_current_throw_record(); current && current->object == thrownObject) {
    current->object = nullptr;
  }
  if (tlm::realFree) tlm::realFree(thrownObject);
}
