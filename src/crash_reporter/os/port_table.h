#pragma once
// Internals shared by the port table and the host implementation of the OS interface.
#include "crash_reporter/os/os.h"

namespace crash::os {

// The object serving `name`, or null for an unknown or plain name. Any context.
PortObject* port_object(mach_port_name_t name);
// Adds a user reference to `name`, creating it when absent. Any context.
kern_return_t port_add_ref(mach_port_name_t name);
// The host's read of the own task's memory (os_linux.cpp). Any context.
// thread_get_state for the own task's kernel threads (threads_linux.cpp). Any context.
kern_return_t own_thread_get_state(thread_t thread, thread_state_flavor_t flavor, thread_state_t state,
                                   mach_msg_type_number_t* count);
// True for the array task_threads hands out, which vm_deallocate must leave alone. Any context.
bool is_thread_list(vm_address_t address);
kern_return_t own_task_read(vm_address_t address, vm_size_t size, vm_address_t data, vm_size_t* outSize);

}  // namespace crash::os
