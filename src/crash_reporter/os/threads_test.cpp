/*
 * Checks the thread layer of `crash::os` against the kernel's own view of the process. Helpers
 * read thread ids from /proc/self/task and gettid, and `Counter` gives a thread whose progress
 * shows whether it is running. Each test installs the handshake signal first. The tests then cover
 * enumeration, suspending and resuming, register reads, a thread that blocks every signal, and a
 * thread that parked itself with its own context.
 */
#include "crash_reporter/os/threads.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <set>
#include <thread>
#include <vector>

#include "platform/testing/wait.h"

namespace os = crash::os;

namespace {

// Each numeric entry of /proc/self/task is a kernel thread id; "." and ".." are skipped. This set
// is the reference that `task_threads` must match.
std::set<os::thread_t> taskIds() {
  std::set<os::thread_t> ids;
  DIR* dir = ::opendir("/proc/self/task");
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ids.insert(static_cast<os::thread_t>(std::stoul(entry->d_name)));
  }
  ::closedir(dir);
  return ids;
}

// The kernel thread id, in the same id space as the /proc entries and the ids the `os` calls take.
os::thread_t selfId() { return static_cast<os::thread_t>(::syscall(SYS_gettid)); }

// A thread that counts until told to stop; optionally with every signal blocked.
class Counter {
 public:
  // The signal mask is set before the id is published, and the constructor spins until the id is
  // nonzero. So once construction returns, `id()` is valid and any blocking is already in place.
  explicit Counter(bool blockSignals = false) {
    thread_ = std::thread([this, blockSignals] {
      if (blockSignals) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
      }
      id_.store(selfId());
      while (!stop_.load()) {
        count_.fetch_add(1);
        sched_yield();
      }
    });
    while (id_.load() == 0) sched_yield();
  }
  // `stop_` must be set before the join, or the join waits forever on the counting loop.
  ~Counter() {
    stop_.store(true);
    thread_.join();
  }
  os::thread_t id() const { return id_.load(); }
  std::uint64_t count() const { return count_.load(); }
  // Returns only once the count strictly exceeds `value`, which proves the thread ran again after
  // that reading.
  void awaitPast(std::uint64_t value) const {
    while (count_.load() <= value) sched_yield();
  }

 private:
  std::atomic<os::thread_t> id_{0};
  std::atomic<std::uint64_t> count_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ThreadHandshake : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(os::thread_handshake_install()); }
  // Tests may force enumeration failure, so it is reset here to keep that state from reaching the
  // next test.
  void TearDown() override { os::set_thread_enumeration_failure_for_testing(false); }
};

TEST_F(ThreadHandshake, ReservesARealTimeSignalOnce) {
  const int signo = os::thread_handshake_signal();
  EXPECT_GE(signo, SIGRTMIN + os::kSuspendSignalOffset);
  EXPECT_LE(signo, SIGRTMAX);
  EXPECT_TRUE(os::thread_handshake_install());
  EXPECT_EQ(os::thread_handshake_signal(), signo);
  struct sigaction action = {};
  ASSERT_EQ(sigaction(signo, nullptr, &action), 0);
  EXPECT_EQ(action.sa_flags & (SA_SIGINFO | SA_RESTART), SA_SIGINFO | SA_RESTART);
  EXPECT_EQ(sigismember(&action.sa_mask, SIGTERM), 1) << "every signal blocked while it runs";
}

TEST_F(ThreadHandshake, TaskThreadsListsTheTaskDirectory) {
  Counter a, b;
  os::thread_act_array_t list = nullptr;
  os::mach_msg_type_number_t count = 0;
  ASSERT_EQ(os::task_threads(os::mach_task_self(), &list, &count), os::KERN_SUCCESS);
  EXPECT_EQ(std::set<os::thread_t>(list, list + count), taskIds());
  // The list is kept for the next report: releasing it changes nothing.
  EXPECT_EQ(os::vm_deallocate(os::mach_task_self(), reinterpret_cast<os::vm_address_t>(list), count * 4),
            os::KERN_SUCCESS);
  // Each entry's port is released as well. The second enumeration that follows must still match
  // the task directory.
  for (os::mach_msg_type_number_t i = 0; i < count; ++i) os::mach_port_deallocate(os::mach_task_self(), list[i]);
  ASSERT_EQ(os::task_threads(os::mach_task_self(), &list, &count), os::KERN_SUCCESS);
  EXPECT_EQ(std::set<os::thread_t>(list, list + count), taskIds());

  // With enumeration forced to fail, the call still succeeds but lists only the calling thread.
  os::set_thread_enumeration_failure_for_testing(true);
  ASSERT_EQ(os::task_threads(os::mach_task_self(), &list, &count), os::KERN_SUCCESS);
  ASSERT_EQ(count, 1U);
  EXPECT_EQ(list[0], selfId());
}

TEST_F(ThreadHandshake, ConcurrentSuspendReadsAndResumes) {
  std::vector<std::unique_ptr<Counter>> counters;
  for (int i = 0; i < 4; ++i) counters.push_back(std::make_unique<Counter>());
  // Every counter is suspended before any is read, so all four are stopped at the same time.
  for (const auto& c : counters) ASSERT_EQ(os::thread_suspend(c->id()), os::KERN_SUCCESS);
  std::vector<std::uint64_t> frozen;
  for (const auto& c : counters) {
    crash_async_thread_state_t state;
    // A thread answers once it is scheduled, which on a busy machine can be after the reading's
    // deadline; the answer still comes, and is then read.
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return crash_async_thread_state_mach_thread_init(&state, c->id()) == CRASH_E_NONE; }));
    // Nonzero IP and SP show that a real saved context was captured, not a zeroed state.
    EXPECT_NE(crash_async_thread_state_get_reg(&state, CRASH_REG_IP), 0U);
    EXPECT_NE(crash_async_thread_state_get_reg(&state, CRASH_REG_SP), 0U);
    frozen.push_back(c->count());
  }
  // The yields give the other threads time to run. An unchanged count then shows the suspension
  // actually stopped them.
  for (int round = 0; round < 100; ++round) sched_yield();
  for (std::size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(counters[i]->count(), frozen[i]) << "stopped";

  // The plain flavor answers as well as the unified one.
  os::natural_t words[64];
  // `count` is in/out: it passes in the capacity of `words` and comes back as the size of the
  // flavor written.
  os::mach_msg_type_number_t count = 64;
  EXPECT_EQ(os::thread_get_state(counters[0]->id(), CRASH_X86_THREAD_STATE64, words, &count), os::KERN_SUCCESS);
  EXPECT_EQ(count, CRASH_X86_THREAD_STATE64_COUNT);

  for (const auto& c : counters) EXPECT_EQ(os::thread_resume(c->id()), os::KERN_SUCCESS);
  for (std::size_t i = 0; i < counters.size(); ++i) counters[i]->awaitPast(frozen[i]);
  EXPECT_NE(os::thread_get_state(counters[0]->id(), CRASH_X86_THREAD_STATE64, words, &count), os::KERN_SUCCESS)
      << "a running thread has no state";
  // A thread cannot suspend itself: it would never be able to answer its own handshake.
  EXPECT_EQ(os::thread_suspend(selfId()), os::KERN_INVALID_ARGUMENT);
}

TEST_F(ThreadHandshake, ConcurrentBlockedThreadTimesOutAndRunsOn) {
  Counter blocked(true);
  ASSERT_EQ(os::thread_suspend(blocked.id()), os::KERN_SUCCESS);
  crash_async_thread_state_t state;
  // The suspend is accepted, but the thread cannot take the signal, so the state read fails.
  // Resuming must still leave it running.
  EXPECT_NE(crash_async_thread_state_mach_thread_init(&state, blocked.id()), CRASH_E_NONE);
  EXPECT_EQ(os::thread_resume(blocked.id()), os::KERN_SUCCESS);
  const std::uint64_t now = blocked.count();
  blocked.awaitPast(now);
}

struct Parked {
  // `phase` steps from 0 to 3 in order. The test thread waits for 1 before suspending, and the
  // parked thread waits for 2 before unparking.
  std::atomic<int> phase{0};  // 0 starting, 1 parked, 2 told to unpark, 3 done
  std::atomic<std::uint64_t> pc{0};
  std::atomic<os::thread_t> id{0};
};

// Receives the calling thread's own state and records its IP before parking. The test later
// compares this IP with what a read of the parked thread returns.
crash_error_t parkHere(crash_async_thread_state_t* state, void* context) {
  auto* parked = static_cast<Parked*>(context);
  parked->pc.store(crash_async_thread_state_get_reg(state, CRASH_REG_IP));
  EXPECT_EQ(os::thread_park_self(state), os::KERN_SUCCESS);
  return CRASH_E_NONE;
}

TEST_F(ThreadHandshake, ConcurrentParkedThreadAnswersItsOwnContext) {
  Parked parked;
  std::thread thread([&] {
    parked.id.store(selfId());
    crash_async_thread_state_current(parkHere, &parked);
    parked.phase.store(1);
    while (parked.phase.load() != 2) sched_yield();
    os::thread_unpark_self();
    parked.phase.store(3);
  });
  while (parked.phase.load() != 1) sched_yield();
  // A parked thread already holds its context, so suspending it needs no signal round trip.
  EXPECT_EQ(os::thread_suspend(parked.id.load()), os::KERN_SUCCESS) << "no signal needed";
  crash_async_thread_state_t state;
  ASSERT_EQ(crash_async_thread_state_mach_thread_init(&state, parked.id.load()), CRASH_E_NONE);
  EXPECT_EQ(crash_async_thread_state_get_reg(&state, CRASH_REG_IP), parked.pc.load());
  EXPECT_EQ(os::thread_resume(parked.id.load()), os::KERN_SUCCESS);
  ASSERT_EQ(crash_async_thread_state_mach_thread_init(&state, parked.id.load()), CRASH_E_NONE)
      << "resume leaves a parked thread parked";
  parked.phase.store(2);
  thread.join();
  // Once the thread has unparked and exited, no stored context remains and the read fails.
  EXPECT_NE(crash_async_thread_state_mach_thread_init(&state, parked.id.load()), CRASH_E_NONE) << "unparked";
}

}  // namespace
