#pragma once
// Mini-Mach: an in-process stand-in for the kernel's ports, messages and exception ports, so the
// Mach exception server runs on Linux. Ports are slots of a static pool named in the port table
// (port_table.h); rights carry user-reference counts; a message is copied into the destination
// port's bounded queue. Sending and receiving take no lock and allocate nothing (atomics and
// futexes only), so both are safe in a signal handler. Allocating and destroying ports is
// lock-free too, which lets the fault hook make its reply port on the faulting thread.
//
// The fault hook plays the kernel's part in delivering exceptions: once an exception port whose
// mask covers a hardware fault is registered, SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP become
// exception messages sent to the thread's and then the task's registered port, synchronously.
#include <cstddef>
#include <cstdint>

#include "crash_reporter/os/os.h"

namespace crash::os {

using mach_msg_return_t = kern_return_t;
using mach_msg_bits_t = std::uint32_t;
using mach_msg_size_t = std::uint32_t;
using mach_msg_id_t = std::int32_t;
using mach_msg_option_t = std::int32_t;
using mach_msg_timeout_t = std::uint32_t;
using exception_type_t = int;
using exception_mask_t = std::uint32_t;
using exception_behavior_t = int;
using exception_data_type_t = std::int32_t;
using mach_exception_data_type_t = std::int64_t;

struct mach_msg_header_t {
  mach_msg_bits_t msgh_bits;
  mach_msg_size_t msgh_size;
  mach_port_t msgh_remote_port;
  mach_port_t msgh_local_port;
  mach_port_name_t msgh_voucher_port;
  mach_msg_id_t msgh_id;
};
static_assert(sizeof(mach_msg_header_t) == 24);

struct NDR_record_t {
  std::uint8_t mig_vers, if_vers, reserved1, mig_encoding, int_rep, char_rep, float_rep, reserved2;
};
inline constexpr NDR_record_t NDR_record = {0, 0, 0, 0, 1, 0, 0, 0};

// Rights.
constexpr mach_port_right_t MACH_PORT_RIGHT_SEND_ONCE = 1;
constexpr mach_port_right_t MACH_PORT_RIGHT_RECEIVE = 2;
constexpr mach_port_right_t MACH_PORT_RIGHT_PORT_SET = 3;
constexpr mach_port_right_t MACH_PORT_RIGHT_DEAD_NAME = 4;

// Message dispositions and header bits.
constexpr mach_msg_bits_t MACH_MSG_TYPE_MOVE_RECEIVE = 16;
constexpr mach_msg_bits_t MACH_MSG_TYPE_MOVE_SEND = 17;
constexpr mach_msg_bits_t MACH_MSG_TYPE_MOVE_SEND_ONCE = 18;
constexpr mach_msg_bits_t MACH_MSG_TYPE_COPY_SEND = 19;
constexpr mach_msg_bits_t MACH_MSG_TYPE_MAKE_SEND = 20;
constexpr mach_msg_bits_t MACH_MSG_TYPE_MAKE_SEND_ONCE = 21;
constexpr mach_msg_bits_t MACH_MSG_TYPE_PORT_SEND = MACH_MSG_TYPE_MOVE_SEND;
constexpr mach_msg_bits_t MACH_MSG_TYPE_PORT_SEND_ONCE = MACH_MSG_TYPE_MOVE_SEND_ONCE;
constexpr mach_msg_bits_t MACH_MSGH_BITS_COMPLEX = 0x80000000u;
constexpr mach_msg_bits_t MACH_MSGH_BITS(mach_msg_bits_t remote, mach_msg_bits_t local) { return remote | (local << 8); }
constexpr mach_msg_bits_t MACH_MSGH_BITS_REMOTE(mach_msg_bits_t bits) { return bits & 0x1f; }
constexpr mach_msg_bits_t MACH_MSGH_BITS_LOCAL(mach_msg_bits_t bits) { return (bits >> 8) & 0x1f; }

// mach_msg options and results.
constexpr mach_msg_option_t MACH_SEND_MSG = 0x1;
constexpr mach_msg_option_t MACH_RCV_MSG = 0x2;
constexpr mach_msg_option_t MACH_RCV_LARGE = 0x4;
constexpr mach_msg_option_t MACH_SEND_TIMEOUT = 0x10;
constexpr mach_msg_option_t MACH_RCV_TIMEOUT = 0x100;
constexpr mach_msg_timeout_t MACH_MSG_TIMEOUT_NONE = 0;
constexpr mach_msg_return_t MACH_MSG_SUCCESS = 0;
constexpr mach_msg_return_t MACH_SEND_NO_BUFFER = 0x1000000d;
constexpr mach_msg_return_t MACH_SEND_INVALID_DATA = 0x10000002;
constexpr mach_msg_return_t MACH_SEND_MSG_TOO_SMALL = 0x10000008;
constexpr mach_msg_return_t MACH_SEND_TIMED_OUT = 0x10000004;
constexpr mach_msg_return_t MACH_SEND_INVALID_DEST = 0x10000003;
constexpr mach_msg_return_t MACH_SEND_TOO_LARGE = 0x1000000a;
constexpr mach_msg_return_t MACH_RCV_INVALID_NAME = 0x10004002;
constexpr mach_msg_return_t MACH_RCV_TIMED_OUT = 0x10004003;
constexpr mach_msg_return_t MACH_RCV_TOO_LARGE = 0x10004004;
constexpr mach_msg_return_t MACH_RCV_PORT_DIED = 0x10004009;

// Notifications.
constexpr mach_msg_id_t MACH_NOTIFY_NO_SENDERS = 70;

// Exceptions: types, masks, behaviors.
constexpr exception_type_t EXC_BAD_ACCESS = 1;
constexpr exception_type_t EXC_BAD_INSTRUCTION = 2;
constexpr exception_type_t EXC_ARITHMETIC = 3;
constexpr exception_type_t EXC_SOFTWARE = 5;
constexpr exception_type_t EXC_BREAKPOINT = 6;
constexpr exception_type_t EXC_GUARD = 12;
constexpr std::size_t EXC_TYPES_COUNT = 14;
constexpr exception_mask_t EXC_MASK_BAD_ACCESS = 1u << EXC_BAD_ACCESS;
constexpr exception_mask_t EXC_MASK_BAD_INSTRUCTION = 1u << EXC_BAD_INSTRUCTION;
constexpr exception_mask_t EXC_MASK_ARITHMETIC = 1u << EXC_ARITHMETIC;
constexpr exception_mask_t EXC_MASK_SOFTWARE = 1u << EXC_SOFTWARE;
constexpr exception_mask_t EXC_MASK_BREAKPOINT = 1u << EXC_BREAKPOINT;
constexpr exception_mask_t EXC_MASK_GUARD = 1u << EXC_GUARD;
constexpr exception_mask_t EXC_MASK_ALL = (1u << EXC_TYPES_COUNT) - 2;
constexpr exception_behavior_t EXCEPTION_DEFAULT = 1;
constexpr exception_behavior_t EXCEPTION_STATE = 2;
constexpr exception_behavior_t EXCEPTION_STATE_IDENTITY = 3;
constexpr exception_behavior_t MACH_EXCEPTION_CODES = static_cast<exception_behavior_t>(0x80000000u);
constexpr mach_msg_id_t kExceptionRaiseId = 2401;         // +1 state, +2 state-identity
constexpr mach_msg_id_t kMachExceptionRaiseId = 2405;     // the same with 64-bit codes
constexpr std::size_t kThreadStateMaxWords = 1296;        // THREAD_STATE_MAX

// Names mini-Mach hands out: above thread ids and the task names of the port table.
constexpr mach_port_name_t kFirstMiniMachPortName = 0x50000000;
// Ports alive at once, messages queued per port, bytes per queued message (with its header).
constexpr std::size_t kMiniMachPortCount = 64;
constexpr std::size_t kMiniMachQueueLength = 4;
constexpr std::size_t kMiniMachMessageMax = 3 * 4096;

// --- Ports and rights (any context) ----------------------------------------------------------
kern_return_t mach_port_allocate(task_t task, mach_port_right_t right, mach_port_name_t* name);
// Gives the name's receive right (and its queue) or port set away; send rights turn dead.
kern_return_t mach_port_destroy(task_t task, mach_port_name_t name);
// Only MACH_MSG_TYPE_MAKE_SEND (and MAKE_SEND_ONCE) of the receive right's own name.
kern_return_t mach_port_insert_right(task_t task, mach_port_name_t name, mach_port_t poly,
                                     mach_msg_bits_t poly_type);
kern_return_t mach_port_get_refs(task_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t* refs);
// Moves a receive right into a port set, or out of any set with `after` = MACH_PORT_NULL.
kern_return_t mach_port_move_member(task_t task, mach_port_name_t member, mach_port_name_t after);
// Only MACH_NOTIFY_NO_SENDERS, delivered to `notify` once the last send right of `name` goes.
kern_return_t mach_port_request_notification(task_t task, mach_port_name_t name, mach_msg_id_t variant,
                                             mach_port_name_t sync, mach_port_t notify,
                                             mach_msg_bits_t notify_type, mach_port_t* previous);
// True for a name mini-Mach allocated and still serves.
bool mini_mach_is_port(mach_port_name_t name);
// Ports mini-Mach serves right now (tests check that nothing leaks).
std::size_t mini_mach_live_ports();

// --- Messages (any context; no lock, no allocation) -------------------------------------------
// Send: copies `send_size` bytes to msgh_remote_port's queue, waiting while it is full (or up to
// `timeout` ms with MACH_SEND_TIMEOUT). Receive: from a port or a port set into `msg`, blocking
// until a message comes (or `timeout` ms with MACH_RCV_TIMEOUT). With MACH_RCV_LARGE a message
// larger than `rcv_size` stays queued; MACH_RCV_TOO_LARGE, and msgh_size holds its size.
mach_msg_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t send_size,
                           mach_msg_size_t rcv_size, mach_port_name_t rcv_name, mach_msg_timeout_t timeout,
                           mach_port_name_t notify);

// --- Exception ports (set-up side for the swaps, any context for the reads) ------------------
kern_return_t task_get_exception_ports(task_t task, exception_mask_t mask, exception_mask_t* masks,
                                       mach_msg_type_number_t* count, mach_port_t* ports,
                                       exception_behavior_t* behaviors, thread_state_flavor_t* flavors);
kern_return_t task_swap_exception_ports(task_t task, exception_mask_t mask, mach_port_t new_port,
                                        exception_behavior_t behavior, thread_state_flavor_t flavor,
                                        exception_mask_t* masks, mach_msg_type_number_t* count,
                                        mach_port_t* ports, exception_behavior_t* behaviors,
                                        thread_state_flavor_t* flavors);
kern_return_t thread_get_exception_ports(thread_t thread, exception_mask_t mask, exception_mask_t* masks,
                                         mach_msg_type_number_t* count, mach_port_t* ports,
                                         exception_behavior_t* behaviors, thread_state_flavor_t* flavors);
kern_return_t thread_swap_exception_ports(thread_t thread, exception_mask_t mask, mach_port_t new_port,
                                          exception_behavior_t behavior, thread_state_flavor_t flavor,
                                          exception_mask_t* masks, mach_msg_type_number_t* count,
                                          mach_port_t* ports, exception_behavior_t* behaviors,
                                          thread_state_flavor_t* flavors);

// --- Raising (any context): synchronous request and reply on a fresh reply port ---------------
kern_return_t exception_raise(mach_port_t port, thread_t thread, task_t task, exception_type_t exception,
                              const exception_data_type_t* codes, mach_msg_type_number_t code_count);
kern_return_t exception_raise_state(mach_port_t port, exception_type_t exception,
                                    const exception_data_type_t* codes, mach_msg_type_number_t code_count,
                                    thread_state_flavor_t* flavor, const natural_t* old_state,
                                    mach_msg_type_number_t old_state_count, natural_t* new_state,
                                    mach_msg_type_number_t* new_state_count);
kern_return_t exception_raise_state_identity(mach_port_t port, thread_t thread, task_t task,
                                             exception_type_t exception, const exception_data_type_t* codes,
                                             mach_msg_type_number_t code_count, thread_state_flavor_t* flavor,
                                             const natural_t* old_state, mach_msg_type_number_t old_state_count,
                                             natural_t* new_state, mach_msg_type_number_t* new_state_count);
// The same three with 64-bit codes (ids 2405 to 2407); what the kernel sends for a behavior
// carrying MACH_EXCEPTION_CODES.
kern_return_t mach_exception_raise_any(mach_port_t port, exception_behavior_t behavior, thread_state_flavor_t flavor,
                                       thread_t thread, task_t task, exception_type_t exception,
                                       const mach_exception_data_type_t* codes, mach_msg_type_number_t code_count);

// --- The fault hook ---------------------------------------------------------------------------
// Set-up side, once per process: installs the actions (SA_SIGINFO | SA_ONSTACK) of SIGSEGV,
// SIGBUS, SIGILL, SIGFPE and SIGTRAP that deliver faults as exceptions. The exception-port swaps
// call it when a mask covers a hardware fault; false when the handshake or an action failed.
bool mini_mach_install_fault_hook();
bool mini_mach_fault_hook_installed();

// Tests: makes the n-th next mach_port_* or thread creation step fail (0 = never), as a kernel
// out of resources would. Counts mach_port_allocate, mach_port_insert_right,
// mach_port_request_notification and mach_port_move_member calls.
void mini_mach_fail_call_for_testing(int nth);

}  // namespace crash::os
