/*
 * Each registry scenario runs in a separate child program through runChild, so a fault or a
 * deliberate signal ends only that child; the tests then check how the child ended and what it
 * printed. One test runs the child under gdb and compares the registers the handler wrote with
 * gdb's registers at the same fault. The list tests use crash_async_list directly: one checks node
 * reuse under a reader on a single thread, and one is a stress run where a SIGUSR1 callback,
 * registered through the shared handler, walks a list while the main thread appends, prepends and
 * removes.
 */
#include "crash_reporter/signal_handler.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <pthread.h>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "crash_reporter/async/async_list.h"
#include "crash_reporter/async/thread_state.h"
#include "crash_reporter/testing/child_runner.h"
#include "platform/testing/build_path.h"
#include "platform/testing/wait.h"

namespace {

using crash::testing::ChildResult;
using crash::testing::runChild;

// An empty argument adds nothing, so the child sees only the scenario name; the default time limit
// and a temporary VELTO_HOME apply.
ChildResult child(const std::string& scenario, const std::string& argument = "") {
  std::vector<std::string> args = {scenario};
  if (!argument.empty()) args.push_back(argument);
  return runChild(CRASH_CHILD_PATH, args);
}

TEST(SignalRegistry, EachSignalRunsOnTheAlternateStack) {
  // The child must die by the same signal it raised, so the fault is passed on and not swallowed,
  // and it must print that its callback ran on the alternate stack.
  for (int signo : {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP}) {
    const ChildResult r = child("altstack", std::to_string(signo));
    SCOPED_TRACE(r.describe());
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.signaled && r.signal == signo) << "signal " << signo;
    EXPECT_EQ(r.out, "altstack yes\n");
  }
}

TEST(SignalRegistry, SecondRegistrationRunsFirstAndForwardsOnce) {
  const ChildResult r = child("twice");
  SCOPED_TRACE(r.describe());
  EXPECT_TRUE(r.exited && r.exitCode == 0);
  // B was registered second, so it is first in the list. The previous plain handler prints once
  // although the two registrations added two forwarders. The child then goes on and exits 0.
  EXPECT_EQ(r.out, "B\nA\nprev-plain\nalive\n");
}

TEST(SignalRegistry, PreviousActions) {
  struct Case {
    const char* previous;
    bool dies;
    const char* out;
  };
  // Traced through crash_signal_forward_previous: SIG_DFL returns false, so crash_signal_handler
  // restores the default and raises, and the child dies; SIG_IGN returns true; plain and
  // SA_SIGINFO handlers are called through their own field and return true.
  for (const Case& c : {Case{"default", true, "callback\n"}, Case{"ignore", false, "callback\nalive\n"},
                        Case{"plain", false, "callback\nprev-plain\nalive\n"},
                        Case{"siginfo", false, "callback\nprev-siginfo\nalive\n"}}) {
    const ChildResult r = child("previous", c.previous);
    SCOPED_TRACE(std::string(c.previous) + ": " + r.describe());
    if (c.dies) {
      EXPECT_TRUE(r.signaled && r.signal == SIGBUS);
    } else {
      EXPECT_TRUE(r.exited && r.exitCode == 0);
    }
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(SignalRegistry, UnhandledFaultDiesAtOnce) {
  // With every callback removed the handler still runs; it must not send the fault back to
  // itself forever.
  const ChildResult r = child("no-callback");
  SCOPED_TRACE(r.describe());
  EXPECT_FALSE(r.timedOut);
  // No timeout and death by SIGSEGV show that the default action was restored before the raise.
  EXPECT_TRUE(r.signaled && r.signal == SIGSEGV);
  EXPECT_EQ(r.out, "faulting\n");
}

TEST(SignalRegistry, FailedRegistrationReleasesTheRegistry) {
  const ChildResult r = child("failed-registration");
  SCOPED_TRACE(r.describe());
  EXPECT_FALSE(r.timedOut);
  std::ostringstream expected;
  // EINVAL is streamed rather than written as a literal because its value depends on the platform;
  // the wrapped POSIX error follows the outer error's code 1.
  expected << "CrashReporterErrorDomain 1 Failed to register signal handler | PosixErrorDomain " << EINVAL << "\n"
           << "callback\n";
  EXPECT_EQ(r.out, expected.str());
  EXPECT_TRUE(r.signaled && r.signal == SIGABRT);
}

TEST(SignalRegistry, InstalledActionFlagsAndMask) {
  const ChildResult r = child("installed-action");
  SCOPED_TRACE(r.describe());
  // The child prints 1 for each check on the installed sigaction: SA_SIGINFO set, SA_ONSTACK set,
  // an empty mask, and crash_signal_handler as the action.
  EXPECT_EQ(r.out, "siginfo 1 onstack 1 emptymask 1 ours 1\n");
}

// An overflow leaves no room on the thread's own stack, so the callback can only run on the
// alternate stack.
TEST(SignalRegistry, StackOverflowReachesTheCallback) {
  const ChildResult r = child("overflow");
  SCOPED_TRACE(r.describe());
  EXPECT_TRUE(r.signaled && r.signal == SIGSEGV);
  EXPECT_EQ(r.out, "altstack yes\n");
}

// Reads whitespace-separated name and hex pairs until one fails to read; a repeated name keeps its
// last value, and std::stoull throws on a value that is not hex.
std::map<std::string, std::uint64_t> parseRegisters(const std::string& text) {
  std::map<std::string, std::uint64_t> values;
  std::istringstream in(text);
  std::string name, hex;
  while (in >> name >> hex) values[name] = std::stoull(hex, nullptr, 16);
  return values;
}

TEST(SignalRegistry, MachineContextMatchesDebugger) {
  const auto run = crash::testing::runUnderDebugger(CRASH_CHILD_PATH, {"mcontext"});
  // When ptrace is refused, gdb cannot stop the child, so there is nothing to compare.
  if (run.ptraceRefused) GTEST_SKIP() << "ptrace is refused on this machine: " << run.child.err;
  SCOPED_TRACE(run.child.describe());
  ASSERT_FALSE(run.child.timedOut);
  ASSERT_EQ(run.child.files.count("registers.txt"), 1u) << "the handler ran under the debugger";
  const auto ours = parseRegisters(run.child.files.at("registers.txt"));
  ASSERT_EQ(ours.size(), 21u);
  // Each pair gives the child's name and then gdb's name; only the flags register is named
  // differently.
  const std::pair<const char*, const char*> pairs[] = {
      {"rip", "rip"}, {"rsp", "rsp"}, {"rbp", "rbp"}, {"rax", "rax"}, {"rbx", "rbx"}, {"rcx", "rcx"},
      {"rdx", "rdx"}, {"rsi", "rsi"}, {"rdi", "rdi"}, {"r8", "r8"},   {"r9", "r9"},   {"r10", "r10"},
      {"r11", "r11"}, {"r12", "r12"}, {"r13", "r13"}, {"r14", "r14"}, {"r15", "r15"}, {"rflags", "eflags"},
      {"cs", "cs"}};
  for (const auto& [mine, gdbName] : pairs) {
    ASSERT_EQ(run.registers.count(gdbName), 1u) << gdbName;
    EXPECT_EQ(ours.at(mine), run.registers.at(gdbName)) << mine;
  }
  ASSERT_FALSE(run.framePcs.empty());
  EXPECT_EQ(run.framePcs.front(), ours.at("rip")) << "the innermost frame is the faulting instruction";
}

// --- The lock-free list ------------------------------------------------------------------------

TEST(AsyncList, RemovedNodeUnderReaderIsReused) {
  crash_async_list<int> list;
  ASSERT_TRUE(list.nasync_append(1));
  ASSERT_TRUE(list.nasync_append(2));
  ASSERT_TRUE(list.nasync_prepend(0));
  list.set_reading(true);
  // The list is 0, 1, 2, so `held` is node 1, taken inside the reader count.
  auto* held = list.next(list.next(nullptr));
  ASSERT_EQ(held->value, 1);
  ASSERT_TRUE(list.nasync_remove_first([](int v) { return v == 1; }));
  EXPECT_EQ(held->value, 1) << "the node a reader holds stays valid";
  ASSERT_NE(list.next(held), nullptr);
  EXPECT_EQ(list.next(held)->value, 2) << "and still leads on";
  // Because a reader was active, the removed node went to the free list and was not released.
  EXPECT_EQ(list.free_count_for_testing(), 1u);
  list.set_reading(false);
  ASSERT_TRUE(list.nasync_append(3));
  EXPECT_EQ(list.free_count_for_testing(), 0u) << "the next append reuses the free node";
  std::vector<int> values;
  list.set_reading(true);
  for (auto* n = list.next(nullptr); n != nullptr; n = list.next(n)) values.push_back(n->value);
  list.set_reading(false);
  EXPECT_EQ(values, (std::vector<int>{0, 2, 3}));
  list.nasync_remove_all();
  EXPECT_EQ(list.next(nullptr), nullptr);
}

// Walked by the SIGUSR1 callback below while the main thread changes it.
constinit crash_async_list<long> walkedList;
// Both counters are touched from the handler. badValues counts negative values, which the writers
// never store.
std::atomic<long> walks{0};
std::atomic<long> badValues{0};

// Returns true, so dispatch stops here: the forwarder after it never runs, and SIGUSR1's previous
// action never sees the signal.
bool walkList(int, siginfo_t*, void*, void*, crash_signal_continuation_t*) {
  // Runs in the signal handler of the walker thread.
  walkedList.set_reading(true);
  for (auto* n = walkedList.next(nullptr); n != nullptr; n = walkedList.next(n)) {
    if (n->value < 0) badValues.fetch_add(1, std::memory_order_relaxed);
  }
  walkedList.set_reading(false);
  walks.fetch_add(1, std::memory_order_relaxed);
  return true;
}

TEST(AsyncList, ConcurrentWritersAndSignalHandlerReaders) {
  constexpr long kRounds = 20000;
  auto handler = crash::SignalHandler::sharedHandler();
  ASSERT_TRUE(handler);
  ASSERT_TRUE(handler->registerHandlerForSignal(SIGUSR1, walkList, nullptr).ok());

  std::atomic<bool> stop{false};
  std::atomic<bool> walkerReady{false};
  // The walker only yields, so each SIGUSR1 aimed at it interrupts a loop that holds no lock.
  std::thread walker([&] {
    walkerReady = true;
    while (!stop.load()) std::this_thread::yield();
  });
  while (!walkerReady.load()) std::this_thread::yield();
  std::thread signaller([&, target = walker.native_handle()] {
    while (!stop.load()) {
      pthread_kill(target, SIGUSR1);
      std::this_thread::yield();
    }
  });
  // The writes begin once the handler walks, and go on past kRounds until a walk has ended while
  // they ran: however the threads are scheduled, readers meet the writers. (Real time only guards
  // against a handler that never walks.)
  const long none = walks.load();
  const bool walking = platform::testing::waitUntil([&] { return walks.load() != none; });
  const long walksBefore = walks.load();
  const auto start = std::chrono::steady_clock::now();
  const auto hung = [&] { return std::chrono::steady_clock::now() - start > platform::testing::kRealTimeLimit; };
  // Worked example: i=0 appends 0 and prepends 0; i=1 appends 1 and removes the first 0, the one
  // prepended at the front, so one 0 stays. When `walking` is false the loop never runs.
  for (long i = 0; walking && (i < kRounds || (walks.load() == walksBefore && !hung())); ++i) {
    walkedList.nasync_append(i);
    if (i % 3 == 0) walkedList.nasync_prepend(i);
    if (i % 2 == 1) walkedList.nasync_remove_first([i](long v) { return v == i - 1; });
  }
  stop = true;
  signaller.join();
  walker.join();
  // The threads are joined first, so no signal is sent after this point. resetHandlers only
  // empties the lists, so the installed action stays.
  crash::SignalHandler::resetHandlers();
  walkedList.nasync_remove_all();
  EXPECT_EQ(badValues.load(), 0);
  EXPECT_TRUE(walking) << "the handler never walked";
  EXPECT_GT(walks.load(), walksBefore) << "no walk ended while the list was written";
}

}  // namespace
