/*
 * Captures C++ exceptions that reach std::terminate and hands a description of each to registered
 * handlers. addCXXExceptionHandler creates the per-thread throw-record key once, warms up
 * backtrace, installs tlm_cxx_terminate_handler and appends to a spin-locked handler list. At
 * terminate, the handler takes the throw site from the thread's record when that record names the
 * thrown object, or otherwise takes its own backtrace. It reads the message by rethrowing and
 * calls every handler while holding the lock. It then chains to the previous terminate handler and
 * aborts. tlm_report_cxx_exception wraps a description as a language exception for the platform's
 * uncaught-exception handler.
 */
#include "pulse_crashes/cxx/cxx_exception_handler.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "pulse_crashes/cxx/cxx_throw_record.h"

namespace tlm {

namespace {

// Not recursive: a handler must not call the registry.
std::atomic_flag registryLock = ATOMIC_FLAG_INIT;

// Busy-waits until the flag was clear. The acquire on entry and the release on exit make list and
// handler changes from one guarded section visible to the next.
struct SpinGuard {
  SpinGuard() {
    while (registryLock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~SpinGuard() { registryLock.clear(std::memory_order_release); }
};

// The list is allocated on first use and never destroyed, so it stays usable by a terminate that
// runs during static destruction.
std::vector<CrashesUncaughtCXXExceptionHandler>& handlers() {
  static auto* list = new std::vector<CrashesUncaughtCXXExceptionHandler>();
  return *list;
}
// Written only under the guard in add and remove. The terminate handler reads it after its guard
// is released.
std::terminate_handler previousTerminateHandler = nullptr;
std::atomic<std::size_t> freedRecords{0};
std::once_flag keyOnce;

// Destructor of the thread-specific key: pthread calls it with a thread's non-null record when
// that thread ends. The counter feeds testing::freedThrowRecords.
void freeRecord(void* record) {
  std::free(record);
  freedRecords.fetch_add(1, std::memory_order_relaxed);
}

// libstdc++'s exception_ptr holds exactly the thrown object's address as its one member.
const void* thrownObjectOf(const std::exception_ptr& pointer) {
  // Compilation fails if exception_ptr is not one pointer wide. The memcpy copies the bits without
  // calling any member.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*), "exception_ptr is one pointer");
  const void* object = nullptr;
  std::memcpy(&object, &pointer, sizeof object);
  return object;
}

}  // namespace

void CrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(CrashesUncaughtCXXExceptionHandler handler) {
  // Runs once per process, even across remove/add cycles. The ready flag is set only when the key
  // is created, so tlm_cxx_current_throw_record returns null if creation failed.
  std::call_once(keyOnce, [] {
    if (pthread_key_create(&tlm_cxx_throw_key, freeRecord) == 0) tlm_cxx_throw_key_ready.store(true, std::memory_order_release);
    // The first backtrace() loads the unwinder and allocates; do it now, not in a throw.
    void* frames[2];
    backtrace(frames, 2);
  });
  SpinGuard guard;
  // Installs only when not yet installed. A remove that finds a foreign handler on top leaves the
  // flag set, so a later add does not install again.
  if (!tlm_cxx_terminate_handler_installed.load(std::memory_order_relaxed)) {
    previousTerminateHandler = std::set_terminate(tlm_cxx_terminate_handler);
    tlm_cxx_terminate_handler_installed.store(true, std::memory_order_release);
  }
  // Duplicates are kept. A handler added twice is called twice per crash and needs two removals.
  handlers().push_back(handler);
}

void CrashesUncaughtCXXExceptionHandlerManager::removeCXXExceptionHandler(CrashesUncaughtCXXExceptionHandler handler) {
  SpinGuard guard;
  auto& list = handlers();
  // Only the first occurrence goes. Removing a handler that is not in the list changes nothing,
  // but still allows the restore below when the list is empty.
  auto found = std::find(list.begin(), list.end(), handler);
  if (found != list.end()) list.erase(found);
  if (tlm_cxx_terminate_handler_installed.load(std::memory_order_relaxed) && list.empty()) {
    const std::terminate_handler replaced = std::set_terminate(previousTerminateHandler);
    // set_terminate returns what it replaced. Only when that is ours is the restore complete and
    // the flag cleared.
    if (replaced == tlm_cxx_terminate_handler) {
      tlm_cxx_terminate_handler_installed.store(false, std::memory_order_release);
      previousTerminateHandler = nullptr;
    } else {
      // Somebody installed a handler over ours meanwhile: put it back and stay installed.
      std::set_terminate(replaced);
    }
  }
}

// Duplicates count separately.
std::size_t CrashesUncaughtCXXExceptionHandlerManager::countCXXExceptionHandler() {
  SpinGuard guard;
  return handlers().size();
}

CrashesCXXExceptionWrapperException::CrashesCXXExceptionWrapperException(const CrashesCXXExceptionInfo* info)
    : platform::LanguageException(
          [info]() -> std::string {
            // A null info or null type name gives an empty name.
            if (!info || !info->typeName) return "";
            // Never freed: the process is about to end.
            char* demangled = abi::__cxa_demangle(info->typeName, nullptr, nullptr, nullptr);
            // __cxa_demangle returns null for text that is not a mangled name; then the raw text
            // is used as the name.
            return demangled ? demangled : info->typeName;
          }(),
          std::string(info && info->message ? info->message : "")),
      info_(info) {}

std::vector<std::uint64_t> CrashesCXXExceptionWrapperException::callStackReturnAddresses() const {
  // Copies frameCount addresses from frames, innermost first. It returns an empty vector when
  // there is no info or no frames.
  if (!info_ || !info_->frames) return {};
  return std::vector<std::uint64_t>(info_->frames, info_->frames + info_->frameCount);
}

namespace testing {

// present stays false when the key is not ready or the thread has not recorded a throw.
ThrowRecordView currentThrowRecord() {
  const auto* record = tlm_cxx_current_throw_record();
  if (!record) return {};
  return {true, record->object, record->frameCount};
}

std::size_t freedThrowRecords() { return freedRecords.load(); }

}  // namespace testing

}  // namespace tlm

extern "C" void tlm_cxx_terminate_handler() {
  using namespace tlm;
  // info, current and localFrames live on this stack frame. The pointers handlers receive are
  // valid only during the handler calls.
  CrashesCXXExceptionInfo info;
  // Null when std::terminate was called without an active exception. Then no handler runs and only
  // the chaining below happens.
  std::exception_ptr current = std::current_exception();
  std::uint64_t localFrames[kCxxThrowRecordFrames] = {};
  {
    SpinGuard guard;
    if (current) {
      info.exception = &current;
      if (const std::type_info* type = abi::__cxa_current_exception_type()) info.typeName = type->name();
      // The thread's record describes this exception only when it recorded this very object;
      // an exception that reached terminate without passing through the throw entry (rethrown
      // from an exception_ptr, or thrown on another thread) gets this handler's own backtrace.
      const auto* record = tlm_cxx_current_throw_record();
      // Example: a record of 6 frames for this object gives frameCount 5, starting at frames[1]. A
      // record left by another object, or one with no frames, falls to the local backtrace.
      if (record && record->object && record->object == thrownObjectOf(current) && record->frameCount > 0) {
        info.frames = record->frames + 1;
        info.frameCount = record->frameCount - 1;
      } else {
        void* frames[kCxxThrowRecordFrames];
        // backtrace's first address is inside this handler, which is why the frames start one
        // entry later. Example: count 10 gives 9 frames from localFrames[1]. A count of 0 gives 0
        // frames, not an underflow.
        const int count = backtrace(frames, kCxxThrowRecordFrames);
        for (int i = 0; i < count; ++i) localFrames[i] = reinterpret_cast<std::uintptr_t>(frames[i]);
        info.frames = localFrames + 1;
        info.frameCount = count > 0 ? static_cast<std::uint32_t>(count - 1) : 0;
      }
      // Rethrowing lets the catch clauses pick the thrown type. std::exception comes first so
      // every subclass reports what(). Handlers run inside each clause, where the message's owner
      // is still alive.
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        info.message = e.what();
        for (auto handler : handlers()) handler(&info);
      } catch (const std::exception* e) {
        info.message = e ? e->what() : nullptr;
        for (auto handler : handlers()) handler(&info);
      } catch (const std::string& s) {
        info.message = s.c_str();
        for (auto handler : handlers()) handler(&info);
      } catch (const std::string* s) {
        info.message = s ? s->c_str() : nullptr;
        for (auto handler : handlers()) handler(&info);
      } catch (const char* text) {
        info.message = text;
        for (auto handler : handlers()) handler(&info);
      } catch (...) {
        // Anything else (this platform has no Objective-C objects to leave out).
        info.message = nullptr;
        // For example, a thrown int arrives with a null message.
        for (auto handler : handlers()) handler(&info);
      }
    }
  }
  // Runs after the guard is released. abort follows whether or not a previous handler exists or
  // returns.
  if (previousTerminateHandler) previousTerminateHandler();
  abort();
}

extern "C" void tlm_report_cxx_exception(const tlm::CrashesCXXExceptionInfo* info) {
  // The wrapper is built and abort is reached even when no uncaught-exception handler is set.
  const auto handler = platform::uncaughtExceptionHandler();
  tlm::CrashesCXXExceptionWrapperException wrapper(info);
  if (handler) handler(wrapper);
  abort();
}
