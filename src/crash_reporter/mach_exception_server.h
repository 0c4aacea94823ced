#pragma once
// The Mach exception server: a receive port and a dedicated thread that waits for exception
// messages, calls the crash reporter's callback for each and replies with the callback's result.
// Here it runs on mini-Mach (os/mini_mach.h), where the fault hook delivers the faults.
#include <atomic>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <vector>

#include "crash_reporter/os/mini_mach.h"
#include "platform/result.h"

namespace crash {

// Called on the server thread for each exception request; its result becomes the reply.
using MachExceptionCallback = os::kern_return_t (*)(os::task_t task, os::thread_t thread,
                                                    os::exception_type_t exceptionType,
                                                    const os::mach_exception_data_type_t* codes,
                                                    os::mach_msg_type_number_t codeCount, void* context);

// The server's state, shared with its thread (152 bytes, allocated zeroed, owned by the server).
struct crash_exception_server_context {
  os::thread_t serverThread;
  os::mach_port_t serverPort;
  os::mach_port_t notifyPort;
  os::mach_port_t portSet;
  MachExceptionCallback callback;
  void* callbackContext;
  // Room for the largest mutex record among the hosts, so the record's size is the same on all.
  union {
    pthread_mutex_t lock;
    std::uint8_t lockStorage[64];
  };
  pthread_cond_t serverCondition;
  std::atomic<bool> serverShouldStop;
  bool serverStopped;
};
static_assert(sizeof(crash_exception_server_context) == 152);

// Saved exception-port registrations in a form the crash path can read (228 bytes).
struct crash_mach_exception_port_set {
  std::uint32_t count;
  os::exception_mask_t masks[os::EXC_TYPES_COUNT];
  os::mach_port_t ports[os::EXC_TYPES_COUNT];
  os::exception_behavior_t behaviors[os::EXC_TYPES_COUNT];
  os::thread_state_flavor_t flavors[os::EXC_TYPES_COUNT];
};
static_assert(sizeof(crash_mach_exception_port_set) == 228);

class MachExceptionPortSet;

// One exception-port registration. Holds one send-right reference of its port.
class MachExceptionPort {
 public:
  MachExceptionPort(os::mach_port_t serverPort, os::exception_mask_t mask, os::exception_behavior_t behavior,
                    os::thread_state_flavor_t flavor);
  ~MachExceptionPort();
  MachExceptionPort(const MachExceptionPort&) = delete;
  MachExceptionPort& operator=(const MachExceptionPort&) = delete;

  os::exception_mask_t mask() const { return mask_; }
  os::mach_port_t serverPort() const { return serverPort_; }
  os::exception_behavior_t behavior() const { return behavior_; }
  os::thread_state_flavor_t flavor() const { return flavor_; }

  // Swaps this registration into the task's (or a thread's) exception ports; the replaced
  // registrations come back as a set.
  platform::Result<std::shared_ptr<MachExceptionPortSet>> registerForTask(os::task_t task) const;
  platform::Result<std::shared_ptr<MachExceptionPortSet>> registerForThread(os::thread_t thread) const;

  // The current registrations for `mask`.
  static platform::Result<std::shared_ptr<MachExceptionPortSet>> exceptionPortsForTask(os::task_t task,
                                                                                      os::exception_mask_t mask);
  static platform::Result<std::shared_ptr<MachExceptionPortSet>> exceptionPortsForThread(os::thread_t thread,
                                                                                        os::exception_mask_t mask);

 private:
  os::exception_mask_t mask_;
  os::mach_port_t serverPort_;
  os::exception_behavior_t behavior_;
  os::thread_state_flavor_t flavor_;
};

class MachExceptionPortSet {
 public:
  // At most EXC_TYPES_COUNT ports (a programming error otherwise: the process aborts).
  explicit MachExceptionPortSet(std::vector<std::shared_ptr<MachExceptionPort>> ports);
  // Takes over the references a query or swap handed out with the record.
  explicit MachExceptionPortSet(const crash_mach_exception_port_set& record);

  const std::vector<std::shared_ptr<MachExceptionPort>>& set() const { return ports_; }
  const crash_mach_exception_port_set& asyncSafeRepresentation() const { return record_; }

 private:
  std::vector<std::shared_ptr<MachExceptionPort>> ports_;
  crash_mach_exception_port_set record_{};
};

class MachExceptionServer {
 public:
  static platform::Result<std::unique_ptr<MachExceptionServer>> create(MachExceptionCallback callback, void* context);
  // Stops the thread and gives back every port (see the stop sequence in the source).
  ~MachExceptionServer();
  MachExceptionServer(const MachExceptionServer&) = delete;
  MachExceptionServer& operator=(const MachExceptionServer&) = delete;

  // A registration for the server port with a fresh send right, default behavior with 64-bit
  // codes and flavor 1.
  platform::Result<std::shared_ptr<MachExceptionPort>> exceptionPortWithMask(os::exception_mask_t mask);
  // The server port after adding a send right to it; the caller owns the reference.
  platform::Result<os::mach_port_t> copySendRightForServer();
  os::thread_t serverThread();

  // Tests: the context, to see the ports and flags.
  const crash_exception_server_context* contextForTesting() const { return context_; }

 private:
  explicit MachExceptionServer(crash_exception_server_context* context) : context_(context) {}
  crash_exception_server_context* context_;
};

// Hands an exception on to the first saved registration that covers it, in the form its
// behavior asks for. Any context (the crash path): only the stack and the record are used.
os::kern_return_t CrashMachExceptionForward(os::task_t task, os::thread_t thread, os::exception_type_t exceptionType,
                                            const os::mach_exception_data_type_t* codes,
                                            os::mach_msg_type_number_t codeCount,
                                            const crash_mach_exception_port_set* portSet);

// Tests: makes the server's thread creation fail once.
void mach_exception_server_fail_thread_for_testing(bool fail);

}  // namespace crash
