/*
 * Drives the exception server with raw messages built byte by byte, then checks the port-set
 * record, forwarding and the fault hook. ServerFixture creates a server whose callback `record`
 * copies what it sees into a Seen, plus a reply port and a send right to the server port;
 * `exchange` sends one request and waits for the answer on that reply port. PreviousHandler stands
 * in for the handler registered before ours and keeps each forwarded request, so the forwarding
 * tests read the wire layout back with `at`. The fault-hook tests run a child process and parse
 * its printed exception lines.
 */
#include "crash_reporter/mach_exception_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <regex>
#include <sstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "crash_reporter/async/thread_state.h"
#include "crash_reporter/os/threads.h"
#include "crash_reporter/testing/child_runner.h"
#include "platform/testing/build_path.h"
#include "platform/testing/wait.h"

namespace os = crash::os;

namespace {

// The server's thread answers when it is scheduled; the bound only guards against a hang.
constexpr auto kReplyWaitMs =
    static_cast<os::mach_msg_timeout_t>(std::chrono::milliseconds(platform::testing::kRealTimeLimit).count());

// What the server's callback saw (written on the server thread, read after the reply arrived).
struct Seen {
  // Atomic because the server thread increments it; it is bumped only after the other fields are
  // written, so a reader that sees the new count also sees that request's fields.
  std::atomic<int> calls{0};
  os::task_t task = 0;
  os::thread_t thread = 0;
  os::exception_type_t type = 0;
  std::vector<os::mach_exception_data_type_t> codes;
  os::kern_return_t answer = 0;
};

// The server's callback. It copies every argument into the Seen passed as context and returns
// `answer`, which the server puts into the reply's result field.
os::kern_return_t record(os::task_t task, os::thread_t thread, os::exception_type_t type,
                         const os::mach_exception_data_type_t* codes, os::mach_msg_type_number_t count,
                         void* context) {
  auto* seen = static_cast<Seen*>(context);
  seen->task = task;
  seen->thread = thread;
  seen->type = type;
  seen->codes.assign(codes, codes + count);
  seen->calls.fetch_add(1);
  return seen->answer;
}

// A request in the server's layout (default behavior, 64-bit codes), `size` bytes in all, with
// `count` in its count field and as many codes as fit.
std::vector<std::uint8_t> request(os::mach_port_t to, os::mach_port_t replyTo, std::uint32_t size,
                                  std::uint32_t count, std::int32_t id = 2405) {
  // Layout: 24-byte header, then the descriptor count at 24, the thread name at 28, the task name
  // at 40, the exception type at 60, the code count at 64 and 8-byte codes from 68. Any field past
  // `size` is left out, so short sizes give truncated requests.
  std::vector<std::uint8_t> bytes(size, 0);
  os::mach_msg_header_t header{};
  // Remote COPY_SEND to the server port and local MAKE_SEND_ONCE, so the server gets a send-once
  // right to answer on.
  header.msgh_bits = os::MACH_MSGH_BITS(os::MACH_MSG_TYPE_COPY_SEND, os::MACH_MSG_TYPE_MAKE_SEND_ONCE) |
                     os::MACH_MSGH_BITS_COMPLEX;
  header.msgh_size = size;
  header.msgh_remote_port = to;
  header.msgh_local_port = replyTo;
  header.msgh_id = id;
  std::memcpy(bytes.data(), &header, sizeof(header));
  auto put32 = [&](std::size_t at, std::uint32_t value) {
    if (at + 4 <= size) std::memcpy(bytes.data() + at, &value, 4);
  };
  put32(24, 2);
  put32(28, 0x1234);  // thread
  put32(40, os::mach_task_self());
  put32(60, os::EXC_BAD_ACCESS);
  put32(64, count);
  // Codes are written only when all 8 bytes fit. For size 84: i=0 ends at 76 and i=1 ends at 84,
  // both fit; i=2 would end at 92. That gives the two codes 0x1000000000 and 0x2000000001 that the
  // first test expects.
  for (std::uint32_t i = 0; 68 + 8 * (i + 1) <= size; ++i) {
    const std::int64_t code = 0x1000000000ll * (i + 1) + i;
    std::memcpy(bytes.data() + 68 + 8 * i, &code, 8);
  }
  return bytes;
}

struct Reply {
  os::mach_msg_return_t receive = -1;
  os::mach_msg_header_t header{};
  os::kern_return_t result = -1;
};

Reply exchange(std::vector<std::uint8_t>& bytes, os::mach_port_t replyPort) {
  Reply reply;
  auto* header = reinterpret_cast<os::mach_msg_header_t*>(bytes.data());
  EXPECT_EQ(os::mach_msg(header, os::MACH_SEND_MSG, static_cast<os::mach_msg_size_t>(bytes.size()), 0, 0, 0, 0),
            os::MACH_MSG_SUCCESS);
  std::uint8_t buffer[256];
  // The bounded wait turns a missing reply into a failed receive instead of a hang.
  reply.receive = os::mach_msg(reinterpret_cast<os::mach_msg_header_t*>(buffer),
                               os::MACH_RCV_MSG | os::MACH_RCV_TIMEOUT, 0, sizeof(buffer), replyPort, kReplyWaitMs, 0);
  std::memcpy(&reply.header, buffer, sizeof(reply.header));
  // The result sits at 32, after the 24-byte header and the 8-byte NDR record.
  std::memcpy(&reply.result, buffer + 32, 4);
  return reply;
}

struct ServerFixture {
  // Declared first, so it is destroyed last: the server, and with it its thread, goes away before
  // the Seen its callback writes to.
  Seen seen;
  std::unique_ptr<crash::MachExceptionServer> server;
  os::mach_port_name_t replyPort = 0;
  os::mach_port_t serverPort = 0;

  ServerFixture() {
    auto made = crash::MachExceptionServer::create(record, &seen);
    EXPECT_TRUE(made.ok());
    if (made.ok()) server = std::move(*made);
    EXPECT_EQ(os::mach_port_allocate(os::mach_task_self(), os::MACH_PORT_RIGHT_RECEIVE, &replyPort), os::KERN_SUCCESS);
    auto send = server->copySendRightForServer();
    EXPECT_TRUE(send.ok());
    serverPort = *send;
  }
  ~ServerFixture() {
    // Drops the send-right reference taken by copySendRightForServer, so the destructor's port
    // count balances.
    os::mach_port_deallocate(os::mach_task_self(), serverPort);
    os::mach_port_destroy(os::mach_task_self(), replyPort);
  }
};

}  // namespace

TEST(MachExceptionServer, RequestReachesTheCallbackAndIsAnswered) {
  ServerFixture fixture;
  fixture.seen.answer = 42;
  // Both sizes place the same two codes at 68, so the expectations below hold for each pass.
  for (std::uint32_t size : {84u, 84u + 4096u}) {  // the second one makes the buffer grow
    SCOPED_TRACE(size);
    const int before = fixture.seen.calls.load();
    auto bytes = request(fixture.serverPort, fixture.replyPort, size, 2);
    const Reply reply = exchange(bytes, fixture.replyPort);
    ASSERT_EQ(reply.receive, os::MACH_MSG_SUCCESS);
    EXPECT_EQ(fixture.seen.calls.load(), before + 1);
    EXPECT_EQ(fixture.seen.task, os::mach_task_self());
    EXPECT_EQ(fixture.seen.thread, 0x1234u);
    EXPECT_EQ(fixture.seen.type, os::EXC_BAD_ACCESS);
    EXPECT_EQ(fixture.seen.codes, (std::vector<os::mach_exception_data_type_t>{0x1000000000ll, 0x2000000001ll}));
    // 36 bytes = 24 header + 8 NDR + 4 result; the reply id is the request id plus 100.
    EXPECT_EQ(reply.header.msgh_size, 36u);
    EXPECT_EQ(reply.header.msgh_id, 2505);
    // The reply arrives on the port given as the request's local port.
    EXPECT_EQ(reply.header.msgh_local_port, fixture.replyPort);
    EXPECT_EQ(os::MACH_MSGH_BITS_LOCAL(reply.header.msgh_bits), os::MACH_MSG_TYPE_PORT_SEND_ONCE)
        << "sent with the request's remote disposition, the send-once right";
    EXPECT_EQ(reply.result, 42);
  }
}

TEST(MachExceptionServer, MalformedRequestsAreRefusedWithAnAnswer) {
  ServerFixture fixture;
  fixture.seen.answer = os::KERN_SUCCESS;
  // Each case fails a different bound. 72 bytes has the count field but no codes. 76 bytes claims
  // 2 codes but holds one. 0xFFFFFFFF codes would overflow any buffer. 600 codes need 68 + 4800
  // bytes, more than the 4180 sent.
  const struct {
    const char* name;
    std::uint32_t size;
    std::uint32_t count;
  } cases[] = {
      {"header only", 24, 0},
      {"one word short of a request", 72, 0},
      {"count beyond the message", 76, 2},
      {"count beyond any buffer", 84, 0xFFFFFFFFu},
      {"count beyond a large message", 84 + 4096, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = request(fixture.serverPort, fixture.replyPort, c.size, c.count);
    const Reply reply = exchange(bytes, fixture.replyPort);
    ASSERT_EQ(reply.receive, os::MACH_MSG_SUCCESS) << "the requester is never left waiting";
    EXPECT_EQ(reply.result, os::KERN_FAILURE);
  }
  // None of the malformed requests reached the callback.
  EXPECT_EQ(fixture.seen.calls.load(), 0);
}

TEST(MachExceptionServer, StopMessageEndsTheLoopOnlyWhenStopping) {
  ServerFixture fixture;
  const os::mach_port_t notify = fixture.server->contextForTesting()->notifyPort;
  // A 24-byte message with the stop id, sent to the notify port while the server is not stopping.
  auto bytes = request(notify, fixture.replyPort, 24, 0, static_cast<std::int32_t>(0xDEADBEEFu));
  const Reply reply = exchange(bytes, fixture.replyPort);
  ASSERT_EQ(reply.receive, os::MACH_MSG_SUCCESS) << "answered like a short message";
  EXPECT_EQ(reply.result, os::KERN_FAILURE);
  // The server still serves.
  auto valid = request(fixture.serverPort, fixture.replyPort, 84, 2);
  EXPECT_EQ(exchange(valid, fixture.replyPort).receive, os::MACH_MSG_SUCCESS);
  EXPECT_EQ(fixture.seen.calls.load(), 1);
}

// The three ports counted below belong to the server. After the destructor, the live count is back
// to `before`.
TEST(MachExceptionServer, DestructorStopsTheThreadAndGivesBackEveryPort) {
  const std::size_t before = os::mini_mach_live_ports();
  os::thread_t thread = 0;
  {
    Seen seen;
    auto server = crash::MachExceptionServer::create(record, &seen);
    ASSERT_TRUE(server.ok());
    thread = (*server)->serverThread();
    EXPECT_NE(thread, 0u);
    EXPECT_EQ(os::mini_mach_live_ports(), before + 3);
    // Exercises exceptionPortWithMask so the send-right count can be checked while a registration
    // still exists.
    auto port = (*server)->exceptionPortWithMask(os::EXC_MASK_GUARD);
    ASSERT_TRUE(port.ok());
    EXPECT_EQ((*port)->behavior(), static_cast<os::exception_behavior_t>(0x80000001u));
    EXPECT_EQ((*port)->flavor(), 1);
    os::mach_port_delta_t refs = 0;
    ASSERT_EQ(os::mach_port_get_refs(os::mach_task_self(), (*port)->serverPort(), os::MACH_PORT_RIGHT_SEND, &refs),
              os::KERN_SUCCESS);
    EXPECT_EQ(refs, 2) << "the server's own right and the registration's; the temporary one went back";
  }
  EXPECT_EQ(os::mini_mach_live_ports(), before);
  // The detached thread has returned from its loop; it leaves the thread list soon after.
  const std::string task = "/proc/self/task/" + std::to_string(thread);
  EXPECT_TRUE(platform::testing::waitUntil([&] { return ::access(task.c_str(), F_OK) != 0; }));
}

TEST(MachExceptionServer, FailedCreateAtEachStepLeaksNothing) {
  const std::size_t before = os::mini_mach_live_ports();
  const char* const messages[] = {
      "Failed to allocate exception server's port",
      "Failed to allocate exception server's port",
      "Failed to add send right to exception server's port",
      "Failed to request MACH_NOTIFY_NO_SENDERS on the exception server's port",
      "Failed to allocate exception server's port set",
      "Failed to add exception server port to port set",
      "Failed to add exception server notify port to port set",
  };
  Seen seen;
  // Steps 1 to 7 make the step-th mini-Mach call fail; step 8 makes thread creation fail. Each
  // step must report its own description and leave no port behind.
  for (int step = 1; step <= 8; ++step) {
    SCOPED_TRACE(step);
    if (step <= 7) {
      os::mini_mach_fail_call_for_testing(step);
    } else {
      crash::mach_exception_server_fail_thread_for_testing(true);
    }
    auto server = crash::MachExceptionServer::create(record, &seen);
    // Cleared with 0 right after create, so the injected failure affects only this create.
    os::mini_mach_fail_call_for_testing(0);
    ASSERT_FALSE(server.ok());
    EXPECT_EQ(server.error().domain, "CrashReporterErrorDomain");
    EXPECT_EQ(server.error().code, 1);
    EXPECT_EQ(server.error().description, step <= 7 ? messages[step - 1] : "Failed to create exception server thread");
    ASSERT_TRUE(server.error().underlying);
    EXPECT_EQ(server.error().underlying->domain, step <= 7 ? "MachErrorDomain" : "PosixErrorDomain");
    EXPECT_EQ(os::mini_mach_live_ports(), before);
  }
}

TEST(MachExceptionPortSetDeathTest, FifteenPortsFailTheAssertion) {
  std::vector<std::shared_ptr<crash::MachExceptionPort>> ports;
  for (int i = 0; i < 15; ++i) ports.push_back(std::make_shared<crash::MachExceptionPort>(0, 2, 1, 1));
  // 15 is one more than EXC_TYPES_COUNT, so the constructor aborts with this message.
  EXPECT_DEATH(crash::MachExceptionPortSet set(ports), "Set size of 15 exceeds EXC_TYPES_COUNT \\(14\\)");
}

TEST(MachExceptionPortSet, RecordAndSetAgreeAndReferencesBalance) {
  os::mach_port_name_t port = 0;
  const os::task_t self = os::mach_task_self();
  ASSERT_EQ(os::mach_port_allocate(self, os::MACH_PORT_RIGHT_RECEIVE, &port), os::KERN_SUCCESS);
  ASSERT_EQ(os::mach_port_insert_right(self, port, port, os::MACH_MSG_TYPE_MAKE_SEND), os::KERN_SUCCESS);
  // Zero-initialised so that the entries past `count` compare equal in the memcmp checks below.
  crash::crash_mach_exception_port_set record{};
  record.count = 2;
  record.ports[0] = port;
  record.masks[0] = os::EXC_MASK_GUARD;
  record.behaviors[0] = 3;
  record.flavors[0] = 4;
  // Entry 1 has port 0; it must still survive the round trip into the set and back.
  record.ports[1] = 0;
  record.masks[1] = os::EXC_MASK_SOFTWARE;
  {
    // The record hands over one reference, as a query does.
    ASSERT_EQ(os::mach_port_mod_refs(self, port, os::MACH_PORT_RIGHT_SEND, 1), os::KERN_SUCCESS);
    crash::MachExceptionPortSet set(record);
    ASSERT_EQ(set.set().size(), 2u);
    EXPECT_EQ(set.set()[0]->serverPort(), port);
    EXPECT_EQ(set.set()[0]->flavor(), 4);
    EXPECT_EQ(std::memcmp(&set.asyncSafeRepresentation(), &record, sizeof(record)), 0);
    // A set rebuilt from the same shared registrations must produce the same record byte for byte.
    crash::MachExceptionPortSet copy(set.set());
    EXPECT_EQ(std::memcmp(&copy.asyncSafeRepresentation(), &record, sizeof(record)), 0);
  }
  os::mach_port_delta_t refs = 0;
  ASSERT_EQ(os::mach_port_get_refs(self, port, os::MACH_PORT_RIGHT_SEND, &refs), os::KERN_SUCCESS);
  // Only the right from insert_right remains, so the set released exactly the one reference the
  // record handed over.
  EXPECT_EQ(refs, 1);
  os::mach_port_destroy(self, port);
}

// --- Forwarding ---------------------------------------------------------------------------------

namespace {

// The handler registered before ours: a raw receiver that keeps each request and answers with
// `answer`.
class PreviousHandler {
 public:
  // Allocates a receive right and a send right on the same name; senders use that send right.
  explicit PreviousHandler(os::kern_return_t answer) : answer_(answer) {
    os::mach_port_allocate(os::mach_task_self(), os::MACH_PORT_RIGHT_RECEIVE, &port_);
    os::mach_port_insert_right(os::mach_task_self(), port_, port_, os::MACH_MSG_TYPE_MAKE_SEND);
    thread_ = std::thread([this] { serve(); });
  }
  ~PreviousHandler() {
    // Destroying the port makes the blocked receive in `serve` fail, which ends its loop. Without
    // this first, `join` would never return.
    os::mach_port_destroy(os::mach_task_self(), port_);
    thread_.join();
  }
  os::mach_port_t port() const { return port_; }
  std::vector<std::vector<std::uint8_t>> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    std::vector<std::uint8_t> buffer(8192);
    for (;;) {
      auto* header = reinterpret_cast<os::mach_msg_header_t*>(buffer.data());
      // Any receive error, including the port being destroyed, ends the thread.
      if (os::mach_msg(header, os::MACH_RCV_MSG, 0, 8192, port_, 0, 0) != os::MACH_MSG_SUCCESS) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.emplace_back(buffer.begin(), buffer.begin() + header->msgh_size);
      }
      struct {
        os::mach_msg_header_t header;
        os::NDR_record_t ndr;
        os::kern_return_t result;
        std::int32_t flavor;
        std::uint32_t count;
      } reply{};
      reply.header.msgh_bits = os::MACH_MSGH_BITS_REMOTE(header->msgh_bits);
      // Ids ending in 1 or 5 get the 36-byte reply with no state. All other ids get the longer
      // reply carrying a flavor and state count.
      reply.header.msgh_size = header->msgh_id % 100 == 1 || header->msgh_id % 100 == 5 ? 36 : sizeof(reply);
      // After a receive, the remote field holds the requester's reply port; the reply goes there
      // with the disposition the request carried.
      reply.header.msgh_remote_port = header->msgh_remote_port;
      reply.header.msgh_id = header->msgh_id + 100;
      reply.result = answer_;
      os::mach_msg(&reply.header, os::MACH_SEND_MSG, reply.header.msgh_size, 0, 0, 0, 0);
    }
  }

  os::kern_return_t answer_;
  os::mach_port_name_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> requests_;
};

template <typename T>
T at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  // memcpy avoids misaligned reads at arbitrary offsets in the byte vector.
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

}  // namespace

TEST(MachExceptionForward, OnlyAMatchingUsableEntryIsForwardedTo) {
  PreviousHandler previous(77);
  const os::mach_exception_data_type_t codes[2] = {0x100000001ll, 0x7fff00000010ll};
  // The current thread's kernel id is used as the thread name in forwarded requests.
  const auto self = static_cast<os::thread_t>(::syscall(SYS_gettid));
  const struct {
    const char* name;
    std::vector<std::tuple<os::mach_port_t, os::exception_mask_t, os::exception_behavior_t>> entries;
    os::kern_return_t result;
    std::size_t calls;
  } cases[] = {
      {"no saved entry", {}, os::KERN_FAILURE, 0},
      {"type in no mask", {{previous.port(), os::EXC_MASK_ARITHMETIC, 1}}, os::KERN_FAILURE, 0},
      {"port 0 and all ones skipped",
       {{0, os::EXC_MASK_BAD_ACCESS, 1}, {0xFFFFFFFFu, os::EXC_MASK_BAD_ACCESS, 1},
        {previous.port(), os::EXC_MASK_BAD_ACCESS, 1}},
       77, 1},
      {"64-bit codes not forwarded to", {{previous.port(), os::EXC_MASK_BAD_ACCESS, os::MACH_EXCEPTION_CODES | 1}},
       os::KERN_FAILURE, 0},
      {"unknown behavior", {{previous.port(), os::EXC_MASK_BAD_ACCESS, 4}}, os::KERN_FAILURE, 0},
  };
  // The handler lives across all cases, so its request count is checked against the running total.
  std::size_t total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    crash::crash_mach_exception_port_set set{};
    for (const auto& [port, mask, behavior] : c.entries) {
      set.ports[set.count] = port;
      set.masks[set.count] = mask;
      set.behaviors[set.count] = behavior;
      // The flavor is the same for every entry; these cases check only which entry is chosen.
      set.flavors[set.count] = 4;
      ++set.count;
    }
    EXPECT_EQ(crash::CrashMachExceptionForward(os::mach_task_self(), self, os::EXC_BAD_ACCESS, codes, 2, &set),
              c.result);
    total += c.calls;
    EXPECT_EQ(previous.requests().size(), total);
  }
}

TEST(MachExceptionForward, EachBehaviorArrivesInItsFormWithNarrowedCodes) {
  // Parks this thread with a known register state, so a state-carrying forward has fixed rip and
  // rsp to check.
  ASSERT_TRUE(os::thread_handshake_install());
  PreviousHandler previous(os::KERN_SUCCESS);
  const auto self = static_cast<os::thread_t>(::syscall(SYS_gettid));
  crash_async_thread_state_t state;
  crash_async_thread_state_init(&state, CRASH_CPU_TYPE_X86_64);
  state.state.uts.ts_x86_64.rip = 0xABCDEF;
  state.state.uts.ts_x86_64.rsp = 0x7000;
  ASSERT_EQ(os::thread_park_self(&state), os::KERN_SUCCESS);
  const os::mach_exception_data_type_t codes[2] = {0x100000001ll, 0x7fff00000010ll};
  // Behaviors 1, 2 and 3 produce ids 2401, 2402 and 2403; each run adds one request to the
  // handler.
  for (os::exception_behavior_t behavior : {1, 2, 3}) {
    SCOPED_TRACE(behavior);
    crash::crash_mach_exception_port_set set{};
    set.count = 1;
    set.ports[0] = previous.port();
    set.masks[0] = os::EXC_MASK_BAD_ACCESS;
    set.behaviors[0] = behavior;
    set.flavors[0] = CRASH_X86_THREAD_STATE64;
    EXPECT_EQ(crash::CrashMachExceptionForward(os::mach_task_self(), self, os::EXC_BAD_ACCESS, codes, 2, &set),
              os::KERN_SUCCESS);
    const auto requests = previous.requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(behavior));
    const auto& bytes = requests.back();
    EXPECT_EQ(at<std::int32_t>(bytes, 20), 2400 + behavior);
    // Identity forms carry the ports in descriptors; the plain state form starts with the NDR.
    const std::size_t exceptionAt = behavior == 2 ? 32 : 60;
    if (behavior != 2) {
      EXPECT_EQ(at<std::uint32_t>(bytes, 28), self);
      EXPECT_EQ(at<std::uint32_t>(bytes, 40), os::mach_task_self());
    }
    EXPECT_EQ(at<std::int32_t>(bytes, exceptionAt), os::EXC_BAD_ACCESS);
    EXPECT_EQ(at<std::uint32_t>(bytes, exceptionAt + 4), 2u);
    // Codes are narrowed to 32 bits: 0x100000001 becomes 1 and 0x7fff00000010 becomes 0x10.
    EXPECT_EQ(at<std::int32_t>(bytes, exceptionAt + 8), 1);
    EXPECT_EQ(at<std::int32_t>(bytes, exceptionAt + 12), 0x10);
    if (behavior == 1) {
      // 60 + 4 type + 4 count + 2 × 4 codes = 76 bytes, with no state.
      EXPECT_EQ(bytes.size(), 76u);
      continue;
    }
    // After the codes come the flavor, the state count and then the registers themselves.
    EXPECT_EQ(at<std::int32_t>(bytes, exceptionAt + 16), static_cast<std::int32_t>(CRASH_X86_THREAD_STATE64));
    ASSERT_EQ(at<std::uint32_t>(bytes, exceptionAt + 20), CRASH_X86_THREAD_STATE64_COUNT);
    crash_x86_thread_state64_t registers;
    std::memcpy(&registers, bytes.data() + exceptionAt + 24, sizeof(registers));
    EXPECT_EQ(registers.rip, 0xABCDEFu);
    EXPECT_EQ(registers.rsp, 0x7000u);
  }
  os::thread_unpark_self();
}

// --- The fault hook, in children ----------------------------------------------------------------

namespace {

// Reads the page address the child prints; returns 0 when no such line exists.
std::uint64_t pageOf(const std::string& out) {
  std::smatch match;
  if (!std::regex_search(out, match, std::regex("page 0x([0-9a-f]+)"))) return 0;
  return std::stoull(match[1], nullptr, 16);
}

struct Line {
  std::string who;
  int task = -1, type = -1, count = -1, state = -1;
  std::uint64_t code0 = 0, code1 = 0, pc = 0;
};

std::vector<Line> exceptionLines(const std::string& out) {
  std::vector<Line> lines;
  std::regex pattern("(task|thread) task=(\\d) type=(\\d+) count=(\\d+) code0=([0-9a-f]+) code1=([0-9a-f]+) "
                     "state=(-?\\d+) pc=([0-9a-f]+)");
  for (std::sregex_iterator it(out.begin(), out.end(), pattern), end; it != end; ++it) {
    const std::smatch& m = *it;
    // Match groups are reordered to follow the field order of Line: state (group 7) comes before
    // the two codes and the pc.
    lines.push_back({m[1], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[7]),
                     std::stoull(m[5], nullptr, 16), std::stoull(m[6], nullptr, 16), std::stoull(m[8], nullptr, 16)});
  }
  return lines;
}

}  // namespace

TEST(MachFaultHook, EachFaultArrivesWithItsTypeAndCodesThenDiesByItsSignal) {
  const struct {
    const char* kind;
    int signal;
    int type;
    std::uint64_t code0;
    bool addressIsPage;
    std::uint64_t code1;
  } cases[] = {
      {"null", SIGSEGV, 1, 1, false, 0x10}, {"readonly", SIGSEGV, 1, 2, true, 0}, {"bus", SIGBUS, 1, 2, true, 0},
      {"trap", SIGILL, 2, 1, false, 0},     {"divide", SIGFPE, 3, 1, false, 0},  {"int3", SIGTRAP, 6, 2, false, 0},
  };
  for (const auto& c : cases) {
    for (const bool threadToo : {false, true}) {
      SCOPED_TRACE(std::string(c.kind) + (threadToo ? " with a thread port" : ""));
      const auto child = crash::testing::runChild(CRASH_CHILD_PATH,
                                                  {"mach-fault", std::string(c.kind) + (threadToo ? ",thread" : "")});
      SCOPED_TRACE(child.describe());
      ASSERT_FALSE(child.timedOut);
      EXPECT_TRUE(child.signaled);
      EXPECT_EQ(child.signal, c.signal);
      const auto lines = exceptionLines(child.out);
      // With a thread port, the thread's handler is asked before the task's, so two lines appear;
      // otherwise only the task line appears.
      ASSERT_EQ(lines.size(), threadToo ? 2u : 1u);
      if (threadToo) {
        EXPECT_EQ(lines[0].who, "thread") << "the thread's port is asked first";
      }
      for (const Line& line : lines) {
        EXPECT_EQ(line.task, 1);
        EXPECT_EQ(line.type, c.type);
        EXPECT_EQ(line.count, 2);
        EXPECT_EQ(line.code0, c.code0);
        EXPECT_EQ(line.code1, c.addressIsPage ? pageOf(child.out) : c.code1);
        EXPECT_EQ(line.state, 0) << "thread_get_state answers for the faulting thread";
        EXPECT_NE(line.pc, 0u);
      }
      // In both runs, the task's handler produces the last line.
      EXPECT_EQ(lines.back().who, "task");
    }
  }
}

TEST(MachFaultHook, FaultStateMatchesDebugger) {
  for (const char* kind : {"null", "divide"}) {
    SCOPED_TRACE(kind);
    const auto run = crash::testing::runUnderDebugger(CRASH_CHILD_PATH, {"mach-fault", kind});
    // Needs ptrace; where the machine refuses it, the test is skipped instead of failed.
    if (run.ptraceRefused) GTEST_SKIP() << "ptrace is refused on this machine: " << run.child.err;
    SCOPED_TRACE(run.child.describe());
    ASSERT_FALSE(run.child.timedOut);
    ASSERT_EQ(run.child.files.count("mach.txt"), 1u);
    const auto lines = exceptionLines(run.child.files.at("mach.txt"));
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(run.registers.count("rip"), 1u);
    // The pc the hook reported must equal the rip the debugger saw at the fault.
    EXPECT_EQ(lines[0].pc, run.registers.at("rip"));
  }
}
