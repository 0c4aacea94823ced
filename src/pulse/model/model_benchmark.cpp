// The send path (JSON text of a batch) and the store and load path (archive of one log).
#include <benchmark/benchmark.h>

#include "pulse/model/abstract_log.h"
#include "pulse/model/model_test_support.h"

namespace {

// Times the JSON text of a 50-log container, where each log has a full device, a session id and
// three properties. The container is built once, outside the timed loop.
void BM_ContainerJson50Logs(benchmark::State& state) {
  std::vector<std::shared_ptr<tlm::AbstractLog>> logs;
  for (int i = 0; i < 50; ++i) {
    auto log = std::make_shared<tlm::LogWithProperties>();
    tlm::testing::fillLog(*log);
    log->device = tlm::testing::fullDevice();
    log->sid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    log->properties = tlm::Properties{{"color", "red"}, {"tool", "pencil"}, {"size", "12"}};
    logs.push_back(log);
  }
  const tlm::LogContainer container("batch", logs);
  for (auto _ : state) benchmark::DoNotOptimize(container.serializeLog());
}
BENCHMARK(BM_ContainerJson50Logs);

void BM_ArchiveAndUnarchiveLog(benchmark::State& state) {
  // Classes must be registered before unarchiving. Each iteration archives one log and decodes it
  // back, so both directions are timed together.
  tlm::registerModelClasses();
  auto log = std::make_shared<tlm::LogWithProperties>();
  tlm::testing::fillLog(*log);
  log->device = tlm::testing::fullDevice();
  log->properties = tlm::Properties{{"color", "red"}};
  for (auto _ : state) {
    auto bytes = tlm::Utility::archiveKeyedData(log);
    benchmark::DoNotOptimize(tlm::Utility::unarchiveKeyedData(bytes));
  }
}
BENCHMARK(BM_ArchiveAndUnarchiveLog);

}  // namespace
