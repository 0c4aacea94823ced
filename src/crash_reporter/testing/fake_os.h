#pragma once
// Test doubles for the crash reporter's OS interface: fake tasks and threads served from
// scripted buffers, and a scripted write. Real and fake tasks work side by side: a fake is just
// another port in the port table.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "crash_reporter/async/thread_state.h"
#include "crash_reporter/os/os.h"

namespace crash::testing {

// A thread of a fake task; its state is scripted. Answers thread_get_state on its port.
class FakeThread : public os::PortObject {
 public:
  FakeThread(const crash_async_thread_state_t& state, bool failing);
  ~FakeThread() override;
  os::thread_t port() const { return port_; }
  os::kern_return_t threadGetState(os::thread_state_flavor_t flavor, os::thread_state_t state,
                                   os::mach_msg_type_number_t* count) override;

 private:
  os::thread_t port_;
  crash_async_thread_state_t state_;
  bool failing_;
};

// A second task whose memory is byte buffers at chosen addresses. Addresses outside every buffer
// are unmapped (KERN_INVALID_ADDRESS); unreadable ranges give KERN_PROTECTION_FAILURE.
class FakeTask : public os::PortObject {
 public:
  FakeTask();
  ~FakeTask() override;
  FakeTask(const FakeTask&) = delete;
  FakeTask& operator=(const FakeTask&) = delete;

  os::task_t port() const { return port_; }
  void addMemory(os::vm_address_t address, std::vector<std::uint8_t> bytes);
  void addUnreadable(os::vm_address_t address, os::vm_size_t size);
  // A hole inside a buffer: reads there give KERN_INVALID_ADDRESS.
  void addUnmapped(os::vm_address_t address, os::vm_size_t size);
  // A scripted thread; `failing` makes thread_get_state refuse it.
  os::thread_t addThread(const crash_async_thread_state_t& state, bool failing = false);
  int vmReadCalls() const { return vmReadCalls_; }

  os::kern_return_t vmReadOverwrite(os::vm_address_t address, os::vm_size_t size, os::vm_address_t data,
                                    os::vm_size_t* outSize) override;
  // Memory objects over a fake task: heap buffers of exactly the readable length, so AddressSanitizer
  // catches a reader that goes one byte past an object.
  os::kern_return_t snapshot(os::vm_address_t address, os::vm_size_t size, bool requireFull, os::vm_address_t* local,
                             os::vm_size_t* localSize) override;
  void releaseSnapshot(os::vm_address_t local) override;
  int liveSnapshots() const { return liveSnapshots_; }

 private:
  struct Range {
    os::vm_address_t address;
    os::vm_size_t size;
  };
  os::task_t port_;
  std::map<os::vm_address_t, std::vector<std::uint8_t>> memory_;
  std::vector<Range> unreadable_;
  std::vector<Range> unmapped_;
  std::vector<std::unique_ptr<FakeThread>> threads_;
  int vmReadCalls_ = 0;
  int liveSnapshots_ = 0;
};

// Routes os::write through a script while alive. Each call consumes one step; when the script
// runs out, writes succeed whole. Accepted bytes are kept per descriptor-independent log.
class ScriptedWrite {
 public:
  enum class Kind { Full, Short, Interrupt, Fail };
  struct Step {
    Kind kind;
    std::size_t bytes = 0;  // for Short: how many bytes the call takes
  };

  explicit ScriptedWrite(std::vector<Step> script = {});
  ~ScriptedWrite();
  ScriptedWrite(const ScriptedWrite&) = delete;
  ScriptedWrite& operator=(const ScriptedWrite&) = delete;

  int calls() const { return calls_; }
  const std::vector<std::uint8_t>& written() const { return written_; }
  // Bytes accepted by each successful call, in order.
  const std::vector<std::size_t>& chunks() const { return chunks_; }

 private:
  static ssize_t hook(void* context, int fd, const void* data, std::size_t length);
  std::vector<Step> script_;
  std::size_t next_ = 0;
  int calls_ = 0;
  std::vector<std::uint8_t> written_;
  std::vector<std::size_t> chunks_;
};

}  // namespace crash::testing
