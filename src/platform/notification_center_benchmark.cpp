#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/notification_center.h"

namespace {

constexpr int kOtherObservers = 50;

// A post that no observer wants, with 50 observers of other names registered: the cost of one
// name lookup.
void BM_PostWithFiftyObserversOfOtherNames(benchmark::State& state) {
  platform::NotificationCenter center;
  platform::ObserverBag bag;
  for (int i = 0; i < kOtherObservers; ++i) {
    bag += center.addObserver("Other" + std::to_string(i), nullptr, [](const platform::Notification&) {});
  }
  const std::string name = "CanvasChanged";
  for (auto _ : state) center.post(name);
}
BENCHMARK(BM_PostWithFiftyObserversOfOtherNames);

// The same with one observer of the posted name among them: one delivery.
void BM_PostToOneOfFiftyOneObservers(benchmark::State& state) {
  platform::NotificationCenter center;
  platform::ObserverBag bag;
  for (int i = 0; i < kOtherObservers; ++i) {
    bag += center.addObserver("Other" + std::to_string(i), nullptr, [](const platform::Notification&) {});
  }
  int delivered = 0;
  bag += center.addObserver("CanvasChanged", nullptr, [&](const platform::Notification&) { ++delivered; });
  const std::string name = "CanvasChanged";
  for (auto _ : state) center.post(name);
  benchmark::DoNotOptimize(delivered);
}
BENCHMARK(BM_PostToOneOfFiftyOneObservers);

}  // namespace
