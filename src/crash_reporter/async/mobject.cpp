// Memory objects. Any context, crash path included.
#include "crash_reporter/async/mobject.h"

namespace os = crash::os;

namespace {

// Builds the object for a foreign task from the snapshot that os::task_snapshot returns, passing
// require_full through unchanged. A zero copied size counts as nothing readable. A kernel resource
// shortage maps to CRASH_E_INTERNAL, the header's "no local region" code. Every other failure maps
// to CRASH_E_NOMEM.
crash_error_t initFromSnapshot(crash_async_mobject_t* mobject, os::task_t task, std::uint64_t task_address,
                               std::uint64_t length, bool require_full) {
  // Another task's port object makes the copy itself (see os::task_snapshot).
  os::vm_address_t local = 0;
  os::vm_size_t copied = 0;
  const os::kern_return_t kr = os::task_snapshot(task, task_address, length, require_full, &local, &copied);
  if (kr == os::KERN_RESOURCE_SHORTAGE) return CRASH_E_INTERNAL;
  if (kr != os::KERN_SUCCESS || copied == 0) return CRASH_E_NOMEM;
  // The snapshot begins exactly at task_address, so unlike the own-task path there is no page
  // rounding. The mapping and the readable window therefore coincide.
  mobject->vm_address = local;
  mobject->vm_length = copied;
  mobject->address = local;
  mobject->length = copied;
  // The slide is kept signed so remap_address can undo it by subtraction. For example,
  // task_address 0x10010 copied to local 0x7000 gives a slide of 0x9010.
  mobject->slide = static_cast<std::int64_t>(task_address - local);
  mobject->task_address = task_address;
  mobject->task = task;
  // Takes one send-right reference so the task port stays valid for the object's lifetime.
  // crash_async_mobject_free gives it back.
  os::mach_port_mod_refs(os::mach_task_self(), task, os::MACH_PORT_RIGHT_SEND, 1);
  return CRASH_E_NONE;
}

}  // namespace

// The own-task path rounds the range out to whole pages. Without require_full it first measures
// the readable prefix. It then reserves a fresh region and fills it with copy mappings, so later
// writes to the source memory are not seen through the object.
crash_error_t crash_async_mobject_init(crash_async_mobject_t* mobject, os::task_t task, std::uint64_t task_address,
                                       std::uint64_t length, bool require_full) {
  // Any context.
  if (task != os::mach_task_self()) return initFromSnapshot(mobject, task, task_address, length, require_full);

  const std::uint64_t page_mask = os::vm_page_mask();
  std::uint64_t end;
  // Rejects a range whose end overflows, and one whose rounding up at the next steps would
  // overflow. For example, task_address UINT64_MAX - 4 with length 10 fails the addition.
  if (__builtin_add_overflow(task_address, length, &end) || end > UINT64_MAX - page_mask) return CRASH_E_NOMEM;
  // Example with 4 KiB pages (mask 0xFFF): task_address 0x5064 and length 0x1000 give end 0x6064,
  // page_start 0x5000, page_end 0x7000 and total 0x2000.
  const std::uint64_t page_start = task_address & ~page_mask;
  const std::uint64_t page_end = (end + page_mask) & ~page_mask;
  std::uint64_t total = page_end - page_start;

  // Probes with memory entries from page_start onward. Each call may shrink entry_size to what it
  // could cover, so the loop advances by the granted size. It stops at the first unmapped or
  // unreadable page, leaving covered as the readable prefix in bytes.
  if (!require_full) {
    // A zero length at a page-aligned address rounds to total 0, so nothing can be mapped.
    if (total == 0) return CRASH_E_NOMEM;
    std::uint64_t covered = 0;
    while (covered < total) {
      os::memory_object_size_t entry_size = total - covered;
      os::mach_port_t entry = os::MACH_PORT_NULL;
      if (os::mach_make_memory_entry_64(os::mach_task_self(), &entry_size, page_start + covered, os::VM_PROT_READ,
                                        &entry, os::MACH_PORT_NULL) != os::KERN_SUCCESS) {
        break;
      }
      // The probe entries only measure the range. Each one is released at once, and the mapping
      // loop below asks for fresh entries.
      os::mach_port_deallocate(os::mach_task_self(), entry);
      covered += entry_size;
    }
    // Nothing is readable when the very first page already fails.
    if (covered == 0) return CRASH_E_NOMEM;
    total = covered;
  }

  os::vm_address_t region = 0;
  // The whole local region is reserved first, so each piece below can be placed at a fixed offset
  // inside it.
  if (total == 0 || os::vm_allocate(os::mach_task_self(), &region, total, os::VM_FLAGS_ANYWHERE) != os::KERN_SUCCESS) {
    return CRASH_E_INTERNAL;
  }
  std::uint64_t mapped = 0;
  // Maps piece by piece because one memory entry may cover less than was asked. FIXED|OVERWRITE
  // replaces the reserved pages at region + mapped. The copy flag gives a private copy. With
  // require_full, any unreadable page ends the whole init here.
  while (mapped < total) {
    os::memory_object_size_t entry_size = total - mapped;
    os::mach_port_t entry = os::MACH_PORT_NULL;
    if (os::mach_make_memory_entry_64(os::mach_task_self(), &entry_size, page_start + mapped, os::VM_PROT_READ,
                                      &entry, os::MACH_PORT_NULL) != os::KERN_SUCCESS) {
      // Releases the entire region, including pieces already mapped. The object itself is left
      // untouched on failure.
      os::vm_deallocate(os::mach_task_self(), region, total);
      return CRASH_E_NOMEM;
    }
    os::vm_address_t target = region + mapped;
    const os::kern_return_t kr =
        os::vm_map(os::mach_task_self(), &target, entry_size, 0, os::VM_FLAGS_FIXED | os::VM_FLAGS_OVERWRITE, entry, 0,
                   true, os::VM_PROT_READ, os::VM_PROT_READ, os::VM_INHERIT_COPY);
    // The entry port is only needed for vm_map. It is released before kr is checked, so both paths
    // drop it.
    os::mach_port_deallocate(os::mach_task_self(), entry);
    if (kr != os::KERN_SUCCESS) {
      os::vm_deallocate(os::mach_task_self(), region, total);
      return CRASH_E_NOMEM;
    }
    mapped += entry_size;
  }

  mobject->vm_address = region;
  mobject->vm_length = total;
  // Keeps the in-page offset: in the example above, 0x5064 lands at region + 0x64.
  mobject->address = region + (task_address - page_start);
  // Clips length when the probe shortened total. With page size P, a start at the second page + 8
  // and length 2P has only that one page readable. So available and length become P - 8.
  const std::uint64_t available = total - (task_address - page_start);
  mobject->length = length < available ? length : available;
  // The slide is measured against the offset local address, not against the region start.
  mobject->slide = static_cast<std::int64_t>(task_address - mobject->address);
  mobject->task_address = task_address;
  mobject->task = task;
  os::mach_port_mod_refs(os::mach_task_self(), task, os::MACH_PORT_RIGHT_SEND, 1);
  return CRASH_E_NONE;
}

// Returns the task-side address the object was made for, not the local copy's address.
std::uint64_t crash_async_mobject_base_address(const crash_async_mobject_t* mobject) { return mobject->task_address; }
std::uint64_t crash_async_mobject_length(const crash_async_mobject_t* mobject) { return mobject->length; }
os::task_t crash_async_mobject_task(const crash_async_mobject_t* mobject) { return mobject->task; }

// pointer is a local address. The signed offset and the length are both applied with overflow
// checks, and the result must lie within [address, address + length). For example, a 64-byte
// object accepts offset 0 with length 64 but rejects offset 1 with length 64.
bool crash_async_mobject_verify_local_pointer(const crash_async_mobject_t* mobject, std::uintptr_t pointer,
                                              std::int64_t offset, std::size_t length) {
  // Any context.
  std::uint64_t start;
  if (!crash_async_address_apply_offset(pointer, offset, &start)) return false;
  std::uint64_t end;
  if (__builtin_add_overflow(start, length, &end)) return false;
  return start >= mobject->address && end <= mobject->address + mobject->length;
}

void* crash_async_mobject_remap_address(const crash_async_mobject_t* mobject, std::uint64_t task_address,
                                        std::int64_t offset, std::size_t length) {
  // Any context.
  const std::uintptr_t local = task_address - static_cast<std::uint64_t>(mobject->slide);
  if (!crash_async_mobject_verify_local_pointer(mobject, local, offset, length)) return nullptr;
  std::uint64_t result;
  // The same call already succeeded inside the check above, so its result is not tested again.
  crash_async_address_apply_offset(local, offset, &result);
  return reinterpret_cast<void*>(result);
}

crash_error_t crash_async_mobject_read_uint8(const crash_async_mobject_t* mobject, std::uint64_t task_address,
                                             std::int64_t offset, std::uint8_t* out) {
  // On a null pointer the function returns CRASH_E_INVAL and *out is left unwritten.
  const auto* p = static_cast<const std::uint8_t*>(crash_async_mobject_remap_address(mobject, task_address, offset, 1));
  if (p == nullptr) return CRASH_E_INVAL;
  *out = *p;
  return CRASH_E_NONE;
}

namespace {

// Any context: remaps sizeof(T) bytes and passes them through the byte order's swap.
template <typename T>
crash_error_t readSwapped(const crash_async_mobject_t* mobject, T (*swap)(T), std::uint64_t task_address,
                          std::int64_t offset, T* out) {
  const void* p = crash_async_mobject_remap_address(mobject, task_address, offset, sizeof(T));
  if (p == nullptr) return CRASH_E_INVAL;
  T v;
  // Copies through memcpy because the local address need not be aligned for T.
  __builtin_memcpy(&v, p, sizeof(v));
  *out = swap(v);
  return CRASH_E_NONE;
}

}  // namespace

crash_error_t crash_async_mobject_read_uint16(const crash_async_mobject_t* mobject,
                                              const crash_async_byteorder_t* byteorder, std::uint64_t task_address,
                                              std::int64_t offset, std::uint16_t* out) {
  return readSwapped(mobject, byteorder->swap16, task_address, offset, out);
}

crash_error_t crash_async_mobject_read_uint32(const crash_async_mobject_t* mobject,
                                              const crash_async_byteorder_t* byteorder, std::uint64_t task_address,
                                              std::int64_t offset, std::uint32_t* out) {
  return readSwapped(mobject, byteorder->swap32, task_address, offset, out);
}

crash_error_t crash_async_mobject_read_uint64(const crash_async_mobject_t* mobject,
                                              const crash_async_byteorder_t* byteorder, std::uint64_t task_address,
                                              std::int64_t offset, std::uint64_t* out) {
  return readSwapped(mobject, byteorder->swap64, task_address, offset, out);
}

// Releases the local mapping or the snapshot, according to which path init took. It then drops the
// task reference.
void crash_async_mobject_free(crash_async_mobject_t* mobject) {
  // Any context.
  if (mobject->task == os::mach_task_self()) {
    // A view in place (vm_length 0) has no local mapping of its own.
    if (mobject->vm_length != 0) os::vm_deallocate(os::mach_task_self(), mobject->vm_address, mobject->vm_length);
  } else {
    os::task_snapshot_release(mobject->task, mobject->vm_address);
  }
  // Balances the mach_port_mod_refs taken at init; the tests' reference counts check exactly this.
  os::mach_port_deallocate(os::mach_task_self(), mobject->task);
  mobject->vm_address = 0;
  mobject->vm_length = 0;
}
