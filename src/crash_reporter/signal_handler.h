#pragma once
// The process's handlers for the fatal signals the crash reporter watches. One common action
// per signal runs on an alternate stack and dispatches through a list of callbacks (the last
// registered first), ending with a forwarder to the action that was installed before.
#include <csignal>
#include <cstddef>
#include <memory>

#include "platform/result.h"

struct crash_signal_continuation_t;

// A signal callback: true when it handled the signal. It runs in the signal handler, so it must
// be async-signal-safe. `next`, when not null, passes the signal on (CrashSignalHandlerForward).
using crash_signal_callback_t = bool (*)(int signo, siginfo_t* info, void* uap, void* context,
                                         crash_signal_continuation_t* next);

// Where a callback's dispatch goes on: the dispatch function and the list entry after which it
// resumes.
struct crash_signal_continuation_t {
  bool (*function)(int signo, siginfo_t* info, void* uap, void* entry);
  void* entry;
};

// Runs in the signal handler: the action installed for every registered signal.
void crash_signal_handler(int signo, siginfo_t* info, void* uap);

// Runs in the signal handler: passes the signal to the rest of the callback list; false when
// `next` is null.
bool CrashSignalHandlerForward(crash_signal_continuation_t* next, int signo, siginfo_t* info, void* uap);

namespace crash {

// Usable bytes of the alternate signal stack; a PROT_NONE guard page lies below them.
constexpr std::size_t kAlternateStackSize = 65536;

class SignalHandler {
 public:
  // The process's shared handler, created on first use; null when its stack can't be mapped.
  static std::shared_ptr<SignalHandler> sharedHandler();
  // A handler with its own alternate stack; null when the mapping fails.
  static std::shared_ptr<SignalHandler> create();
  ~SignalHandler();
  SignalHandler(const SignalHandler&) = delete;
  SignalHandler& operator=(const SignalHandler&) = delete;

  // Set-up side: installs the common action for `signo` (once per signal) with this handler's
  // alternate stack for the calling thread, then puts {callback, context} first in the callback
  // list. Failures are OperatingSystem errors wrapping the POSIX error.
  platform::Result<void> registerHandlerForSignal(int signo, crash_signal_callback_t callback, void* context);

  // Set-up side: empties the previous-action and callback lists. Installed actions stay.
  static void resetHandlers();

  // The alternate stack this handler installs.
  const stack_t& alternateStack() const { return sigstk_; }

 private:
  SignalHandler() = default;
  platform::Result<void> registerHandlerWithSignal(int signo);

  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  stack_t sigstk_{};
};

}  // namespace crash
