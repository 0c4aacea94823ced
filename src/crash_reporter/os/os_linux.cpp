// The OS interface on Linux, for the own task: memory is read through process_vm_readv on our
// own pid (or, where that call is refused, through a pipe), so a bad address becomes an error
// code instead of a fault.
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "crash_reporter/os/os.h"
#include "crash_reporter/os/port_table.h"

namespace crash::os {

namespace {

// Read once before main; sysconf is not promised to be async-signal-safe.
const vm_size_t kPageSize = static_cast<vm_size_t>(::sysconf(_SC_PAGESIZE));

std::atomic<bool> forcePipe{false};
std::atomic<bool> vmReadvRefused{false};
std::atomic<WriteHook> writeHook{nullptr};
std::atomic<void*> writeHookContext{nullptr};
std::atomic<vm_size_t> refusedAllocationSize{0};
std::atomic<std::uint64_t> allocationCount{0};

kern_return_t classifyFault(vm_address_t address) {
  // Any context: tells an unmapped page (ENOMEM from mincore) from a mapped, unreadable one.
  const vm_address_t page = address & ~(kPageSize - 1);
  unsigned char residency = 0;
  if (::mincore(reinterpret_cast<void*>(page), kPageSize, &residency) != 0 && errno == ENOMEM) {
    return KERN_INVALID_ADDRESS;
  }
  return KERN_PROTECTION_FAILURE;
}

// Outcome of one copy method: done, refused (try the other method), or a kernel result.
constexpr kern_return_t kRefused = -1;

kern_return_t readWithVmReadv(vm_address_t address, vm_size_t size, vm_address_t data) {
  // Any context.
  const pid_t self = static_cast<pid_t>(::syscall(SYS_getpid));
  vm_size_t done = 0;
  while (done < size) {
    struct iovec local = {reinterpret_cast<void*>(data + done), size - done};
    struct iovec remote = {reinterpret_cast<void*>(address + done), size - done};
    const ssize_t n = ::process_vm_readv(self, &local, 1, &remote, 1, 0);
    if (n > 0) {
      done += static_cast<vm_size_t>(n);
      continue;
    }
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) return kRefused;
    if (n == 0 || errno == EFAULT) return classifyFault(address + done);
    if (errno == EINTR) continue;
    return KERN_FAILURE;
  }
  return KERN_SUCCESS;
}

kern_return_t readWithPipe(vm_address_t address, vm_size_t size, vm_address_t data) {
  // Any context, reentrant: every call makes its own pipe. The kernel copies the source into
  // the pipe, so a bad source gives EFAULT instead of a fault.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return KERN_RESOURCE_SHORTAGE;
  // The chunk never exceeds the pipe's capacity, so the write completes without a reader.
  const vm_size_t chunk = kPageSize;
  kern_return_t result = KERN_SUCCESS;
  vm_size_t done = 0;
  while (done < size && result == KERN_SUCCESS) {
    const vm_size_t want = (size - done) < chunk ? (size - done) : chunk;
    const ssize_t written = ::write(fds[1], reinterpret_cast<const void*>(address + done), want);
    if (written < 0) {
      if (errno == EINTR) continue;
      result = errno == EFAULT ? classifyFault(address + done) : KERN_FAILURE;
      break;
    }
    vm_size_t got = 0;
    while (got < static_cast<vm_size_t>(written)) {
      const ssize_t n = ::read(fds[0], reinterpret_cast<void*>(data + done + got),
                               static_cast<vm_size_t>(written) - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        result = KERN_FAILURE;
        break;
      }
      got += static_cast<vm_size_t>(n);
    }
    done += got;
    // A short write stopped at a bad page: the next round's write reports it.
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return result;
}

}  // namespace

kern_return_t own_task_read(vm_address_t address, vm_size_t size, vm_address_t data, vm_size_t* outSize) {
  // Any context, including signal handlers.
  if (size == 0) {
    if (outSize) *outSize = 0;
    return KERN_SUCCESS;
  }
  if (address + size < address) return KERN_INVALID_ADDRESS;
  kern_return_t result = kRefused;
  if (!forcePipe.load(std::memory_order_relaxed) && !vmReadvRefused.load(std::memory_order_relaxed)) {
    result = readWithVmReadv(address, size, data);
    if (result == kRefused) vmReadvRefused.store(true, std::memory_order_relaxed);
  }
  if (result == kRefused) result = readWithPipe(address, size, data);
  if (outSize) *outSize = result == KERN_SUCCESS ? size : 0;
  return result;
}

mach_port_t mach_thread_self() {
  // Any context: the port is the kernel thread id, with one more user reference.
  const auto tid = static_cast<mach_port_t>(::syscall(SYS_gettid));
  return port_add_ref(tid) == KERN_SUCCESS ? tid : MACH_PORT_NULL;
}

vm_size_t vm_page_size() { return kPageSize; }

vm_address_t vm_page_mask() { return kPageSize - 1; }

namespace {

// Memory entries of the own task: a fixed pool of (port name, range) records. A record is free
// when its name is 0 or its port has no reference left, so releasing the entry's port is all it
// takes to free it. Claimed with compare-and-swap: any context.
struct MemoryEntry {
  std::atomic<mach_port_name_t> name{0};
  std::atomic<vm_address_t> address{0};
  std::atomic<vm_size_t> size{0};
};
constexpr std::size_t kMemoryEntrySlots = 256;
constinit MemoryEntry memoryEntries[kMemoryEntrySlots];

// Pages probed per system call: one single-byte piece per page, all in one process_vm_readv,
// which stops at the first piece it cannot read.
constexpr std::size_t kProbePagesPerCall = 64;

vm_size_t readablePages(vm_address_t start, vm_size_t pages) {
  // Any context: how many pages from `start` (page-aligned) can be read, in a row.
  vm_size_t done = 0;
  const pid_t self = static_cast<pid_t>(::syscall(SYS_getpid));
  while (done < pages) {
    const std::size_t n = pages - done < kProbePagesPerCall ? pages - done : kProbePagesPerCall;
    struct iovec remote[kProbePagesPerCall];
    std::uint8_t sink[kProbePagesPerCall];
    for (std::size_t i = 0; i < n; ++i) remote[i] = {reinterpret_cast<void*>(start + (done + i) * kPageSize), 1};
    struct iovec local = {sink, n};
    ssize_t got = -1;
    if (!forcePipe.load(std::memory_order_relaxed) && !vmReadvRefused.load(std::memory_order_relaxed)) {
      got = ::process_vm_readv(self, &local, 1, remote, n, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == ENOSYS || errno == EPERM)) vmReadvRefused.store(true, std::memory_order_relaxed);
    }
    if (got < 0 && (forcePipe.load(std::memory_order_relaxed) || vmReadvRefused.load(std::memory_order_relaxed))) {
      // Page by page through the fallback copy.
      got = 0;
      while (static_cast<std::size_t>(got) < n &&
             own_task_read(start + (done + got) * kPageSize, 1, reinterpret_cast<vm_address_t>(sink), nullptr) ==
                 KERN_SUCCESS) {
        ++got;
      }
    }
    if (got <= 0) break;
    done += static_cast<vm_size_t>(got);
    if (static_cast<std::size_t>(got) < n) break;
  }
  return done;
}

MemoryEntry* findEntry(mach_port_name_t name) {
  if (name == MACH_PORT_NULL || port_user_refs(name) == 0) return nullptr;
  for (MemoryEntry& entry : memoryEntries) {
    if (entry.name.load(std::memory_order_acquire) == name) return &entry;
  }
  return nullptr;
}

}  // namespace

kern_return_t mach_make_memory_entry_64(task_t target_task, memory_object_size_t* size, vm_offset_t offset,
                                        vm_prot_t permission, mach_port_t* object_handle, mach_port_t parent_entry) {
  // Any context: probes page by page how far readable memory runs, then records the run.
  if (target_task != mach_task_self() || parent_entry != MACH_PORT_NULL || size == nullptr ||
      object_handle == nullptr || (permission & ~VM_PROT_READ) != 0) {
    return KERN_INVALID_ARGUMENT;
  }
  const vm_address_t start = offset & ~(kPageSize - 1);
  const vm_size_t wanted = *size + (offset - start);
  if (wanted < *size) return KERN_INVALID_ARGUMENT;
  const vm_size_t pages = (wanted + kPageSize - 1) / kPageSize;
  if (start + pages * kPageSize < start) return KERN_INVALID_ARGUMENT;
  vm_size_t covered = readablePages(start, pages) * kPageSize;
  if (covered == 0) return KERN_INVALID_ADDRESS;
  if (covered > wanted) covered = wanted;

  const mach_port_name_t name = port_table_new_task_name();
  if (port_add_ref(name) != KERN_SUCCESS) return KERN_RESOURCE_SHORTAGE;
  for (MemoryEntry& entry : memoryEntries) {
    mach_port_name_t current = entry.name.load(std::memory_order_acquire);
    if (current != 0 && port_user_refs(current) != 0) continue;
    entry.address.store(start, std::memory_order_relaxed);
    entry.size.store(covered, std::memory_order_relaxed);
    if (entry.name.compare_exchange_strong(current, name, std::memory_order_acq_rel)) {
      *size = covered - (offset - start);
      *object_handle = name;
      return KERN_SUCCESS;
    }
  }
  mach_port_deallocate(mach_task_self(), name);
  return KERN_RESOURCE_SHORTAGE;
}

kern_return_t vm_map(task_t target_task, vm_address_t* address, vm_size_t size, vm_address_t mask, int flags,
                     mach_port_t object, vm_offset_t offset, bool copy, vm_prot_t cur_protection,
                     vm_prot_t max_protection, vm_inherit_t inheritance) {
  // Any context: copies the entry's bytes into place and write-protects them, so the result is
  // a snapshot that later writes in the source do not change.
  (void)max_protection;
  (void)inheritance;
  if (target_task != mach_task_self() || address == nullptr || !copy || mask != 0 ||
      (flags & VM_FLAGS_ANYWHERE) != 0 || (*address & (kPageSize - 1)) != 0) {
    return KERN_INVALID_ARGUMENT;
  }
  MemoryEntry* entry = findEntry(object);
  if (entry == nullptr) return KERN_INVALID_NAME;
  const vm_address_t source = entry->address.load(std::memory_order_relaxed);
  const vm_size_t available = entry->size.load(std::memory_order_relaxed);
  if (offset > available || size > available - offset) return KERN_INVALID_ARGUMENT;
  const kern_return_t kr = own_task_read(source + offset, size, *address, nullptr);
  if (kr != KERN_SUCCESS) return kr;
  const vm_size_t rounded = (size + kPageSize - 1) & ~(kPageSize - 1);
  if (::mprotect(reinterpret_cast<void*>(*address), rounded, (cur_protection & VM_PROT_WRITE) != 0
                                                                    ? PROT_READ | PROT_WRITE
                                                                    : PROT_READ) != 0) {
    return KERN_FAILURE;
  }
  return KERN_SUCCESS;
}

kern_return_t vm_allocate(task_t task, vm_address_t* address, vm_size_t size, int flags) {
  // Any context: mmap is a plain system call (not on the POSIX list, but it takes no lock of
  // the C library); memory objects reserve their regions with it at crash time.
  if (task != mach_task_self() || (flags & VM_FLAGS_ANYWHERE) == 0) return KERN_INVALID_ARGUMENT;
  if (size == refusedAllocationSize.load(std::memory_order_relaxed)) return KERN_NO_SPACE;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return KERN_NO_SPACE;
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  *address = reinterpret_cast<vm_address_t>(p);
  return KERN_SUCCESS;
}

kern_return_t vm_deallocate(task_t task, vm_address_t address, vm_size_t size) {
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  if (size == 0 || is_thread_list(address)) return KERN_SUCCESS;  // the thread list is kept for reuse
  return ::munmap(reinterpret_cast<void*>(address), size) == 0 ? KERN_SUCCESS : KERN_INVALID_ADDRESS;
}

ssize_t write(int fd, const void* data, std::size_t length) {
  // Any context.
  if (WriteHook hook = writeHook.load(std::memory_order_acquire)) {
    return hook(writeHookContext.load(std::memory_order_acquire), fd, data, length);
  }
  return ::write(fd, data, length);
}

void set_write_hook_for_testing(WriteHook hook, void* context) {
  writeHookContext.store(context, std::memory_order_release);
  writeHook.store(hook, std::memory_order_release);
}

void set_vm_allocate_refused_size_for_testing(vm_size_t size) {
  refusedAllocationSize.store(size, std::memory_order_relaxed);
}

std::uint64_t vm_allocate_count_for_testing() { return allocationCount.load(std::memory_order_relaxed); }

void set_force_pipe_fallback_for_testing(bool force) { forcePipe.store(force, std::memory_order_relaxed); }

}  // namespace crash::os
