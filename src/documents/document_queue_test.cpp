/*
 * Checks the shared document queue from several threads at once: every caller gets the same serial
 * queue even when all of them touch it first together, operations from each producer run one at a
 * time and in that producer's order, and an operation that an operation adds runs after those
 * already waiting.
 */
#include "documents/document_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace velto {
namespace {

// The barrier releases all eight threads together, so their first calls to shared race through its
// one-time creation.
TEST(DocumentQueue, IsOneQueueWhenFirstTouchedFromManyThreadsConcurrent) {
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<platform::OperationQueue*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &DocumentQueue::shared();
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto* queue : seen) EXPECT_EQ(queue, seen.front());
  EXPECT_EQ(seen.front()->maxConcurrentOperationCount(), 1);
  EXPECT_EQ(seen.front()->name(), "");
}

// running counts operations under way and mostAtOnce keeps its highest value, so a peak of 1 shows
// no two ever overlapped; each producer's 250 indices must come back as 0 to 249 in order.
TEST(DocumentQueue, RunsOperationsOneAtATimeInEachProducersOrderConcurrent) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 250;
  platform::OperationQueue& queue = DocumentQueue::shared();
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::mutex mutex;
  std::vector<std::vector<int>> ran(kProducers);  // guarded by mutex
  std::barrier start(kProducers);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerProducer; ++i) {
        queue.addOperation([&, p, i] {
          const int now = ++running;
          int most = mostAtOnce.load();
          // On failure compare_exchange_weak reloads most, so the loop ends once now is stored or
          // another operation has stored a value at least as high.
          while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
          }
          {
            std::lock_guard lock(mutex);
            ran[p].push_back(i);
          }
          --running;
        });
      }
    });
  }
  for (auto& producer : producers) producer.join();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(mostAtOnce.load(), 1);
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(ran[p].size(), std::size_t(kPerProducer));
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(ran[p][i], i) << "producer " << p;
  }
}

TEST(DocumentQueue, AnOperationAddedFromAnOperationRunsAfterThoseAlreadyQueuedConcurrent) {
  platform::OperationQueue& queue = DocumentQueue::shared();
  std::mutex mutex;
  std::vector<char> order;  // guarded by mutex
  const auto note = [&](char c) {
    std::lock_guard lock(mutex);
    order.push_back(c);
  };
  std::latch secondQueued(1);
  queue.addOperation([&] {
    secondQueued.wait();  // the second operation is queued before this one adds the third
    note('a');
    queue.addOperation([&] { note('c'); });
  });
  queue.addOperation([&] { note('b'); });
  // Released only after 'b' is queued, so 'a' adds 'c' behind 'b' and the order must be a, b, c.
  secondQueued.count_down();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c'}));
}

}  // namespace
}  // namespace velto
