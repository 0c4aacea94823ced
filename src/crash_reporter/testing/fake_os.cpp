/*
 * Fakes register themselves in the OS layer's port table under a fresh port when constructed and
 * remove it when destroyed, so calls made on that port reach their overrides. A FakeTask answers
 * memory reads byte by byte from its buffers and range lists, builds snapshots as heap copies, and
 * owns its FakeThreads, which answer state queries from a stored state. ScriptedWrite installs a
 * process-wide write hook for its lifetime and answers each call with the next scripted step.
 */
#include "crash_reporter/testing/fake_os.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace crash::testing {

FakeThread::FakeThread(const crash_async_thread_state_t& state, bool failing)
    : port_(os::port_table_new_task_name()), state_(state), failing_(failing) {
  os::port_table_insert(port_, this);
}

FakeThread::~FakeThread() { os::port_table_remove(port_); }

os::kern_return_t FakeThread::threadGetState(os::thread_state_flavor_t flavor, os::thread_state_t state,
                                             os::mach_msg_type_number_t* count) {
  // A failing thread refuses every flavor before any count is checked.
  if (failing_) return os::KERN_FAILURE;
  const std::uint32_t words = state_.state.ash.count;
  // The unified flavors return the stored header words and then the payload, so they need two more
  // words than the payload: a 68-word payload needs *count of at least 70.
  const bool unified = flavor == static_cast<int>(CRASH_ARM_THREAD_STATE) || flavor == static_cast<int>(CRASH_X86_THREAD_STATE);
  if (unified) {
    const std::uint32_t needed = words + 2;
    if (*count < needed) return os::KERN_INVALID_ARGUMENT;
    std::memcpy(state, &state_.state, needed * sizeof(os::natural_t));
    *count = needed;
    return os::KERN_SUCCESS;
  }
  // Any other flavor must equal the stored one, and it gets only the payload.
  if (static_cast<std::uint32_t>(flavor) != state_.state.ash.flavor || *count < words) return os::KERN_INVALID_ARGUMENT;
  std::memcpy(state, &state_.state.uts, words * sizeof(os::natural_t));
  *count = words;
  return os::KERN_SUCCESS;
}

FakeTask::FakeTask() : port_(os::port_table_new_task_name()) { os::port_table_insert(port_, this); }

FakeTask::~FakeTask() { os::port_table_remove(port_); }

void FakeTask::addMemory(os::vm_address_t address, std::vector<std::uint8_t> bytes) {
  memory_[address] = std::move(bytes);
}

void FakeTask::addUnreadable(os::vm_address_t address, os::vm_size_t size) { unreadable_.push_back({address, size}); }

void FakeTask::addUnmapped(os::vm_address_t address, os::vm_size_t size) { unmapped_.push_back({address, size}); }

os::thread_t FakeTask::addThread(const crash_async_thread_state_t& state, bool failing) {
  threads_.push_back(std::make_unique<FakeThread>(state, failing));
  return threads_.back()->port();
}

os::kern_return_t FakeTask::vmReadOverwrite(os::vm_address_t address, os::vm_size_t size, os::vm_address_t data,
                                            os::vm_size_t* outSize) {
  ++vmReadCalls_;
  // A range that wraps past the top of the address space is refused before any byte is copied.
  if (address + size < address) return os::KERN_INVALID_ADDRESS;
  auto* out = reinterpret_cast<std::uint8_t*>(data);
  // Bytes are checked one at a time, holes and unreadable ranges before buffers, so a read may
  // span adjacent buffers. On failure, the bytes before the bad one are already in the output.
  for (os::vm_size_t i = 0; i < size; ++i) {
    const os::vm_address_t a = address + i;
    for (const Range& r : unmapped_) {
      if (a >= r.address && a - r.address < r.size) return os::KERN_INVALID_ADDRESS;
    }
    for (const Range& r : unreadable_) {
      if (a >= r.address && a - r.address < r.size) return os::KERN_PROTECTION_FAILURE;
    }
    // upper_bound finds the first buffer that starts above a, so the buffer before it is the only
    // candidate. With a 16-byte buffer at 0x1000, 0x100f is served and 0x1010 is invalid.
    auto it = memory_.upper_bound(a);
    if (it == memory_.begin()) return os::KERN_INVALID_ADDRESS;
    --it;
    if (a - it->first >= it->second.size()) return os::KERN_INVALID_ADDRESS;
    out[i] = it->second[a - it->first];
  }
  if (outSize) *outSize = size;
  return os::KERN_SUCCESS;
}

os::kern_return_t FakeTask::snapshot(os::vm_address_t address, os::vm_size_t size, bool requireFull,
                                     os::vm_address_t* local, os::vm_size_t* localSize) {
  // Readable bytes run until the first byte a read refuses.
  os::vm_size_t readable = 0;
  std::uint8_t byte;
  // Each probe is a one-byte vmReadOverwrite and counts in vmReadCalls. The address check stops
  // the walk at the top of the address space.
  while (readable < size && address + readable >= address &&
         vmReadOverwrite(address + readable, 1, reinterpret_cast<os::vm_address_t>(&byte), nullptr) == os::KERN_SUCCESS) {
    ++readable;
  }
  // A range with no readable byte fails whether or not requireFull is set.
  if (readable == 0 || (requireFull && readable < size)) return os::KERN_INVALID_ADDRESS;
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(readable));
  if (buffer == nullptr) return os::KERN_RESOURCE_SHORTAGE;
  vmReadOverwrite(address, readable, reinterpret_cast<os::vm_address_t>(buffer), nullptr);
  *local = reinterpret_cast<os::vm_address_t>(buffer);
  *localSize = readable;
  // Each successful snapshot is expected to be matched by releaseSnapshot, which lowers the count
  // again.
  ++liveSnapshots_;
  return os::KERN_SUCCESS;
}

void FakeTask::releaseSnapshot(os::vm_address_t local) {
  std::free(reinterpret_cast<void*>(local));
  --liveSnapshots_;
}

ScriptedWrite::ScriptedWrite(std::vector<Step> script) : script_(std::move(script)) {
  os::set_write_hook_for_testing(&ScriptedWrite::hook, this);
}

ScriptedWrite::~ScriptedWrite() { os::set_write_hook_for_testing(nullptr, nullptr); }

ssize_t ScriptedWrite::hook(void* context, int, const void* data, std::size_t length) {
  auto* self = static_cast<ScriptedWrite*>(context);
  ++self->calls_;
  Step step{Kind::Full};
  // Once the script is used up, every call takes the whole buffer.
  if (self->next_ < self->script_.size()) step = self->script_[self->next_++];
  std::size_t taken = length;
  switch (step.kind) {
    case Kind::Full: break;
    case Kind::Short: taken = step.bytes < length ? step.bytes : length; break;
    // Interrupt and Fail count in calls but add nothing to written or chunks.
    case Kind::Interrupt: errno = EINTR; return -1;
    case Kind::Fail: errno = EIO; return -1;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  self->written_.insert(self->written_.end(), bytes, bytes + taken);
  self->chunks_.push_back(taken);
  return static_cast<ssize_t>(taken);
}

}  // namespace crash::testing
