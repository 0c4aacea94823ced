// The Event Collector delegate's per-log work: the name check run on the logs queue for every
// Common Schema log, and the epoch and sequence stamp run on the enqueuing thread (one thread, and
// eight threads sharing one instrumentation key).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "pulse/channel/event_collector_channel_delegate.h"
#include "pulse/model/common_schema_log.h"

namespace tlm {
namespace {

void BM_ValidateLogName(benchmark::State& state) {
  const std::string name = state.range(0) == 0 ? "Velto.ToolPicked" : std::string(100, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(EventCollectorChannelDelegate::validateLogName(name));
}
BENCHMARK(BM_ValidateLogName)->Arg(0)->Arg(1);

std::shared_ptr<EventCollectorChannelDelegate> sharedDelegate() {
  static const auto delegate =
      std::make_shared<EventCollectorChannelDelegate>(nullptr, platform::Uuid::random(), std::nullopt);
  return delegate;
}

void BM_StampEpochAndSequence(benchmark::State& state) {
  const auto delegate = sharedDelegate();
  auto log = std::make_shared<CommonSchemaLog>();
  log->iKey = "o:abc";
  log->ext = std::make_shared<CSExtensions>();
  log->ext->sdkExt = std::make_shared<SDKExtension>();
  // No unit: stamped as in a mirror.
  for (auto _ : state) delegate->prepareLog(nullptr, log);
}
BENCHMARK(BM_StampEpochAndSequence)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace tlm
