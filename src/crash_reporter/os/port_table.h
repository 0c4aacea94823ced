#pragma once
// Internals shared by the port table and the host implementation of the OS interface.
#include "crash_reporter/os/os.h"

namespace crash::os {

// The object serving `name`, or null for an unknown or plain name. Any context.
PortObject* port_object(mach_port_name_t name);
// Adds a user reference to `name`, creating it when absent. Any context.
kern_return_t port_add_ref(mach_port_name_t name);
// The host's read of the own task's memory (os_linux.cpp). Any context.
kern_return_t own_task_read(vm_address_t address, vm_size_t size, vm_address_t data, vm_size_t* outSize);

}  // namespace crash::os
