#pragma once
// The crash reporter's narrow interface to the operating system. Its calls are named after the
// kernel calls the crash reporter was designed around, take their arguments and return their
// kern_return_t results, so the crash-path code reads the same on every host. Two
// implementations serve it side by side: the real one for the own task (os_linux.cpp) and, in
// the test-only library, fake tasks whose ports are served from scripted buffers.
//
// Every function here is async-signal-safe unless its comment says otherwise: no allocation,
// no lock.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace crash::os {

using kern_return_t = int;
using mach_port_t = std::uint32_t;
using mach_port_name_t = std::uint32_t;
using mach_port_right_t = std::uint32_t;
using mach_port_delta_t = std::int32_t;
using task_t = mach_port_t;
using thread_t = mach_port_t;
using vm_address_t = std::uint64_t;
using vm_size_t = std::uint64_t;
using thread_state_flavor_t = int;
using natural_t = std::uint32_t;
using mach_msg_type_number_t = natural_t;
using thread_state_t = natural_t*;
using vm_offset_t = std::uint64_t;
using memory_object_size_t = std::uint64_t;
using vm_prot_t = int;
using vm_inherit_t = int;
using thread_act_t = thread_t;
using thread_act_array_t = thread_act_t*;

constexpr kern_return_t KERN_SUCCESS = 0;
constexpr kern_return_t KERN_INVALID_ADDRESS = 1;
constexpr kern_return_t KERN_PROTECTION_FAILURE = 2;
constexpr kern_return_t KERN_NO_SPACE = 3;
constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
constexpr kern_return_t KERN_FAILURE = 5;
constexpr kern_return_t KERN_RESOURCE_SHORTAGE = 6;
constexpr kern_return_t KERN_NOT_SUPPORTED = 46;
constexpr kern_return_t KERN_INVALID_NAME = 15;
constexpr kern_return_t KERN_INVALID_RIGHT = 17;
constexpr kern_return_t KERN_INVALID_VALUE = 18;
constexpr kern_return_t KERN_UREFS_OVERFLOW = 19;
constexpr kern_return_t KERN_OPERATION_TIMED_OUT = 49;

constexpr mach_port_t MACH_PORT_NULL = 0;
constexpr mach_port_right_t MACH_PORT_RIGHT_SEND = 0;
constexpr int VM_FLAGS_FIXED = 0;
constexpr int VM_FLAGS_ANYWHERE = 1;
constexpr int VM_FLAGS_OVERWRITE = 0x4000;
constexpr vm_prot_t VM_PROT_NONE = 0;
constexpr vm_prot_t VM_PROT_READ = 1;
constexpr vm_prot_t VM_PROT_WRITE = 2;
constexpr vm_inherit_t VM_INHERIT_COPY = 1;

// The port name of the own task. Thread ports are kernel thread ids, which stay below
// 2^22 (the kernel's pid_max limit), so task names live far above them.
constexpr mach_port_name_t kOwnTaskPortName = 0x40000003;
// First name handed to further task ports (fake tasks in tests).
constexpr mach_port_name_t kFirstExtraTaskPortName = 0x40000100;

// What a port beyond the own task and the own threads answers with: fake tasks and their
// threads in tests. The calls run in whatever context the caller runs in.
class PortObject {
 public:
  virtual ~PortObject() = default;
  virtual kern_return_t vmReadOverwrite(vm_address_t address, vm_size_t size, vm_address_t data,
                                        vm_size_t* outSize);
  virtual kern_return_t threadGetState(thread_state_flavor_t flavor, thread_state_t state,
                                       mach_msg_type_number_t* count);
  // A private copy of the task's readable bytes from `address`, at most `size` of them (all of
  // them with `requireFull`), in the caller's address space; see task_snapshot.
  virtual kern_return_t snapshot(vm_address_t address, vm_size_t size, bool requireFull, vm_address_t* local,
                                 vm_size_t* localSize);
  virtual void releaseSnapshot(vm_address_t local);
  // A port with rights of its own (mini-Mach) counts them itself; KERN_NOT_SUPPORTED leaves the
  // count to the port table.
  virtual kern_return_t modRefs(mach_port_right_t right, mach_port_delta_t delta);
};

mach_port_t mach_task_self();
// Adds a user reference to the calling thread's port (its kernel thread id) and returns it; the
// caller drops it with mach_port_deallocate.
mach_port_t mach_thread_self();
kern_return_t mach_port_mod_refs(task_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t delta);
kern_return_t mach_port_deallocate(task_t task, mach_port_name_t name);

kern_return_t vm_read_overwrite(task_t task, vm_address_t address, vm_size_t size,
                                vm_address_t data, vm_size_t* outSize);
// The page size, read once when the program starts.
vm_size_t vm_page_size();
kern_return_t vm_allocate(task_t task, vm_address_t* address, vm_size_t size, int flags);
kern_return_t vm_deallocate(task_t task, vm_address_t address, vm_size_t size);

// A memory entry for the readable bytes of the own task from `offset` (rounded down to its
// page): on return *size is the length of the contiguous readable run from there, at most the
// size asked for. KERN_INVALID_ADDRESS when the first page is unreadable. The entry is a port the
// caller releases with mach_port_deallocate. Any context.
kern_return_t mach_make_memory_entry_64(task_t target_task, memory_object_size_t* size, vm_offset_t offset,
                                        vm_prot_t permission, mach_port_t* object_handle, mach_port_t parent_entry);
// Maps `size` bytes of a memory entry, from `offset` within it, into the own task: with
// VM_FLAGS_FIXED | VM_FLAGS_OVERWRITE at *address inside a region from vm_allocate. Only copy
// semantics exist here: the bytes are copied when mapped and then protected as `cur_protection`.
// Any context.
kern_return_t vm_map(task_t target_task, vm_address_t* address, vm_size_t size, vm_address_t mask, int flags,
                     mach_port_t object, vm_offset_t offset, bool copy, vm_prot_t cur_protection,
                     vm_prot_t max_protection, vm_inherit_t inheritance);
vm_address_t vm_page_mask();

// A task that is not the own task has no memory entries: its memory objects are private copies
// that the task's port object makes (fake tasks in tests keep them in heap buffers of exactly
// the copied length, so a reader that overruns one is caught). Runs in the caller's context.
kern_return_t task_snapshot(task_t task, vm_address_t address, vm_size_t size, bool require_full,
                            vm_address_t* local, vm_size_t* local_size);
void task_snapshot_release(task_t task, vm_address_t local);

// A thread of a fake task answers through its port object. A kernel thread of the own task
// answers only while it is stopped or parked by the suspension handshake (threads.h): flavor 4
// (the x86-64 state) or 7 (the unified form). A thread asked to stop that has not answered yet
// is waited for until its suspension deadline; then KERN_OPERATION_TIMED_OUT.
kern_return_t thread_get_state(thread_t thread, thread_state_flavor_t flavor,
                               thread_state_t state, mach_msg_type_number_t* count);

// The own task's threads: their kernel thread ids, in /proc/self/task order, in an array set up
// once per process (threads.h). The calling thread is always listed; when the list cannot be
// read it is the only one. vm_deallocate of the array and mach_port_deallocate of the ids that
// carry no reference change nothing. One caller at a time (the crash path is serialised).
kern_return_t task_threads(task_t task, thread_act_array_t* threads, mach_msg_type_number_t* count);
// Asks a thread of the own task to stop (a signal handshake, threads.h) and returns at once; the
// thread's state is then read with thread_get_state. A parked thread needs no signal.
kern_return_t thread_suspend(thread_t thread);
// Lets a stopped thread run on; a parked thread stays where it is.
kern_return_t thread_resume(thread_t thread);

// POSIX write as the file layer uses it; tests may route it through a hook.
ssize_t write(int fd, const void* data, std::size_t length);

// --- Port table (stand-in for the kernel's port name space) ---------------------------------
// A fixed-size table of names with atomic user-reference counts; safe from a signal handler.
constexpr std::size_t kPortTableSize = 1024;

// Current user references of `name` in the own task's name space; 0 for an unknown name.
std::uint32_t port_user_refs(mach_port_name_t name);
// Adds a name with one user reference served by `object` (null for a plain name). Set-up side;
// returns false when the table is full or the name exists.
bool port_table_insert(mach_port_name_t name, PortObject* object);
// Removes a name whatever its count. Set-up side.
void port_table_remove(mach_port_name_t name);
// A fresh name for a further task port. Set-up side.
mach_port_name_t port_table_new_task_name();

// --- Hooks for tests --------------------------------------------------------------------------
using WriteHook = ssize_t (*)(void* context, int fd, const void* data, std::size_t length);
// Routes os::write through `hook` (null restores the real write). Not for the crash path.
void set_write_hook_for_testing(WriteHook hook, void* context);
// Makes the own-task copy use its pipe fallback, as when process_vm_readv is refused.
void set_force_pipe_fallback_for_testing(bool force);
// Makes vm_allocate refuse every request of exactly `size` bytes (0 refuses none), so a test can
// fail one kind of region while memory objects of other sizes still map.
void set_vm_allocate_refused_size_for_testing(vm_size_t size);
// vm_allocate calls that succeeded since the process started: own-task memory objects and the
// symbol cache each take one region.
std::uint64_t vm_allocate_count_for_testing();

}  // namespace crash::os
