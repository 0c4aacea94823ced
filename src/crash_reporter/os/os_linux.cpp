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

kern_return_t vm_allocate(task_t task, vm_address_t* address, vm_size_t size, int flags) {
  // Set-up side (mmap is not on the crash path's list, though the kernel call itself is safe).
  if (task != mach_task_self() || (flags & VM_FLAGS_ANYWHERE) == 0) return KERN_INVALID_ARGUMENT;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return KERN_NO_SPACE;
  *address = reinterpret_cast<vm_address_t>(p);
  return KERN_SUCCESS;
}

kern_return_t vm_deallocate(task_t task, vm_address_t address, vm_size_t size) {
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  if (size == 0) return KERN_SUCCESS;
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

void set_force_pipe_fallback_for_testing(bool force) { forcePipe.store(force, std::memory_order_relaxed); }

}  // namespace crash::os
