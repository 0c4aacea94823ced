#include "crash_reporter/signal_handler.h"

#include <cerrno>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#include "crash_reporter/async/async_list.h"
#include "crash_reporter/reporter_error.h"

namespace {

struct CallbackEntry {
  crash_signal_callback_t callback;
  void* context;
};

struct PreviousAction {
  int signo;
  struct sigaction action;  // the whole previous action: handler, full mask, int flags
};

// Process-wide, constant-initialised (usable from a signal handler at any time); the nodes are
// freed by the lists' destructors at exit.
constinit crash_async_list<CallbackEntry> callbacks;
constinit crash_async_list<PreviousAction> previousActions;
// Serialises registrations; never taken in a signal handler.
constinit std::mutex registryMutex;

using CallbackNode = crash_async_list<CallbackEntry>::node;

bool invokeEntry(CallbackNode* entry, int signo, siginfo_t* info, void* uap);

bool dispatchAfter(int signo, siginfo_t* info, void* uap, void* entry) {
  // Runs in the signal handler: resumes the dispatch after `entry`.
  CallbackNode* next = callbacks.next(static_cast<CallbackNode*>(entry));
  if (next == nullptr) return false;
  return invokeEntry(next, signo, info, uap);
}

bool invokeEntry(CallbackNode* entry, int signo, siginfo_t* info, void* uap) {
  // Runs in the signal handler, inside the callback list's reader count.
  crash_signal_continuation_t continuation = {dispatchAfter, entry};
  const bool last = callbacks.next(entry) == nullptr;
  return entry->value.callback(signo, info, uap, entry->value.context, last ? nullptr : &continuation);
}

bool crash_signal_forward_previous(int signo, siginfo_t* info, void* uap, void*, crash_signal_continuation_t* next) {
  // Runs in the signal handler: hands the signal to whatever action was installed before ours.
  if (next != nullptr && CrashSignalHandlerForward(next, signo, info, uap)) return true;
  struct sigaction previous;
  bool found = false;
  previousActions.set_reading(true);
  for (auto* n = previousActions.next(nullptr); n != nullptr; n = previousActions.next(n)) {
    if (n->value.signo == signo) {
      previous = n->value.action;
      found = true;
      break;
    }
  }
  previousActions.set_reading(false);
  if (!found) return false;
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signo, info, uap);
    return true;
  }
  if (previous.sa_handler == SIG_IGN) return true;
  if (previous.sa_handler == SIG_DFL) return false;
  previous.sa_handler(signo);
  return true;
}

}  // namespace

void crash_signal_handler(int signo, siginfo_t* info, void* uap) {
  // Runs in the signal handler of the thread that received the signal, on its alternate stack:
  // no allocation, no lock.
  const int savedErrno = errno;
  callbacks.set_reading(true);
  CallbackNode* head = callbacks.next(nullptr);
  const bool handled = head != nullptr && invokeEntry(head, signo, info, uap);
  callbacks.set_reading(false);
  if (!handled) {
    // Nobody handled it: restore the default action before raising, so the signal ends the
    // process instead of coming back to this handler forever.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signo, &fallback, nullptr);
    raise(signo);
  }
  errno = savedErrno;
}

bool CrashSignalHandlerForward(crash_signal_continuation_t* next, int signo, siginfo_t* info, void* uap) {
  // Runs in the signal handler.
  if (next == nullptr) return false;
  return next->function(signo, info, uap, next->entry);
}

namespace crash {

std::shared_ptr<SignalHandler> SignalHandler::sharedHandler() {
  static const std::shared_ptr<SignalHandler> shared = create();
  return shared;
}

std::shared_ptr<SignalHandler> SignalHandler::create() {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t size = kAlternateStackSize + page;
  void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  // The guard page below the stack turns an overflow of the handler into a fault, not silent
  // corruption of whatever is mapped beneath.
  if (::mprotect(mapping, page, PROT_NONE) != 0) {
    ::munmap(mapping, size);
    return nullptr;
  }
  std::shared_ptr<SignalHandler> handler(new SignalHandler());
  handler->mapping_ = mapping;
  handler->mappingSize_ = size;
  handler->sigstk_.ss_sp = static_cast<char*>(mapping) + page;
  handler->sigstk_.ss_size = kAlternateStackSize;
  handler->sigstk_.ss_flags = 0;
  return handler;
}

SignalHandler::~SignalHandler() {
  // Leave no thread pointing at freed memory: at least the destroying thread's alternate stack
  // is turned off when it is ours.
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == sigstk_.ss_sp && (current.ss_flags & SS_ONSTACK) == 0) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
  if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
}

platform::Result<void> SignalHandler::registerHandlerForSignal(int signo, crash_signal_callback_t callback,
                                                               void* context) {
  if (auto installed = registerHandlerWithSignal(signo); !installed) return installed;
  if (!callbacks.nasync_prepend(CallbackEntry{callback, context})) {
    return crash_populate_posix_error(ENOMEM, "Failed to register signal handler");
  }
  return {};
}

platform::Result<void> SignalHandler::registerHandlerWithSignal(int signo) {
  std::lock_guard<std::mutex> lock(registryMutex);
  if (::sigaltstack(&sigstk_, nullptr) != 0) {
    return crash_populate_posix_error(errno, "Could not initialize alternative signal stack");
  }
  // One forwarder per registration; the copies act as one, each passing the signal on first.
  if (!callbacks.nasync_append(CallbackEntry{crash_signal_forward_previous, nullptr})) {
    return crash_populate_posix_error(ENOMEM, "Failed to register signal handler");
  }
  bool installed = false;
  previousActions.set_reading(true);
  for (auto* n = previousActions.next(nullptr); n != nullptr; n = previousActions.next(n)) {
    if (n->value.signo == signo) {
      installed = true;
      break;
    }
  }
  previousActions.set_reading(false);
  if (installed) return {};

  struct sigaction action = {};
  action.sa_sigaction = crash_signal_handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  PreviousAction previous = {signo, {}};
  if (::sigaction(signo, &action, &previous.action) != 0) {
    return crash_populate_posix_error(errno, "Failed to register signal handler");
  }
  if (!previousActions.nasync_append(previous)) {
    return crash_populate_posix_error(ENOMEM, "Failed to register signal handler");
  }
  return {};
}

void SignalHandler::resetHandlers() {
  std::lock_guard<std::mutex> lock(registryMutex);
  // Under the reader counts the removed nodes go to the free lists, not back to the allocator,
  // in case a handler on another thread is walking them right now.
  previousActions.set_reading(true);
  previousActions.nasync_remove_all();
  previousActions.set_reading(false);
  callbacks.set_reading(true);
  callbacks.nasync_remove_all();
  callbacks.set_reading(false);
}

}  // namespace crash
