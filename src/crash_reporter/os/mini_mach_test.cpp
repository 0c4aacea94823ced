/*
 * Exercises the mini-Mach port emulation through the crash::os calls: user-reference counting and
 * when a name dies, the one-shot no-senders notification, port sets, oversize receives, the
 * bounded queue that blocks a sender, sends from a signal handler that interrupts a send on the
 * same thread, and exception-port swaps at task and thread level. The helpers build raw messages
 * in byte vectors with the header at the front and send them with COPY_SEND. They receive with a
 * zero timeout, so an empty queue shows up as MACH_RCV_TIMED_OUT. Each test allocates its own
 * ports and destroys them before it ends.
 */
#include "crash_reporter/os/mini_mach.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/testing/wait.h"

namespace os = crash::os;

namespace {

// Another thread sends when it is scheduled; the bound only guards against a hang.
constexpr auto kHangGuardMs =
    static_cast<os::mach_msg_timeout_t>(std::chrono::milliseconds(platform::testing::kRealTimeLimit).count());

// A failed allocation is recorded but not fatal; the caller then gets name 0, which is
// MACH_PORT_NULL.
os::mach_port_name_t newPort() {
  os::mach_port_name_t name = 0;
  EXPECT_EQ(os::mach_port_allocate(os::mach_task_self(), os::MACH_PORT_RIGHT_RECEIVE, &name), os::KERN_SUCCESS);
  return name;
}

os::mach_port_delta_t refs(os::mach_port_name_t name, os::mach_port_right_t right) {
  // The -1 start matches no count the tests expect, so a query that fails without writing the
  // value cannot pass a count check.
  os::mach_port_delta_t value = -1;
  EXPECT_EQ(os::mach_port_get_refs(os::mach_task_self(), name, right, &value), os::KERN_SUCCESS);
  return value;
}

// A message of `size` bytes (header included) whose body bytes count up from `seed`.
std::vector<std::uint8_t> message(os::mach_port_name_t to, std::uint32_t size, std::int32_t id, std::uint8_t seed) {
  // Bytes from the end of the header onward get seed + index, wrapping at 256: with seed 5, index
  // 300 holds (5 + 300) mod 256 = 49.
  std::vector<std::uint8_t> bytes(size);
  for (std::uint32_t i = sizeof(os::mach_msg_header_t); i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
  os::mach_msg_header_t header{};
  // Remote disposition COPY_SEND and no reply port: sending copies the sender's send right rather
  // than moving it, so the reference counts checked by the tests do not change by sending.
  header.msgh_bits = os::MACH_MSGH_BITS(os::MACH_MSG_TYPE_COPY_SEND, 0);
  header.msgh_size = size;
  header.msgh_remote_port = to;
  header.msgh_id = id;
  // The fill loop skipped the header bytes, so copying the header over them last loses no body
  // data.
  std::memcpy(bytes.data(), &header, sizeof(header));
  return bytes;
}

os::mach_msg_return_t send(std::vector<std::uint8_t>& bytes, os::mach_msg_option_t extra = 0,
                           os::mach_msg_timeout_t timeout = 0) {
  // Send only: the receive size and receive port are 0, and `timeout` matters only when `extra`
  // carries MACH_SEND_TIMEOUT.
  return os::mach_msg(reinterpret_cast<os::mach_msg_header_t*>(bytes.data()), os::MACH_SEND_MSG | extra,
                      static_cast<os::mach_msg_size_t>(bytes.size()), 0, 0, timeout, 0);
}

// Receives into `buffer` without waiting (a message must already be queued).
os::mach_msg_return_t poll(os::mach_port_name_t from, std::vector<std::uint8_t>& buffer,
                           os::mach_msg_option_t extra = 0) {
  // With MACH_RCV_TIMEOUT and a timeout of 0 the call returns at once, so the tests read
  // MACH_RCV_TIMED_OUT as "nothing queued".
  return os::mach_msg(reinterpret_cast<os::mach_msg_header_t*>(buffer.data()),
                      os::MACH_RCV_MSG | os::MACH_RCV_TIMEOUT | extra, 0,
                      static_cast<os::mach_msg_size_t>(buffer.size()), from, 0, 0);
}

const os::mach_msg_header_t& headerOf(const std::vector<std::uint8_t>& buffer) {
  // The buffer must hold at least a full header; every caller passes 64 bytes or more.
  return *reinterpret_cast<const os::mach_msg_header_t*>(buffer.data());
}

}  // namespace

TEST(MiniMach, RightsCountUpAndDownAndThePortGoesWithTheLast) {
  const std::size_t before = os::mini_mach_live_ports();
  const os::mach_port_name_t port = newPort();
  // Mini-Mach names are handed out from kFirstMiniMachPortName upward.
  EXPECT_GE(port, os::kFirstMiniMachPortName);
  EXPECT_EQ(os::mini_mach_live_ports(), before + 1);
  EXPECT_EQ(refs(port, os::MACH_PORT_RIGHT_RECEIVE), 1);
  EXPECT_EQ(refs(port, os::MACH_PORT_RIGHT_SEND), 0);
  const os::task_t self = os::mach_task_self();
  // Adding references to a right type the name does not hold fails; it does not create the right.
  EXPECT_EQ(os::mach_port_mod_refs(self, port, os::MACH_PORT_RIGHT_SEND, 1), os::KERN_INVALID_RIGHT)
      << "no send right to add a reference to yet";
  ASSERT_EQ(os::mach_port_insert_right(self, port, port, os::MACH_MSG_TYPE_MAKE_SEND), os::KERN_SUCCESS);
  ASSERT_EQ(os::mach_port_insert_right(self, port, port, os::MACH_MSG_TYPE_MAKE_SEND), os::KERN_SUCCESS);
  ASSERT_EQ(os::mach_port_mod_refs(self, port, os::MACH_PORT_RIGHT_SEND, 3), os::KERN_SUCCESS);
  // Two MAKE_SEND insertions give 2 references, and the +3 brings the count to 5.
  EXPECT_EQ(refs(port, os::MACH_PORT_RIGHT_SEND), 5);
  ASSERT_EQ(os::mach_port_insert_right(self, port, port, os::MACH_MSG_TYPE_MAKE_SEND_ONCE), os::KERN_SUCCESS);
  // Send-once rights are counted apart from send rights.
  EXPECT_EQ(refs(port, os::MACH_PORT_RIGHT_SEND_ONCE), 1);
  ASSERT_EQ(os::mach_port_deallocate(self, port), os::KERN_SUCCESS);
  // Deallocate drops one send reference: 5 becomes 4.
  EXPECT_EQ(refs(port, os::MACH_PORT_RIGHT_SEND), 4);
  // A delta of -5 would take 4 below zero, so it is refused; the -4 that follows succeeds, which
  // shows the count was left at 4.
  EXPECT_EQ(os::mach_port_mod_refs(self, port, os::MACH_PORT_RIGHT_SEND, -5), os::KERN_INVALID_VALUE);
  ASSERT_EQ(os::mach_port_mod_refs(self, port, os::MACH_PORT_RIGHT_SEND, -4), os::KERN_SUCCESS);
  EXPECT_EQ(refs(port, os::MACH_PORT_RIGHT_SEND), 0);
  // The receive right goes; the send-once right keeps the name as a dead name until it goes too.
  ASSERT_EQ(os::mach_port_mod_refs(self, port, os::MACH_PORT_RIGHT_RECEIVE, -1), os::KERN_SUCCESS);
  // The dead name's one reference comes from the send-once right that is still held.
  EXPECT_EQ(refs(port, os::MACH_PORT_RIGHT_DEAD_NAME), 1);
  auto bytes = message(port, 32, 1, 0);
  // A dead name cannot be sent to, even with the message built in the usual way.
  EXPECT_EQ(send(bytes), os::MACH_SEND_INVALID_DEST);
  ASSERT_EQ(os::mach_port_mod_refs(self, port, os::MACH_PORT_RIGHT_SEND_ONCE, -1), os::KERN_SUCCESS);
  // Dropping the last right frees the name, and the live-port count returns to its starting value.
  EXPECT_FALSE(os::mini_mach_is_port(port));
  EXPECT_EQ(os::mini_mach_live_ports(), before);
  EXPECT_EQ(os::mach_port_deallocate(self, port), os::KERN_INVALID_NAME);
}

TEST(MiniMach, LastSendRightSendsExactlyOneNoSendersMessage) {
  const os::task_t self = os::mach_task_self();
  const os::mach_port_name_t port = newPort();
  const os::mach_port_name_t notify = newPort();
  ASSERT_EQ(os::mach_port_insert_right(self, port, port, os::MACH_MSG_TYPE_MAKE_SEND), os::KERN_SUCCESS);
  ASSERT_EQ(os::mach_port_mod_refs(self, port, os::MACH_PORT_RIGHT_SEND, 1), os::KERN_SUCCESS);
  // Starting at 1 rather than 0 shows that the call really wrote MACH_PORT_NULL, meaning there was
  // no earlier request.
  os::mach_port_t previous = 1;
  ASSERT_EQ(os::mach_port_request_notification(self, port, os::MACH_NOTIFY_NO_SENDERS, 0, notify,
                                               os::MACH_MSG_TYPE_MAKE_SEND_ONCE, &previous),
            os::KERN_SUCCESS);
  EXPECT_EQ(previous, os::MACH_PORT_NULL);
  std::vector<std::uint8_t> buffer(256);
  ASSERT_EQ(os::mach_port_deallocate(self, port), os::KERN_SUCCESS);
  // Two send references were made (MAKE_SEND plus 1), so the first deallocate still leaves one.
  EXPECT_EQ(poll(notify, buffer), os::MACH_RCV_TIMED_OUT) << "one send right is left";
  ASSERT_EQ(os::mach_port_deallocate(self, port), os::KERN_SUCCESS);
  ASSERT_EQ(poll(notify, buffer), os::MACH_MSG_SUCCESS);
  // The notification arrives on the notify port with the no-senders id, and its local port names
  // that port.
  EXPECT_EQ(headerOf(buffer).msgh_id, os::MACH_NOTIFY_NO_SENDERS);
  EXPECT_EQ(headerOf(buffer).msgh_local_port, notify);
  // The request was used up: a new right and its loss send nothing more.
  ASSERT_EQ(os::mach_port_insert_right(self, port, port, os::MACH_MSG_TYPE_MAKE_SEND), os::KERN_SUCCESS);
  ASSERT_EQ(os::mach_port_deallocate(self, port), os::KERN_SUCCESS);
  EXPECT_EQ(poll(notify, buffer), os::MACH_RCV_TIMED_OUT);
  // Destroy removes a name whatever rights and counts it still has; the result is not checked in
  // the clean-up.
  os::mach_port_destroy(self, port);
  os::mach_port_destroy(self, notify);
}

TEST(MiniMach, PortSetReceivesFromEitherMemberWithItsName) {
  const os::task_t self = os::mach_task_self();
  os::mach_port_name_t set = 0;
  ASSERT_EQ(os::mach_port_allocate(self, os::MACH_PORT_RIGHT_PORT_SET, &set), os::KERN_SUCCESS);
  const os::mach_port_name_t first = newPort();
  const os::mach_port_name_t second = newPort();
  ASSERT_EQ(os::mach_port_move_member(self, first, set), os::KERN_SUCCESS);
  ASSERT_EQ(os::mach_port_move_member(self, second, set), os::KERN_SUCCESS);
  std::vector<std::uint8_t> buffer(256);
  // The members are sent to in the opposite order from the one they were added in, so a receive on
  // the set must report whichever member actually has the message.
  for (os::mach_port_name_t member : {second, first}) {
    auto bytes = message(member, 40, 7, 3);
    ASSERT_EQ(send(bytes), os::MACH_MSG_SUCCESS);
    ASSERT_EQ(poll(set, buffer), os::MACH_MSG_SUCCESS);
    EXPECT_EQ(headerOf(buffer).msgh_local_port, member);
    EXPECT_EQ(headerOf(buffer).msgh_size, 40u);
    // Compares the last 16 of the 40 bytes with what was sent.
    EXPECT_EQ(std::memcmp(buffer.data() + 24, bytes.data() + 24, 16), 0);
  }
  // A receiver already waiting on the set wakes for a member's message.
  std::thread late([&] {
    auto bytes = message(first, 32, 9, 0);
    EXPECT_EQ(send(bytes), os::MACH_MSG_SUCCESS);
  });
  // No MACH_RCV_TIMEOUT: the call blocks until the thread's send lands, whether that send comes
  // before or after the wait starts.
  ASSERT_EQ(os::mach_msg(reinterpret_cast<os::mach_msg_header_t*>(buffer.data()), os::MACH_RCV_MSG, 0, 256, set, 0,
                         0),
            os::MACH_MSG_SUCCESS);
  late.join();
  EXPECT_EQ(headerOf(buffer).msgh_id, 9);
  // The members are destroyed before the set that contains them.
  for (os::mach_port_name_t name : {first, second, set}) os::mach_port_destroy(self, name);
}

TEST(MiniMach, TooLargeMessageStaysQueuedWithItsSize) {
  const os::mach_port_name_t port = newPort();
  auto bytes = message(port, 5000, 11, 5);
  ASSERT_EQ(send(bytes), os::MACH_MSG_SUCCESS);
  std::vector<std::uint8_t> small(4096);
  // With MACH_RCV_LARGE a 5000-byte message does not fit 4096 bytes. It stays queued, and the
  // header reports its real size so the caller can offer a bigger buffer.
  ASSERT_EQ(poll(port, small, os::MACH_RCV_LARGE), os::MACH_RCV_TOO_LARGE);
  EXPECT_EQ(headerOf(small).msgh_size, 5000u);
  std::vector<std::uint8_t> large(8192);
  ASSERT_EQ(poll(port, large, os::MACH_RCV_LARGE), os::MACH_MSG_SUCCESS);
  EXPECT_EQ(headerOf(large).msgh_size, 5000u);
  EXPECT_EQ(std::memcmp(large.data() + 24, bytes.data() + 24, 5000 - 24), 0);
  // The large receive took the message off the queue, so the queue is empty again.
  EXPECT_EQ(poll(port, large), os::MACH_RCV_TIMED_OUT);
  os::mach_port_destroy(os::mach_task_self(), port);
}

TEST(MiniMach, ConcurrentFullQueueMakesTheSenderWaitForTheReceiver) {
  const os::mach_port_name_t port = newPort();
  // Fills the queue exactly to its limit; every send returns without waiting.
  for (std::size_t i = 0; i < os::kMiniMachQueueLength; ++i) {
    auto bytes = message(port, 32, static_cast<std::int32_t>(i), 0);
    ASSERT_EQ(send(bytes), os::MACH_MSG_SUCCESS);
  }
  auto extra = message(port, 32, 100, 0);
  // With MACH_SEND_TIMEOUT and a timeout of 0 a full queue fails at once. This message is not
  // queued, which the id checks below confirm by finding only one id 100.
  EXPECT_EQ(send(extra, os::MACH_SEND_TIMEOUT, 0), os::MACH_SEND_TIMED_OUT);
  std::atomic<bool> sent{false};
  // This send has no timeout, so it waits until the receive loop frees a slot.
  std::thread sender([&] {
    auto bytes = message(port, 32, 100, 0);
    EXPECT_EQ(send(bytes), os::MACH_MSG_SUCCESS);
    sent.store(true);
  });
  std::vector<std::uint8_t> buffer(64);
  std::vector<std::int32_t> ids;
  // Receives kMiniMachQueueLength + 1 messages: the queued ones in order with ids 0 to n-1, then
  // the waiting sender's message. 32-byte messages fit the 64-byte buffer.
  for (std::size_t i = 0; i <= os::kMiniMachQueueLength; ++i) {
    ASSERT_EQ(os::mach_msg(reinterpret_cast<os::mach_msg_header_t*>(buffer.data()), os::MACH_RCV_MSG, 0, 64, port, 0,
                           0),
              os::MACH_MSG_SUCCESS);
    ids.push_back(headerOf(buffer).msgh_id);
  }
  sender.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(ids.back(), 100) << "the waiting sender's message comes after the queued ones";
  for (std::size_t i = 0; i < os::kMiniMachQueueLength; ++i) EXPECT_EQ(ids[i], static_cast<std::int32_t>(i));
  os::mach_port_destroy(os::mach_task_self(), port);
}

namespace {

// These are shared with the signal handler, so they are atomics. gHandlerSends counts only the
// handler sends that succeeded; the sender loop and the final checks both read it.
std::atomic<os::mach_port_name_t> gHandlerPort{0};
std::atomic<int> gHandlerSends{0};

// The message is built on the stack because message() allocates a vector. Its id 2 sets it apart
// from the loop's 1 and the end marker's 3. The send has no timeout, so on a full queue the
// handler waits inside the interrupted thread until the receiver makes room.
void sendFromHandler(int) {
  // Signal handler: interrupts the sender thread, often in the middle of its own send.
  struct {
    os::mach_msg_header_t header;
    std::uint32_t body;
  } bytes{};
  bytes.header.msgh_bits = os::MACH_MSGH_BITS(os::MACH_MSG_TYPE_COPY_SEND, 0);
  bytes.header.msgh_size = sizeof(bytes);
  bytes.header.msgh_remote_port = gHandlerPort.load();
  bytes.header.msgh_id = 2;
  if (os::mach_msg(&bytes.header, os::MACH_SEND_MSG, sizeof(bytes), 0, 0, 0, 0) == os::MACH_MSG_SUCCESS)
    gHandlerSends.fetch_add(1);
}

}  // namespace

TEST(MiniMach, ConcurrentSignalHandlerSendsWhileItsThreadIsMidSend) {
  const os::mach_port_name_t port = newPort();
  gHandlerPort.store(port);
  gHandlerSends.store(0);
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = sendFromHandler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART, and the old action is saved so it can be restored once both threads have joined.
  action.sa_flags = SA_RESTART;
  ASSERT_EQ(sigaction(SIGUSR2, &action, &old), 0);
  // The sender sends at least kLoopSends messages and goes on until its handler has sent
  // kHandlerSends: on a busy machine the signalling thread may not run at all during the first
  // thousands of sends. The time limit only guards against a hang.
  constexpr int kLoopSends = 3000;
  constexpr int kHandlerSends = 50;
  constexpr std::int32_t kLoopId = 1;
  constexpr std::int32_t kEndId = 3;
  std::atomic<pid_t> senderTid{0};
  std::atomic<bool> stopSignals{false};
  std::atomic<int> loopSends{0};
  std::thread sender([&] {
    // The kernel thread id is recorded so that tgkill signals this thread only.
    senderTid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    const auto giveUp = std::chrono::steady_clock::now() + platform::testing::kRealTimeLimit;
    int sent = 0;
    // Stops only when both targets are met, or when the time limit runs out; the final lower-bound
    // checks catch that case.
    while ((sent < kLoopSends || gHandlerSends.load() < kHandlerSends) && std::chrono::steady_clock::now() < giveUp) {
      auto bytes = message(port, 64, kLoopId, 0);
      EXPECT_EQ(send(bytes), os::MACH_MSG_SUCCESS);
      ++sent;
    }
    // No handler runs on this thread past this point, so both counts are final before the end
    // message goes: everything counted is queued ahead of it.
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    // SIGUSR2 is blocked before stopSignals is set. A signal sent after this stays pending on this
    // thread and never runs the handler.
    pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
    stopSignals.store(true);
    // loopSends is published before the end message, so the receiver reads the final count once it
    // has seen that message.
    loopSends.store(sent);
    auto end = message(port, 64, kEndId, 0);
    EXPECT_EQ(send(end), os::MACH_MSG_SUCCESS);
  });
  std::thread signaller([&] {
    while (senderTid.load() == 0) std::this_thread::yield();
    while (!stopSignals.load()) {
      ::syscall(SYS_tgkill, ::getpid(), senderTid.load(), SIGUSR2);
      std::this_thread::yield();
    }
  });
  std::vector<std::uint8_t> buffer(128);
  int fromLoop = 0;
  int fromHandler = 0;
  bool ended = false;
  // Each receive waits at most kHangGuardMs, so a lost message fails the test instead of hanging
  // it. ASSERT inside the lambda returns only from the lambda, which is why both loops check
  // HasFatalFailure.
  auto receiveOne = [&] {
    const auto kr = os::mach_msg(reinterpret_cast<os::mach_msg_header_t*>(buffer.data()),
                                 os::MACH_RCV_MSG | os::MACH_RCV_TIMEOUT, 0, 128, port, kHangGuardMs, 0);
    ASSERT_EQ(kr, os::MACH_MSG_SUCCESS) << "a send was lost or deadlocked";
    const std::int32_t id = headerOf(buffer).msgh_id;
    if (id == kEndId) {
      ended = true;
    } else {
      // Any id that is neither the end marker nor the loop id is counted as a handler send.
      ++(id == kLoopId ? fromLoop : fromHandler);
    }
  };
  // Taking messages until the end message comes lets a handler that waits for room in a full
  // queue finish, and with it the sender.
  while (!ended && !::testing::Test::HasFatalFailure()) receiveOne();
  // Takes any message that is still short of the final counts; each call keeps the same hang
  // bound.
  while ((fromLoop < loopSends.load() || fromHandler < gHandlerSends.load()) && !::testing::Test::HasFatalFailure())
    receiveOne();
  sender.join();
  signaller.join();
  sigaction(SIGUSR2, &old, nullptr);
  // Both threads are done and the counts match, so an empty queue means no message was delivered
  // twice or left behind.
  EXPECT_EQ(poll(port, buffer), os::MACH_RCV_TIMED_OUT) << "no message arrives twice";
  EXPECT_EQ(fromLoop, loopSends.load());
  // The lower bounds show that the loop reached its targets and did not stop at the time limit.
  EXPECT_GE(fromLoop, kLoopSends);
  EXPECT_EQ(fromHandler, gHandlerSends.load());
  EXPECT_GE(fromHandler, kHandlerSends);
  os::mach_port_destroy(os::mach_task_self(), port);
}

TEST(MiniMach, SwapsReturnExactlyThePreviousEntries) {
  // Types outside the hardware faults, so the fault hook stays out of the test process.
  constexpr os::exception_mask_t kEmulation = 1u << 4;
  const os::task_t self = os::mach_task_self();
  const os::mach_port_name_t a = newPort();
  const os::mach_port_name_t b = newPort();
  for (os::mach_port_name_t port : {a, b})
    ASSERT_EQ(os::mach_port_insert_right(self, port, port, os::MACH_MSG_TYPE_MAKE_SEND), os::KERN_SUCCESS);
  // count goes in as the capacity of the arrays and comes back as the number of old entries
  // returned.
  struct Saved {
    os::exception_mask_t masks[os::EXC_TYPES_COUNT];
    os::mach_port_t ports[os::EXC_TYPES_COUNT];
    os::exception_behavior_t behaviors[os::EXC_TYPES_COUNT];
    os::thread_state_flavor_t flavors[os::EXC_TYPES_COUNT];
    os::mach_msg_type_number_t count = os::EXC_TYPES_COUNT;
  };
  // A thread port here is the calling thread's kernel thread id.
  const auto tid = static_cast<os::thread_t>(::syscall(SYS_gettid));
  using Swap = os::kern_return_t (*)(os::mach_port_t, os::exception_mask_t, os::mach_port_t, os::exception_behavior_t,
                                     os::thread_state_flavor_t, os::exception_mask_t*, os::mach_msg_type_number_t*,
                                     os::mach_port_t*, os::exception_behavior_t*, os::thread_state_flavor_t*);
  using Get = os::kern_return_t (*)(os::mach_port_t, os::exception_mask_t, os::exception_mask_t*,
                                    os::mach_msg_type_number_t*, os::mach_port_t*, os::exception_behavior_t*,
                                    os::thread_state_flavor_t*);
  // The same sequence runs against the task-level calls and the thread-level calls.
  const struct {
    const char* name;
    os::mach_port_t target;
    Swap swap;
    Get get;
  } tables[] = {{"task", self, os::task_swap_exception_ports, os::task_get_exception_ports},
                {"thread", tid, os::thread_swap_exception_ports, os::thread_get_exception_ports}};
  for (const auto& table : tables) {
    SCOPED_TRACE(table.name);
    Saved first;
    ASSERT_EQ(table.swap(table.target, os::EXC_MASK_SOFTWARE | kEmulation, a, os::EXCEPTION_DEFAULT, 1, first.masks,
                         &first.count, first.ports, first.behaviors, first.flavors),
              os::KERN_SUCCESS);
    // Both types held the same empty entry, so the old entries collapse into one with the combined
    // mask and a null port.
    ASSERT_EQ(first.count, 1u) << "both types had the same empty entry";
    EXPECT_EQ(first.masks[0], os::EXC_MASK_SOFTWARE | kEmulation);
    EXPECT_EQ(first.ports[0], os::MACH_PORT_NULL);
    EXPECT_EQ(refs(a, os::MACH_PORT_RIGHT_SEND), 3) << "each type's entry holds a reference";
    Saved second;
    ASSERT_EQ(table.swap(table.target, kEmulation | os::EXC_MASK_GUARD, b, os::EXCEPTION_STATE, 4, second.masks,
                         &second.count, second.ports, second.behaviors, second.flavors),
              os::KERN_SUCCESS);
    ASSERT_EQ(second.count, 2u);
    // The software type is not touched by this swap, so only the emulation type is returned for a,
    // next to the empty guard entry.
    EXPECT_EQ(second.masks[0], kEmulation);
    EXPECT_EQ(second.ports[0], a);
    EXPECT_EQ(second.behaviors[0], os::EXCEPTION_DEFAULT);
    EXPECT_EQ(second.masks[1], os::EXC_MASK_GUARD);
    EXPECT_EQ(second.ports[1], os::MACH_PORT_NULL);
    // The emulation slot gave up its reference to the returned entry, so the count stays 3 until
    // the returned one is dropped.
    EXPECT_EQ(refs(a, os::MACH_PORT_RIGHT_SEND), 3) << "one held by the table, one handed over";
    ASSERT_EQ(os::mach_port_deallocate(self, a), os::KERN_SUCCESS);
    Saved now;
    ASSERT_EQ(table.get(table.target, os::EXC_MASK_SOFTWARE | kEmulation | os::EXC_MASK_GUARD, now.masks, &now.count,
                        now.ports, now.behaviors, now.flavors),
              os::KERN_SUCCESS);
    ASSERT_EQ(now.count, 2u);
    // The get groups types that share an entry: emulation and guard point to b with flavor 4 as
    // stored, and software still points to a.
    EXPECT_EQ(now.masks[0], kEmulation | os::EXC_MASK_GUARD);
    EXPECT_EQ(now.ports[0], b);
    EXPECT_EQ(now.flavors[0], 4);
    EXPECT_EQ(now.masks[1], os::EXC_MASK_SOFTWARE);
    EXPECT_EQ(now.ports[1], a);
    // The get hands out a reference for each returned port, so each one is dropped here.
    for (os::mach_msg_type_number_t i = 0; i < now.count; ++i) os::mach_port_deallocate(self, now.ports[i]);
    // Back to empty.
    Saved last;
    ASSERT_EQ(table.swap(table.target, os::EXC_MASK_SOFTWARE | kEmulation | os::EXC_MASK_GUARD, os::MACH_PORT_NULL,
                         os::EXCEPTION_DEFAULT, 0, last.masks, &last.count, last.ports, last.behaviors, last.flavors),
              os::KERN_SUCCESS);
    for (os::mach_msg_type_number_t i = 0; i < last.count; ++i) os::mach_port_deallocate(self, last.ports[i]);
    EXPECT_EQ(refs(a, os::MACH_PORT_RIGHT_SEND), 1);
    EXPECT_EQ(refs(b, os::MACH_PORT_RIGHT_SEND), 1);
  }
  os::mach_port_destroy(self, a);
  os::mach_port_destroy(self, b);
}
