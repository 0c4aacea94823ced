// The Event Collector mirror path: one log converted for a token and written as a JSON line.
#include <benchmark/benchmark.h>

#include "pulse/model/common_schema_log.h"
#include "pulse/model/model_test_support.h"

namespace {

void BM_CommonSchemaConversionAndJson(benchmark::State& state) {
  tlm::AbstractLog log;
  tlm::testing::fillLog(log);
  log.device = tlm::testing::fullDevice();
  log.userId = "alice";
  for (auto _ : state) {
    auto csLog = log.toCommonSchemaLogForTargetToken("abc-0123-4567", 1);
    csLog->name = "tool.picked";
    benchmark::DoNotOptimize(csLog->serializeLogWithPrettyPrinting(false));
  }
}
BENCHMARK(BM_CommonSchemaConversionAndJson);

}  // namespace
