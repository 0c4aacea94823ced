// The port name space stand-in: a fixed table of names with atomic user-reference counts.
// Lookups and reference changes run in any context, including signal handlers; they only use
// atomic loads, stores and compare-and-swap on preallocated slots.
#include <array>
#include <atomic>

#include "crash_reporter/os/os.h"
#include "crash_reporter/os/port_table.h"

namespace crash::os {

namespace {

struct PortSlot {
  std::atomic<mach_port_name_t> name{0};
  std::atomic<std::uint32_t> refs{0};
  std::atomic<PortObject*> object{nullptr};
};

struct PortTable {
  std::array<PortSlot, kPortTableSize> slots;
  std::atomic<mach_port_name_t> nextTaskName{kFirstExtraTaskPortName};
};

// Zero-initialised at load time; the own task's slot is filled on first use.
constinit PortTable table;

void ensureOwnTask() {
  // Any context: the first caller claims slot 0 for the own task; later callers see it set.
  mach_port_name_t expected = 0;
  if (table.slots[0].name.load(std::memory_order_acquire) == kOwnTaskPortName) return;
  table.slots[0].refs.store(1, std::memory_order_relaxed);
  table.slots[0].name.compare_exchange_strong(expected, kOwnTaskPortName, std::memory_order_acq_rel);
}

PortSlot* find(mach_port_name_t name) {
  // Any context, lock-free.
  ensureOwnTask();
  if (name == MACH_PORT_NULL) return nullptr;
  for (PortSlot& slot : table.slots) {
    if (slot.name.load(std::memory_order_acquire) == name) return &slot;
  }
  return nullptr;
}

PortSlot* claim(mach_port_name_t name, std::uint32_t refs, PortObject* object) {
  // Any context: takes a free slot by compare-and-swap on its name.
  ensureOwnTask();
  for (std::size_t i = 1; i < table.slots.size(); ++i) {
    PortSlot& slot = table.slots[i];
    mach_port_name_t expected = 0;
    if (slot.name.load(std::memory_order_relaxed) != 0) continue;
    slot.refs.store(refs, std::memory_order_relaxed);
    slot.object.store(object, std::memory_order_relaxed);
    if (slot.name.compare_exchange_strong(expected, name, std::memory_order_acq_rel)) return &slot;
  }
  return nullptr;
}

void release(PortSlot* slot) {
  // Any context: the slot's count reached 0; free it for reuse.
  slot->object.store(nullptr, std::memory_order_relaxed);
  slot->name.store(0, std::memory_order_release);
}

}  // namespace

kern_return_t PortObject::vmReadOverwrite(vm_address_t, vm_size_t, vm_address_t, vm_size_t*) {
  return KERN_INVALID_ARGUMENT;
}

kern_return_t PortObject::threadGetState(thread_state_flavor_t, thread_state_t, mach_msg_type_number_t*) {
  return KERN_INVALID_ARGUMENT;
}

kern_return_t PortObject::snapshot(vm_address_t, vm_size_t, bool, vm_address_t*, vm_size_t*) {
  return KERN_INVALID_ARGUMENT;
}

void PortObject::releaseSnapshot(vm_address_t) {}

kern_return_t PortObject::modRefs(mach_port_right_t, mach_port_delta_t) { return KERN_NOT_SUPPORTED; }

kern_return_t task_snapshot(task_t task, vm_address_t address, vm_size_t size, bool require_full,
                            vm_address_t* local, vm_size_t* local_size) {
  PortObject* object = task == mach_task_self() ? nullptr : port_object(task);
  if (object == nullptr) return KERN_INVALID_ARGUMENT;
  return object->snapshot(address, size, require_full, local, local_size);
}

void task_snapshot_release(task_t task, vm_address_t local) {
  if (PortObject* object = task == mach_task_self() ? nullptr : port_object(task)) object->releaseSnapshot(local);
}

mach_port_t mach_task_self() {
  // Any context; the own task's name holds one permanent reference, as a cached self port.
  ensureOwnTask();
  return kOwnTaskPortName;
}

PortObject* port_object(mach_port_name_t name) {
  PortSlot* slot = find(name);
  return slot ? slot->object.load(std::memory_order_acquire) : nullptr;
}

kern_return_t port_add_ref(mach_port_name_t name) {
  // Any context: adds a reference to an existing name or creates it with one.
  if (PortSlot* slot = find(name)) {
    slot->refs.fetch_add(1, std::memory_order_acq_rel);
    return KERN_SUCCESS;
  }
  return claim(name, 1, nullptr) ? KERN_SUCCESS : KERN_NO_SPACE;
}

kern_return_t mach_port_mod_refs(task_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t delta) {
  // Any context.
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  PortSlot* slot = find(name);
  if (slot == nullptr) return KERN_INVALID_NAME;
  if (PortObject* object = slot->object.load(std::memory_order_acquire)) {
    const kern_return_t kr = object->modRefs(right, delta);
    if (kr != KERN_NOT_SUPPORTED) return kr;
  }
  if (right != MACH_PORT_RIGHT_SEND) return KERN_INVALID_RIGHT;
  std::uint32_t refs = slot->refs.load(std::memory_order_acquire);
  for (;;) {
    const std::int64_t next = static_cast<std::int64_t>(refs) + delta;
    if (next < 0) return KERN_INVALID_VALUE;
    if (next > UINT32_MAX) return KERN_UREFS_OVERFLOW;
    if (slot->refs.compare_exchange_weak(refs, static_cast<std::uint32_t>(next), std::memory_order_acq_rel)) {
      if (next == 0 && name != kOwnTaskPortName) release(slot);
      return KERN_SUCCESS;
    }
  }
}

kern_return_t mach_port_deallocate(task_t task, mach_port_name_t name) {
  // Any context.
  return mach_port_mod_refs(task, name, MACH_PORT_RIGHT_SEND, -1);
}

std::uint32_t port_user_refs(mach_port_name_t name) {
  PortSlot* slot = find(name);
  return slot ? slot->refs.load(std::memory_order_acquire) : 0;
}

bool port_table_insert(mach_port_name_t name, PortObject* object) {
  if (find(name) != nullptr) return false;
  return claim(name, 1, object) != nullptr;
}

void port_table_remove(mach_port_name_t name) {
  if (name == kOwnTaskPortName) return;
  if (PortSlot* slot = find(name)) release(slot);
}

mach_port_name_t port_table_new_task_name() {
  return table.nextTaskName.fetch_add(1, std::memory_order_relaxed);
}

kern_return_t vm_read_overwrite(task_t task, vm_address_t address, vm_size_t size,
                                vm_address_t data, vm_size_t* outSize) {
  // Any context: the own task reads through the kernel, any other port through its object.
  if (task == mach_task_self()) return own_task_read(address, size, data, outSize);
  if (PortObject* object = port_object(task)) return object->vmReadOverwrite(address, size, data, outSize);
  return KERN_INVALID_ARGUMENT;
}

kern_return_t thread_get_state(thread_t thread, thread_state_flavor_t flavor, thread_state_t state,
                               mach_msg_type_number_t* count) {
  // Any context: fake threads through their port object, the own task's threads through the
  // suspension handshake.
  if (PortObject* object = port_object(thread)) return object->threadGetState(flavor, state, count);
  return own_thread_get_state(thread, flavor, state, count);
}

}  // namespace crash::os
