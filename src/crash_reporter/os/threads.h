#pragma once
// The suspension handshake: how the crash path stops the other threads of its own process on
// Linux, where no call stops another thread and reads its registers. A real-time signal is
// reserved once per process; the thread it reaches copies its registers from its signal context
// into its slot of a preallocated table, marks the slot STOPPED, wakes the waiting writer with a
// futex and waits on a resume generation. thread_suspend, thread_get_state and thread_resume
// (os.h) are built on it, as is task_threads' list of thread ids.
//
// A thread can also park itself: record its own context as its stopped state. It then answers
// thread_get_state with that context, needs no signal to be suspended, and is not woken by
// thread_resume; it waits as its caller chooses and unparks itself.
#include <chrono>
#include <cstddef>

#include "crash_reporter/async/thread_state.h"
#include "crash_reporter/os/os.h"

namespace crash::os {

// Thread ids task_threads can list; more are left out (the calling thread always stays in).
constexpr std::size_t kThreadListCapacity = 1024;
// Threads that can be stopped or parked at once.
constexpr std::size_t kSuspendSlotCount = 1024;
// How long a suspended thread has to answer, counted from its thread_suspend. Every thread of a
// report is asked at the start, so this is one overall deadline for the whole report.
constexpr auto kSuspendDeadline = std::chrono::milliseconds{200};
// The real-time signal asked for first (SIGRTMIN plus this); the next free one up otherwise.
constexpr int kSuspendSignalOffset = 6;

// Set-up side, once per process (later calls return the first result): reserves the signal,
// installs its handler (SA_SIGINFO | SA_RESTART, every signal blocked while it runs), allocates
// the slot table and the thread list, and opens /proc/self/task. False when no real-time signal
// is free or the table can't be allocated.
bool thread_handshake_install();
// Any context: the reserved signal, 0 before installation.
int thread_handshake_signal();

// Any context: records `state` (an x86-64 state of the calling thread) as the calling thread's
// stopped state. KERN_FAILURE before installation, KERN_RESOURCE_SHORTAGE when every slot is
// taken.
kern_return_t thread_park_self(const crash_async_thread_state_t* state);
// Any context: clears the calling thread's parked state.
void thread_unpark_self();

// Tests: makes task_threads' enumeration fail, as an unreadable /proc would.
void set_thread_enumeration_failure_for_testing(bool fail);

}  // namespace crash::os
