/*
 * Exercises NotificationCenter end to end: filtering by name and sender, registration order with
 * duplicate registrations, handlers that post, add and remove during a delivery, deferred executor
 * deliveries, removal through tokens, bags and assignment, and replacing the default centre. The
 * threaded tests check the removal contract: a remove() racing a delivery on another thread waits
 * for it, and once it returns no handler starts. They coordinate through a mutex and condition
 * variable, atomics, and the thread's state read from /proc, which ties threadIsBlocked to Linux.
 */
#include "platform/notification_center.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/platform_fixture.h"

namespace platform {
namespace {

using NotificationCenterTest = testing::PlatformFixture;

// True when the thread sleeps in the kernel (state S in /proc), as a thread waiting on a lock does.
bool threadIsBlocked(pid_t tid) {
  // Reads the whole stat file; if the thread has gone or the file cannot be opened, the text is
  // empty and the result is false.
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');  // the command name may hold spaces and parentheses
  // The state letter sits two characters after the last ')': in "42 (a) b) S 1" the last ')' is
  // followed by " S", so the check sees 'S'.
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

TEST_F(NotificationCenterTest, FiltersByNameAndSender) {
  NotificationCenter center;
  int x = 0, y = 0;
  struct Observer {
    const char* name;
    const void* object;
  };
  const std::vector<Observer> observers = {{"A", nullptr}, {"A", &x}, {"", nullptr}, {"", &x}, {"B", &y}};
  std::vector<int> received;
  ObserverBag bag;
  // Each handler captures its own index, so `received` lists which of the five observers fired, in
  // delivery order.
  for (int i = 0; i < static_cast<int>(observers.size()); ++i) {
    bag += center.addObserver(observers[i].name, observers[i].object,
                              [&received, i](const Notification&) { received.push_back(i); });
  }
  struct Case {
    const char* name;
    const void* object;
    std::vector<int> expected;
  };
  // Worked cases: "A" from x matches 0 and 1 by name and 2 and 3 by any name, giving {0, 1, 2, 3};
  // "C" with no sender reaches only 2, because observer 3 wants sender x and a null post is no
  // wildcard.
  for (const Case& c :
       {Case{"A", nullptr, {0, 2}}, Case{"A", &x, {0, 1, 2, 3}}, Case{"A", &y, {0, 2}}, Case{"B", &x, {2, 3}},
        Case{"B", &y, {2, 4}}, Case{"C", &x, {2, 3}}, Case{"C", nullptr, {2}}}) {
    received.clear();
    center.post(c.name, c.object);
    const char* sender = c.object == &x ? "x" : c.object == &y ? "y" : "nobody";
    EXPECT_EQ(received, c.expected) << c.name << " from " << sender;
  }
}

TEST_F(NotificationCenterTest, DeliversUserInfoInRegistrationOrderAndTwiceWhenRegisteredTwice) {
  NotificationCenter center;
  std::vector<std::string> received;
  auto handler = [&](const Notification& n) {
    const auto* url = n.value<std::string>("url");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(n.value<int>("url"), nullptr) << "a value of another type reads as none";
    received.push_back(*url);
  };
  ObserverToken first = center.addObserver("Open", nullptr, handler);
  // Registered between the two "Open" observers, so the any-name observers must be merged by
  // sequence to put "any" in the middle.
  ObserverToken any =
      center.addObserver("", nullptr, [&](const Notification&) { received.push_back("any"); });
  ObserverToken second = center.addObserver("Open", nullptr, handler);
  center.post("Open", nullptr, {{"url", std::string("file:///a")}});
  EXPECT_EQ(received, (std::vector<std::string>{"file:///a", "any", "file:///a"}));
}

TEST_F(NotificationCenterTest, HandlersMayPostAddAndRemove) {
  NotificationCenter center;
  std::vector<std::string> log;
  ObserverToken inner =
      center.addObserver("Inner", nullptr, [&](const Notification&) { log.push_back("inner"); });
  ObserverToken late;
  ObserverToken doomed;
  ObserverToken self;
  ObserverToken outer = center.addObserver("Outer", nullptr, [&](const Notification&) {
    log.push_back("outer begins");
    center.post("Inner");  // delivered right here, on this thread
    // Added during a delivery: not part of the delivery in progress.
    late = center.addObserver("Outer", nullptr, [&](const Notification&) { log.push_back("late"); });
    doomed.remove();  // later in the order: must not receive this delivery
    log.push_back("outer ends");
  });
  doomed = center.addObserver("Outer", nullptr, [&](const Notification&) { log.push_back("doomed"); });
  self = center.addObserver("Outer", nullptr, [&](const Notification&) {
    log.push_back("self");
    self.remove();  // removing oneself inside the handler does not wait for oneself
  });

  // The targets are collected before the first handler runs: `late` is not among them, while
  // `doomed` is but has been marked removed before its turn, so its delivery returns without
  // running.
  center.post("Outer");
  EXPECT_EQ(log, (std::vector<std::string>{"outer begins", "inner", "outer ends", "self"}));
  EXPECT_FALSE(doomed.isActive());
  EXPECT_FALSE(self.isActive());

  log.clear();
  outer.remove();
  center.post("Outer");
  // Only `late` is left: `doomed` and `self` removed themselves during the first post and `outer`
  // was removed just now.
  EXPECT_EQ(log, (std::vector<std::string>{"late"}));
}

TEST_F(NotificationCenterTest, ExecutorDeliveryArrivesOnlyWhenTheExecutorRuns) {
  NotificationCenter center;
  std::deque<std::function<void()>> pending;
  Executor queue = [&](std::function<void()> block) { pending.push_back(std::move(block)); };
  std::vector<int> received;
  ObserverToken kept = center.addObserver(
      "Tick", nullptr, [&](const Notification& n) { received.push_back(*n.value<int>("n")); }, queue);
  ObserverToken dropped = center.addObserver(
      "Tick", nullptr, [&](const Notification&) { received.push_back(-1); }, queue);

  center.post("Tick", nullptr, {{"n", 1}});
  center.post("Tick", nullptr, {{"n", 2}});
  EXPECT_TRUE(received.empty());
  // Two posts to two observers queue four closures and run nothing yet.
  ASSERT_EQ(pending.size(), 4u);

  dropped.remove();  // queued deliveries to a removed observer never run its handler
  while (!pending.empty()) {
    auto block = std::move(pending.front());
    pending.pop_front();
    // The two closures for `dropped` find it removed and return; those for `kept` run in queue
    // order.
    block();
  }
  EXPECT_EQ(received, (std::vector<int>{1, 2}));
}

TEST_F(NotificationCenterTest, TokensAndBagsRemoveWhenTheyGo) {
  NotificationCenter center;
  int calls = 0;
  {
    ObserverBag bag;
    bag += center.addObserver("N", nullptr, [&](const Notification&) { ++calls; });
    bag += center.addObserver("", nullptr, [&](const Notification&) { ++calls; });
    EXPECT_EQ(bag.size(), 2u);
    center.post("N");
    EXPECT_EQ(calls, 2);
  }
  center.post("N");
  EXPECT_EQ(calls, 2);

  ObserverToken token = center.addObserver("N", nullptr, [&](const Notification&) { calls += 10; });
  // Move assignment removes the +10 observer before taking the new one, so the post adds only 100
  // to the 2 already counted.
  token = center.addObserver("N", nullptr, [&](const Notification&) { calls += 100; });  // replaces the first
  center.post("N");
  EXPECT_EQ(calls, 102);

  // A token may outlive its centre.
  auto shortLived = std::make_unique<NotificationCenter>();
  ObserverToken orphan = shortLived->addObserver("N", nullptr, [](const Notification&) {});
  // The registry dies with its centre; remove() then finds the weak reference expired and only
  // retires the observer itself.
  shortLived.reset();
  orphan.remove();
  EXPECT_FALSE(orphan.isActive());
}

TEST_F(NotificationCenterTest, DefaultCenterIsProcessWideAndResettable) {
  int calls = 0;
  ObserverToken token =
      NotificationCenter::defaultCenter().addObserver("N", nullptr, [&](const Notification&) { ++calls; });
  NotificationCenter::defaultCenter().post("N");
  EXPECT_EQ(calls, 1);
  // The fresh centre has no observers, so the post below does not reach the handler registered on
  // the previous one.
  NotificationCenter::resetForTesting();
  NotificationCenter::defaultCenter().post("N");
  EXPECT_EQ(calls, 1);
}

// Removal on one thread while another thread is inside the handler: remove() must not return
// before that handler has returned, and no handler may start afterwards.
TEST_F(NotificationCenterTest, ConcurrentRemovalWaitsForDeliveryOnAnotherThread) {
  NotificationCenter center;
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  std::atomic<bool> handlerReturned{false};
  std::atomic<bool> removeReturned{false};

  ObserverToken token = center.addObserver("Slow", nullptr, [&](const Notification&) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    // Holds the handler, and so the poster's delivery, open until the main thread sets `release`.
    changed.wait(lock, [&] { return release; });
    EXPECT_FALSE(removeReturned.load()) << "remove() returned while the handler ran";
    handlerReturned = true;
  });

  std::thread poster([&] { center.post("Slow"); });
  {
    std::unique_lock lock(mutex);
    // From here the poster's thread id is in the observer's delivering list, so a remove() from
    // another thread has to wait.
    changed.wait(lock, [&] { return entered; });
  }
  std::atomic<pid_t> removerTid{0};
  std::thread remover([&] {
    // The kernel thread id, as /proc names task directories; std::thread::id cannot be used there.
    removerTid = static_cast<pid_t>(::syscall(SYS_gettid));
    token.remove();
    removeReturned = true;
    EXPECT_TRUE(handlerReturned.load()) << "remove() did not wait for the delivery in progress";
  });
  // Release the handler only once the remover blocks inside remove() (or has wrongly returned).
  while (removerTid.load() == 0) std::this_thread::yield();
  while (!removeReturned.load() && !threadIsBlocked(removerTid.load())) std::this_thread::yield();
  {
    // Set under the handler's mutex so the handler's wait cannot miss it.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  poster.join();
  remover.join();
  EXPECT_TRUE(removeReturned.load());
}

TEST_F(NotificationCenterTest, ConcurrentPostsNeverReachARemovedObserver) {
  NotificationCenter center;
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    ObserverToken token = center.addObserver("N", nullptr, [&](const Notification&) { ++calls; });
    std::thread poster([&] {
      while (!stop.load()) center.post("N");
    });
    while (calls.load() == 0) std::this_thread::yield();
    // The poster keeps posting; remove() may wait for a delivery in flight, and every delivery
    // that starts later sees the observer removed.
    token.remove();
    const int afterRemoval = calls.load();
    // Gives the poster time to post again, so a handler starting after removal would show up in
    // the count.
    for (int i = 0; i < 100; ++i) std::this_thread::yield();
    stop = true;
    poster.join();
    ASSERT_EQ(calls.load(), afterRemoval) << "a handler started after remove() returned, round " << round;
  }
}

TEST_F(NotificationCenterTest, ConcurrentAddPostAndRemoveFromManyThreads) {
  NotificationCenter center;
  constexpr int kThreads = 4;
  constexpr int kIterations = 500;
  std::atomic<int> total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string mine = "N" + std::to_string(t);
      for (int i = 0; i < kIterations; ++i) {
        ObserverToken token = center.addObserver(mine, nullptr, [&](const Notification&) { ++total; });
        // Any name but filtered by sender: only posts from &center reach it, so the null-sender
        // `mine` posts of other threads do not.
        ObserverToken any = center.addObserver("", &center, [&](const Notification&) { ++total; });
        center.post(mine);              // reaches `token` only
        center.post("other", &center);  // reaches every live `any`, at least this thread's
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each iteration adds at least two, from this thread's own pair; other threads' live `any`
  // observers may add more, so only a lower bound holds.
  EXPECT_GE(total.load(), kThreads * kIterations * 2);
}

}  // namespace
}  // namespace platform
