#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "pulse/util/logger.h"
#include "pulse/util/utility.h"

namespace tlm {
namespace {

// The cost every enqueue pays at the default level: a VERBOSE line offered to the default
// handler, whose text block must not run.
void BM_LogLineBelowLevel(benchmark::State& state) {
  Logger::resetToStartValues();
  const std::string logName = "event";
  int built = 0;
  for (auto _ : state) {
    TLM_LOG_VERBOSE(kPulseLogTag, (++built, fmt::format("Enqueued log {} with id {}", logName, 42)));
  }
  if (built != 0) state.SkipWithError("the text block ran for a filtered line");
}
BENCHMARK(BM_LogLineBelowLevel);

void BM_ValidateTwentyProperties(benchmark::State& state) {
  Logger::resetToStartValues();
  Properties properties;
  for (int i = 0; i < 20; ++i) properties[fmt::format("property{:02}", i)] = fmt::format("value of property {}", i);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Utility::validateProperties(properties, "event", "Event"));
  }
}
BENCHMARK(BM_ValidateTwentyProperties);

}  // namespace
}  // namespace tlm
