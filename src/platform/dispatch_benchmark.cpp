// Round trips through the dispatch queues: the cost of handing one block to another thread and
// hearing back.
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/dispatch_queue.h"
#include "platform/dispatch_semaphore.h"

namespace platform {
namespace {

// async a block and wait until it has run: one hand-off to the queue's thread and one back.
void BM_SerialQueueAsyncRoundTrip(benchmark::State& state) {
  auto queue = DispatchQueue::createSerial("bench");
  DispatchSemaphore done(0);
  for (auto _ : state) {
    queue->async([&] { done.signal(); });
    done.wait();
  }
}
BENCHMARK(BM_SerialQueueAsyncRoundTrip);

void BM_SerialQueueSync(benchmark::State& state) {
  auto queue = DispatchQueue::createSerial("bench");
  int counter = 0;
  for (auto _ : state) queue->sync([&] { ++counter; });
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_SerialQueueSync);

// Throughput: a batch of asyncs followed by one wait for the last.
void BM_SerialQueueAsyncBatch(benchmark::State& state) {
  auto queue = DispatchQueue::createSerial("bench");
  const auto batch = state.range(0);
  std::atomic<long> counter{0};
  DispatchSemaphore done(0);
  for (auto _ : state) {
    for (long i = 0; i < batch; ++i) queue->async([&] { counter.fetch_add(1, std::memory_order_relaxed); });
    queue->async([&] { done.signal(); });
    done.wait();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SerialQueueAsyncBatch)->Arg(1000);

void BM_GlobalQueueAsyncRoundTrip(benchmark::State& state) {
  auto queue = DispatchQueue::global();
  DispatchSemaphore done(0);
  for (auto _ : state) {
    queue->async([&] { done.signal(); });
    done.wait();
  }
}
BENCHMARK(BM_GlobalQueueAsyncRoundTrip);

}  // namespace
}  // namespace platform
