// The Mach exception server. Set-up and stop run on ordinary threads; the server loop runs on
// its own thread; CrashMachExceptionForward runs on the crash path (no allocation, no lock).
#include "crash_reporter/mach_exception_server.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "crash_reporter/reporter_error.h"
#include "platform/log.h"

namespace crash {

namespace {

using namespace crash::os;

// Message id the destructor sends to notifyPort; the loop stops on it only when serverShouldStop
// is also set, so the id alone never ends the server.
constexpr mach_msg_id_t kStopMessageId = static_cast<mach_msg_id_t>(0xDEADBEEFu);
// Requests shorter than this are answered with KERN_FAILURE before the count or any code is read.
constexpr mach_msg_size_t kMinimumRequestSize = 76;
// Offset where the 64-bit codes begin in a received request; the 32-bit code count sits just
// before it, at byte 64.
constexpr mach_msg_size_t kCodesOffset = 68;
// Port name handled like MACH_PORT_NULL throughout: no reference is taken or dropped for it, and
// forwarding skips it.
constexpr mach_port_t kDeadPort = 0xFFFFFFFFu;
// Flavor given to every port that exceptionPortWithMask builds.
constexpr thread_state_flavor_t kDefaultFlavor = 1;
// One-shot test switch: create swaps it back to false and, if it was true, acts as though
// pthread_create had returned EAGAIN.
std::atomic<bool> gFailThread{false};

// Info-level system log with the reporter prefix, used for reference-count errors that are
// reported but not returned to the caller.
void logLine(const std::string& text) { platform::log::system("[CrashReporter] " + text, platform::log::kLevelInfo); }

// Logs at error level and then aborts; used when a set would overflow its fixed arrays of
// EXC_TYPES_COUNT entries, and when serverThread is asked of a server with no context.
[[noreturn]] void failAssertion(const char* text) {
  platform::log::system(text, platform::log::kLevelError);
  std::abort();
}

// Rounds up to whole pages by masking, which needs a power-of-two page size; with 4096-byte pages,
// 76 becomes (76 + 4095) & ~4095 = 4096, and 4097 becomes 8192.
vm_size_t roundPage(vm_size_t size) { return (size + vm_page_size() - 1) & ~(vm_page_size() - 1); }

// Answers a request with only a return code, in the MIG reply shape of header, NDR record and
// result.
void reply(const mach_msg_header_t* request, kern_return_t result) {
  struct {
    mach_msg_header_t header;
    NDR_record_t ndr;
    kern_return_t result;
  } message{};
  // A 24-byte header, an 8-byte NDR record and a 4-byte result with no padding; msgh_size and the
  // send size both rely on this layout.
  static_assert(sizeof(message) == 36);
  // The reply goes to the requester's reply port, using the disposition the requester gave for it.
  message.header.msgh_bits = MACH_MSGH_BITS_REMOTE(request->msgh_bits);
  message.header.msgh_size = sizeof(message);
  message.header.msgh_remote_port = request->msgh_remote_port;
  message.header.msgh_local_port = MACH_PORT_NULL;
  // By MIG convention a reply id is the request id plus 100, which is how the waiting requester
  // matches the answer to its request.
  message.header.msgh_id = request->msgh_id + 100;
  message.ndr = NDR_record;
  message.result = result;
  // Sent once; a requester that went away loses its answer.
  (void)mach_msg(&message.header, MACH_SEND_MSG, sizeof(message), 0, MACH_PORT_NULL, MACH_MSG_TIMEOUT_NONE,
                 MACH_PORT_NULL);
}

// Receives the context made by create. Because the thread is detached, nothing joins it; it
// returns only after an allocation failure or after an accepted stop message.
void* serverLoop(void* argument) {
  // The server thread: one message at a time, until the stop message comes.
  auto* context = static_cast<crash_exception_server_context*>(argument);
  // Publishing the thread id under the lock, with a broadcast, releases create, which waits until
  // serverThread is nonzero.
  pthread_mutex_lock(&context->lock);
  context->serverThread = static_cast<thread_t>(::syscall(SYS_gettid));
  pthread_cond_broadcast(&context->serverCondition);
  pthread_mutex_unlock(&context->lock);

  // Starts with one page; the buffer is replaced below whenever a message does not fit.
  vm_size_t size = roundPage(kMinimumRequestSize);
  vm_address_t buffer = 0;
  kern_return_t kr = vm_allocate(mach_task_self(), &buffer, size, VM_FLAGS_ANYWHERE);
  if (kr != KERN_SUCCESS) {
    std::fprintf(stderr, "Unexpected error in vm_allocate(): %x\n", static_cast<unsigned>(kr));
    return nullptr;
  }
  for (;;) {
    auto* header = reinterpret_cast<mach_msg_header_t*>(buffer);
    // Receiving from the port set lets one call wait on both the server port and the notify port.
    // MACH_RCV_LARGE leaves an oversized message queued and reports its size in the header instead
    // of dropping it.
    kr = mach_msg(header, MACH_RCV_MSG | MACH_RCV_LARGE, 0, static_cast<mach_msg_size_t>(size), context->portSet,
                  MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL);
    if (kr == MACH_RCV_TOO_LARGE) {
      // The header reports the size the message needs. A buffer of that size, rounded up to whole
      // pages, replaces the old one, and the same message is received on the next pass.
      const vm_size_t wanted = roundPage(header->msgh_size);
      vm_deallocate(mach_task_self(), buffer, size);
      size = wanted;
      kr = vm_allocate(mach_task_self(), &buffer, size, VM_FLAGS_ANYWHERE);
      if (kr != KERN_SUCCESS) {
        std::fprintf(stderr, "Unexpected error in vm_allocate(): 0x%x\n", static_cast<unsigned>(kr));
        return nullptr;
      }
      continue;
    }
    // Other receive errors are dropped, and the loop waits again.
    if (kr != MACH_MSG_SUCCESS) continue;

    // Only the notify port carries no-senders notifications and the stop message; every other
    // message takes the request path below.
    if (header->msgh_local_port == context->notifyPort) {
      // A no-senders notification expects no answer, so it is skipped without a reply.
      if (header->msgh_id == MACH_NOTIFY_NO_SENDERS) continue;
      // Both tests are needed. A message with this id that arrives before the flag is set falls
      // through to the size check below like any other request.
      if (header->msgh_id == kStopMessageId && context->serverShouldStop.load(std::memory_order_acquire)) {
        pthread_mutex_lock(&context->lock);
        // serverStopped is set under the lock and broadcast to the destructor waiting on it. After
        // this point the thread reads no context field, and it frees only its own buffer.
        context->serverStopped = true;
        pthread_cond_broadcast(&context->serverCondition);
        pthread_mutex_unlock(&context->lock);
        vm_deallocate(mach_task_self(), buffer, size);
        return nullptr;
      }
    }

    // On receive, msgh_size is the size actually delivered, so every bound below is checked
    // against bytes that are really in the buffer.
    const mach_msg_size_t received = header->msgh_size;
    // Each request that gets past the notify-port checks is answered exactly once, on one of three
    // paths: too short, bad count, or after the callback.
    if (received < kMinimumRequestSize) {
      reply(header, KERN_FAILURE);
      continue;
    }
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer);
    std::uint32_t count = 0;
    // The count is read as a raw 32-bit value at byte 64; memcpy avoids an unaligned or
    // type-punned read.
    std::memcpy(&count, bytes + 64, sizeof(count));
    // Only codes that arrived in this message are read; anything else is refused with an
    // answer, so the raising thread never waits for a reply that does not come.
    if (static_cast<std::uint64_t>(kCodesOffset) + 8ull * count > received) {
      // For count 2 the codes end at 68 + 16 = 84, so an 80-byte message is refused here. Doing
      // the sum in 64 bits keeps a count near 2^32 from wrapping past the check.
      reply(header, KERN_FAILURE);
      continue;
    }
    mach_port_t thread = 0;
    mach_port_t task = 0;
    exception_type_t type = 0;
    // Thread, task and exception type are copied from fixed offsets of the request with memcpy,
    // again without alignment assumptions.
    std::memcpy(&thread, bytes + 28, sizeof(thread));
    std::memcpy(&task, bytes + 40, sizeof(task));
    std::memcpy(&type, bytes + 60, sizeof(type));
    const mach_msg_header_t requestHeader = *header;
    // The codes move down onto the count (read above) so that they are 8-byte aligned.
    std::memmove(bytes + 64, bytes + kCodesOffset, 8ull * count);
    // The callback's result becomes the reply's return code, which the raising thread gets back
    // from its exception message. The codes pointer the callback sees is valid only until the next
    // receive reuses the buffer.
    const kern_return_t result = context->callback(task, thread, type,
                                                   reinterpret_cast<const mach_exception_data_type_t*>(bytes + 64),
                                                   count, context->callbackContext);
    reply(&requestHeader, result);
  }
}

// Gives back what a failed create made, newest first. `made` counts the completed steps.
enum Step { kPortsMade = 1, kNotifyMade, kSendInserted, kNotificationRequested, kSetMade };

// made is the last Step reached, and each test undoes that step and every step below it. With made
// 0, no Mach right is dropped, but the mutex and condition are still destroyed and context is
// freed, so the caller must not touch it afterwards.
void releasePartial(crash_exception_server_context* context, int made) {
  const task_t self = mach_task_self();
  // Dropping the only right to the port set destroys it, which also takes any member ports out of
  // it.
  if (made >= kSetMade) mach_port_mod_refs(self, context->portSet, MACH_PORT_RIGHT_PORT_SET, -1);
  if (made >= kNotificationRequested) {
    mach_port_t previous = 0;
    // Registering MACH_PORT_NULL as the notify port cancels the no-senders request that create
    // made.
    mach_port_request_notification(self, context->serverPort, MACH_NOTIFY_NO_SENDERS, 0, MACH_PORT_NULL,
                                   MACH_MSG_TYPE_MAKE_SEND_ONCE, &previous);
  }
  // Drops the send right inserted at kSendInserted before the receive right of the same name goes
  // below.
  if (made >= kSendInserted) mach_port_mod_refs(self, context->serverPort, MACH_PORT_RIGHT_SEND, -1);
  if (made >= kNotifyMade) mach_port_mod_refs(self, context->notifyPort, MACH_PORT_RIGHT_RECEIVE, -1);
  if (made >= kPortsMade) mach_port_mod_refs(self, context->serverPort, MACH_PORT_RIGHT_RECEIVE, -1);
  pthread_cond_destroy(&context->serverCondition);
  pthread_mutex_destroy(&context->lock);
  std::free(context);
}

// Wraps a filled record; the set's record constructor takes over the port references that the
// kernel call handed back.
platform::Result<std::shared_ptr<MachExceptionPortSet>> setFromRecord(const crash_mach_exception_port_set& record) {
  return std::make_shared<MachExceptionPortSet>(record);
}

}  // namespace

// --- MachExceptionPort --------------------------------------------------------------------------

MachExceptionPort::MachExceptionPort(mach_port_t serverPort, exception_mask_t mask, exception_behavior_t behavior,
                                     thread_state_flavor_t flavor)
    : mask_(mask), serverPort_(serverPort), behavior_(behavior), flavor_(flavor) {
  // No reference is taken for null or dead names, matching the destructor's skip, so each
  // increment here pairs with one decrement there.
  if (serverPort_ == MACH_PORT_NULL || serverPort_ == kDeadPort) return;
  // Each port object holds one extra send-right reference for its lifetime. A failure is only
  // logged, and the object is still built.
  const kern_return_t kr = mach_port_mod_refs(mach_task_self(), serverPort_, MACH_PORT_RIGHT_SEND, 1);
  if (kr != KERN_SUCCESS) logLine("Unexpected error incrementing mach port reference: " + std::to_string(kr));
}

MachExceptionPort::~MachExceptionPort() {
  if (serverPort_ == MACH_PORT_NULL || serverPort_ == kDeadPort) return;
  const kern_return_t kr = mach_port_mod_refs(mach_task_self(), serverPort_, MACH_PORT_RIGHT_SEND, -1);
  if (kr != KERN_SUCCESS) logLine("Unexpected error decrementing mach port reference: " + std::to_string(kr));
}

// Installs this port for mask_ on the task and gets back, in record, the handlers that were
// installed before. The returned set owns those previous ports.
platform::Result<std::shared_ptr<MachExceptionPortSet>> MachExceptionPort::registerForTask(task_t task) const {
  crash_mach_exception_port_set record{};
  // count goes in as the capacity of record's arrays and comes back as the number of entries the
  // kernel filled.
  mach_msg_type_number_t count = EXC_TYPES_COUNT;
  const kern_return_t kr = task_swap_exception_ports(task, mask_, serverPort_, behavior_, flavor_, record.masks,
                                                     &count, record.ports, record.behaviors, record.flavors);
  if (kr != KERN_SUCCESS) return crash_populate_mach_error(kr, "Failed to swap mach exception ports");
  record.count = count;
  return setFromRecord(record);
}

// Same as registerForTask, but swaps only this one thread's exception ports.
platform::Result<std::shared_ptr<MachExceptionPortSet>> MachExceptionPort::registerForThread(thread_t thread) const {
  crash_mach_exception_port_set record{};
  mach_msg_type_number_t count = EXC_TYPES_COUNT;
  const kern_return_t kr = thread_swap_exception_ports(thread, mask_, serverPort_, behavior_, flavor_, record.masks,
                                                       &count, record.ports, record.behaviors, record.flavors);
  if (kr != KERN_SUCCESS) return crash_populate_mach_error(kr, "Failed to swap mach exception ports");
  record.count = count;
  return setFromRecord(record);
}

// Reads the task's current handlers for mask without changing them; the returned set takes over
// the send rights the query handed back.
platform::Result<std::shared_ptr<MachExceptionPortSet>> MachExceptionPort::exceptionPortsForTask(
    task_t task, exception_mask_t mask) {
  crash_mach_exception_port_set record{};
  mach_msg_type_number_t count = EXC_TYPES_COUNT;
  const kern_return_t kr =
      task_get_exception_ports(task, mask, record.masks, &count, record.ports, record.behaviors, record.flavors);
  if (kr != KERN_SUCCESS) return crash_populate_mach_error(kr, "Failed to fetch mach exception ports");
  record.count = count;
  return setFromRecord(record);
}

// Same as exceptionPortsForTask, for one thread's own exception ports.
platform::Result<std::shared_ptr<MachExceptionPortSet>> MachExceptionPort::exceptionPortsForThread(
    thread_t thread, exception_mask_t mask) {
  crash_mach_exception_port_set record{};
  mach_msg_type_number_t count = EXC_TYPES_COUNT;
  const kern_return_t kr =
      thread_get_exception_ports(thread, mask, record.masks, &count, record.ports, record.behaviors, record.flavors);
  if (kr != KERN_SUCCESS) return crash_populate_mach_error(kr, "Failed to fetch mach exception ports");
  record.count = count;
  return setFromRecord(record);
}

// --- MachExceptionPortSet -----------------------------------------------------------------------

MachExceptionPortSet::MachExceptionPortSet(std::vector<std::shared_ptr<MachExceptionPort>> ports)
    : ports_(std::move(ports)) {
  // record_ has fixed arrays of EXC_TYPES_COUNT entries, so a longer vector aborts instead of
  // overflowing them.
  if (ports_.size() > EXC_TYPES_COUNT) {
    char text[128];
    std::snprintf(text, sizeof(text), "Set size of %lu exceeds EXC_TYPES_COUNT (%lu)",
                  static_cast<unsigned long>(ports_.size()), static_cast<unsigned long>(EXC_TYPES_COUNT));
    failAssertion(text);
  }
  // record_ mirrors ports_ entry for entry, in the flat layout that CrashMachExceptionForward
  // reads without allocation.
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    record_.masks[i] = ports_[i]->mask();
    record_.ports[i] = ports_[i]->serverPort();
    record_.behaviors[i] = ports_[i]->behavior();
    record_.flavors[i] = ports_[i]->flavor();
  }
  record_.count = static_cast<std::uint32_t>(ports_.size());
}

MachExceptionPortSet::MachExceptionPortSet(const crash_mach_exception_port_set& record) : record_(record) {
  // The same bound applies to a record filled by a kernel query, before any of its arrays are
  // indexed.
  if (record.count > EXC_TYPES_COUNT) {
    char text[128];
    std::snprintf(text, sizeof(text), "Count of %lu exceeds EXC_TYPES_COUNT (%lu)",
                  static_cast<unsigned long>(record.count), static_cast<unsigned long>(EXC_TYPES_COUNT));
    failAssertion(text);
  }
  for (std::uint32_t i = 0; i < record.count; ++i) {
    ports_.push_back(std::make_shared<MachExceptionPort>(record.ports[i], record.masks[i], record.behaviors[i],
                                                         record.flavors[i]));
    // The port object holds its own reference now; the one the query handed over goes.
    if (record.ports[i] == MACH_PORT_NULL || record.ports[i] == kDeadPort) continue;
    const kern_return_t kr = mach_port_deallocate(mach_task_self(), record.ports[i]);
    if (kr != KERN_SUCCESS) logLine("Unexpected error decrementing mach port reference: " + std::to_string(kr));
  }
}

// --- MachExceptionServer ------------------------------------------------------------------------

platform::Result<std::unique_ptr<MachExceptionServer>> MachExceptionServer::create(MachExceptionCallback callback,
                                                                                   void* callbackContext) {
  // calloc zeroes every field, so serverThread, serverStopped, serverShouldStop and the port names
  // all start at zero. The wait at the end of create relies on serverThread starting at zero.
  auto* context = static_cast<crash_exception_server_context*>(std::calloc(1, sizeof(crash_exception_server_context)));
  if (context == nullptr) return crash_populate_posix_error(ENOMEM, "Failed to allocate exception server context");
  context->callback = callback;
  context->callbackContext = callbackContext;
  // The mutex and condition are undone by hand here because releasePartial, which also destroys
  // them, is used only once both exist.
  int err = pthread_mutex_init(&context->lock, nullptr);
  if (err != 0) {
    std::free(context);
    return crash_populate_posix_error(err, "Mutex initialization failed");
  }
  err = pthread_cond_init(&context->serverCondition, nullptr);
  if (err != 0) {
    pthread_mutex_destroy(&context->lock);
    std::free(context);
    return crash_populate_posix_error(err, "Condition initialization failed");
  }

  const task_t self = mach_task_self();
  int made = 0;
  // Every Mach failure from here on goes through fail, which releases exactly the steps recorded
  // in made and frees context.
  auto fail = [&](kern_return_t kr, const char* text) {
    releasePartial(context, made);
    return crash_populate_mach_error(kr, text);
  };
  kern_return_t kr = mach_port_allocate(self, MACH_PORT_RIGHT_RECEIVE, &context->serverPort);
  if (kr != KERN_SUCCESS) return fail(kr, "Failed to allocate exception server's port");
  made = kPortsMade;
  kr = mach_port_allocate(self, MACH_PORT_RIGHT_RECEIVE, &context->notifyPort);
  if (kr != KERN_SUCCESS) return fail(kr, "Failed to allocate exception server's port");
  made = kNotifyMade;
  // Makes a send right from the receive right before the no-senders request below. That
  // notification arrives on notifyPort, where the loop skips it.
  kr = mach_port_insert_right(self, context->serverPort, context->serverPort, MACH_MSG_TYPE_MAKE_SEND);
  if (kr != KERN_SUCCESS) return fail(kr, "Failed to add send right to exception server's port");
  made = kSendInserted;
  mach_port_t previous = MACH_PORT_NULL;
  kr = mach_port_request_notification(self, context->serverPort, MACH_NOTIFY_NO_SENDERS, 1, context->notifyPort,
                                      MACH_MSG_TYPE_MAKE_SEND_ONCE, &previous);
  if (kr != KERN_SUCCESS)
    return fail(kr, "Failed to request MACH_NOTIFY_NO_SENDERS on the exception server's port");
  made = kNotificationRequested;
  // Both ports join one port set, so the single receive in serverLoop waits on both.
  kr = mach_port_allocate(self, MACH_PORT_RIGHT_PORT_SET, &context->portSet);
  if (kr != KERN_SUCCESS) return fail(kr, "Failed to allocate exception server's port set");
  made = kSetMade;
  // If either move fails, made is kSetMade, and the set is released along with every earlier step.
  kr = mach_port_move_member(self, context->serverPort, context->portSet);
  if (kr != KERN_SUCCESS) return fail(kr, "Failed to add exception server port to port set");
  kr = mach_port_move_member(self, context->notifyPort, context->portSet);
  if (kr != KERN_SUCCESS) return fail(kr, "Failed to add exception server notify port to port set");

  pthread_attr_t attributes;
  err = pthread_attr_init(&attributes);
  if (err != 0) {
    releasePartial(context, made);
    return crash_populate_posix_error(err, "Failed to initialize pthread_attr");
  }
  // Detached: the destructor synchronises through serverStopped rather than by joining.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // gFailThread lets tests reach this failure path; exchange resets it, so only one create fails
  // per call to the hook.
  err = gFailThread.exchange(false) ? EAGAIN : pthread_create(&thread, &attributes, serverLoop, context);
  pthread_attr_destroy(&attributes);
  if (err != 0) {
    // made is kSetMade here, so the whole Mach setup is undone.
    releasePartial(context, made);
    return crash_populate_posix_error(err, "Failed to create exception server thread");
  }
  // The thread names itself (its kernel thread id) before the server is handed out.
  pthread_mutex_lock(&context->lock);
  while (context->serverThread == 0) pthread_cond_wait(&context->serverCondition, &context->lock);
  pthread_mutex_unlock(&context->lock);
  // The server takes ownership of context. After a successful create, only the destructor frees
  // it.
  return std::unique_ptr<MachExceptionServer>(new MachExceptionServer(context));
}

MachExceptionServer::~MachExceptionServer() {
  bool expected = false;
  // Set before the stop message is sent, with release ordering that pairs with the loop's acquire
  // load, so the loop sees the flag when the message arrives. If the flag is already true, nothing
  // changes.
  context_->serverShouldStop.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
  mach_msg_header_t stop{};
  // The stop message is a bare header with no reply port, so no answer is expected.
  stop.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
  stop.msgh_size = sizeof(stop);
  stop.msgh_remote_port = context_->notifyPort;
  stop.msgh_local_port = MACH_PORT_NULL;
  stop.msgh_id = kStopMessageId;
  const kern_return_t kr =
      mach_msg(&stop, MACH_SEND_MSG, sizeof(stop), 0, MACH_PORT_NULL, MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL);
  if (kr != KERN_SUCCESS) {
    // The thread may still run and use the context: it stays.
    logLine("Unexpected error sending termination message to background thread: " + std::to_string(kr));
    return;
  }
  // Waits until the loop has set serverStopped. After that the loop reads no context field, so the
  // rights and memory below can go.
  pthread_mutex_lock(&context_->lock);
  while (!context_->serverStopped) pthread_cond_wait(&context_->serverCondition, &context_->lock);
  pthread_mutex_unlock(&context_->lock);
  const task_t self = mach_task_self();
  // The send right made at start goes with the receive right, so the name itself is gone.
  if (context_->serverPort != MACH_PORT_NULL) {
    mach_port_t previous = 0;
    // Cancels the no-senders request before the send and receive rights are dropped.
    mach_port_request_notification(self, context_->serverPort, MACH_NOTIFY_NO_SENDERS, 0, MACH_PORT_NULL,
                                   MACH_MSG_TYPE_MAKE_SEND_ONCE, &previous);
    mach_port_mod_refs(self, context_->serverPort, MACH_PORT_RIGHT_SEND, -1);
    mach_port_mod_refs(self, context_->serverPort, MACH_PORT_RIGHT_RECEIVE, -1);
  }
  if (context_->notifyPort != MACH_PORT_NULL)
    mach_port_mod_refs(self, context_->notifyPort, MACH_PORT_RIGHT_RECEIVE, -1);
  if (context_->portSet != MACH_PORT_NULL) mach_port_mod_refs(self, context_->portSet, MACH_PORT_RIGHT_PORT_SET, -1);
  pthread_cond_destroy(&context_->serverCondition);
  pthread_mutex_destroy(&context_->lock);
  std::free(context_);
}

// Each call adds one send-right reference to serverPort and returns its name. The caller owns that
// reference and must give it back, as exceptionPortWithMask does.
platform::Result<mach_port_t> MachExceptionServer::copySendRightForServer() {
  pthread_mutex_lock(&context_->lock);
  const kern_return_t kr =
      mach_port_insert_right(mach_task_self(), context_->serverPort, context_->serverPort, MACH_MSG_TYPE_MAKE_SEND);
  const mach_port_t port = context_->serverPort;
  pthread_mutex_unlock(&context_->lock);
  if (kr != KERN_SUCCESS) return crash_populate_mach_error(kr, "Failed to insert Mach send right");
  return port;
}

platform::Result<std::shared_ptr<MachExceptionPort>> MachExceptionServer::exceptionPortWithMask(exception_mask_t mask) {
  // The port is built with EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES, so raised messages carry
  // 64-bit codes: the 8-byte codes that serverLoop reads at kCodesOffset.
  auto port = copySendRightForServer();
  // No reference was added on failure, so there is nothing to give back.
  if (!port.ok()) return port.error();
  auto registration = std::make_shared<MachExceptionPort>(*port, mask,
                                                          EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES, kDefaultFlavor);
  // The registration took its own reference; the temporary one goes back.
  mach_port_deallocate(mach_task_self(), *port);
  return registration;
}

thread_t MachExceptionServer::serverThread() {
  // Aborts rather than dereferencing a null context.
  if (context_ == nullptr) failAssertion("No handler registered!");
  pthread_mutex_lock(&context_->lock);
  // Read under the same lock that serverLoop held when it wrote the value.
  const thread_t thread = context_->serverThread;
  pthread_mutex_unlock(&context_->lock);
  return thread;
}

// --- Forwarding ---------------------------------------------------------------------------------

kern_return_t CrashMachExceptionForward(task_t task, thread_t thread, exception_type_t exceptionType,
                                        const mach_exception_data_type_t* codes, mach_msg_type_number_t codeCount,
                                        const crash_mach_exception_port_set* portSet) {
  // Crash path: the stack and the caller's record only.
  const exception_mask_t bit = 1u << exceptionType;
  // With no saved set, or an empty one, there is nothing to forward to.
  if (portSet == nullptr || portSet->count == 0) return KERN_FAILURE;
  // EXC_TYPES_COUNT, one past the last index, marks "not found".
  std::uint32_t found = EXC_TYPES_COUNT;
  // The second bound keeps a count above EXC_TYPES_COUNT from indexing past the arrays.
  for (std::uint32_t i = 0; i < portSet->count && i < EXC_TYPES_COUNT; ++i) {
    const mach_port_t port = portSet->ports[i];
    if (port == MACH_PORT_NULL || port == kDeadPort) continue;
    // The first live entry whose mask has this exception's bit wins. For exception type 1 the bit
    // is 1 << 1 = 2, so an entry with mask 6 matches and one with mask 1 does not.
    if ((portSet->masks[i] & bit) == 0) continue;
    found = i;
    break;
  }
  if (found == EXC_TYPES_COUNT) return KERN_FAILURE;
  // The codes are narrowed to exception_data_type_t for the 32-bit raise calls below, which
  // truncates 64-bit values. Only EXC_TYPES_COUNT codes fit in this stack array, so any further
  // codes are dropped.
  exception_data_type_t narrowed[EXC_TYPES_COUNT];
  const mach_msg_type_number_t count = codeCount < EXC_TYPES_COUNT ? codeCount : EXC_TYPES_COUNT;
  for (mach_msg_type_number_t i = 0; i < count; ++i) narrowed[i] = static_cast<exception_data_type_t>(codes[i]);

  const exception_behavior_t behavior = portSet->behaviors[found];
  // Handlers that asked for 64-bit codes are not forwarded, because only the 32-bit raise calls
  // are used here.
  if ((behavior & MACH_EXCEPTION_CODES) != 0) return KERN_FAILURE;
  const mach_port_t port = portSet->ports[found];
  thread_state_flavor_t flavor = portSet->flavors[found];
  // The state buffers live on the stack, which keeps the crash path free of allocation. Each count
  // starts as its buffer's capacity in words.
  natural_t state[kThreadStateMaxWords];
  mach_msg_type_number_t stateCount = kThreadStateMaxWords;
  natural_t newState[kThreadStateMaxWords];
  mach_msg_type_number_t newStateCount = kThreadStateMaxWords;
  // With MACH_EXCEPTION_CODES excluded above, behavior is compared against the plain behavior
  // values; any other value, including one with extra flag bits, reaches default.
  switch (behavior) {
    case EXCEPTION_DEFAULT:
      return exception_raise(port, thread, task, exceptionType, narrowed, count);
    case EXCEPTION_STATE: {
      // Fetches the state flavor that the saved handler asked for from the raising thread; a
      // failure is returned unchanged.
      const kern_return_t kr = thread_get_state(thread, flavor, state, &stateCount);
      if (kr != KERN_SUCCESS) return kr;
      // The handler's newState is received but is not applied to the thread.
      return exception_raise_state(port, exceptionType, narrowed, count, &flavor, state, stateCount, newState,
                                   &newStateCount);
    }
    case EXCEPTION_STATE_IDENTITY: {
      const kern_return_t kr = thread_get_state(thread, flavor, state, &stateCount);
      if (kr != KERN_SUCCESS) return kr;
      return exception_raise_state_identity(port, thread, task, exceptionType, narrowed, count, &flavor, state,
                                            stateCount, newState, &newStateCount);
    }
    default:
      return KERN_FAILURE;
  }
}

// Arms or disarms the one-shot thread failure that the next create consumes.
void mach_exception_server_fail_thread_for_testing(bool fail) { gFailThread.store(fail); }

}  // namespace crash
