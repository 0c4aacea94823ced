// Headers and body of one 50-log request, serialised and compressed, for both ingestions; each
// against an nlohmann dump() of the same JSON graph built up front, so the cost of the model layer
// shows.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "pulse/http/compression.h"
#include "pulse/ingestion/event_collector_ingestion.h"
#include "pulse/ingestion/pulse_ingestion.h"
#include "pulse/testing/ingestion_batches.h"

namespace {

constexpr std::size_t kBatchSize = 50;

std::shared_ptr<tlm::LogContainer> pulseBatch() { return tlm::testing::pulseContainer(kBatchSize, 5); }

std::shared_ptr<tlm::LogContainer> eventCollectorBatch() {
  std::vector<std::shared_ptr<tlm::AbstractLog>> logs;
  for (std::size_t i = 0; i < kBatchSize; ++i) {
    // Names differ by index, so the 50 logs do not serialise to identical text.
    logs.push_back(tlm::testing::csLog("tool.selected." + std::to_string(i), {"a1b2c3d4e5f6-1111-2222"},
                                       std::vector<std::string>{"key"}));
  }
  return tlm::testing::containerOf(std::move(logs));
}

// Headers, body and compressed body of one request, as the ingestion builds them to send.
void measureRequest(benchmark::State& state, const tlm::HttpIngestion& ingestion, const tlm::LogContainer& batch) {
  std::size_t bytes = 0;
  // Each iteration builds headers, body and compressed body afresh. The body is dereferenced, so
  // getPayload must return one for the measured batch.
  for (auto _ : state) {
    auto headers = ingestion.getHeaders(batch, std::nullopt);
    auto body = ingestion.getPayload(batch);
    auto compressed = tlm::Compression::compressData(*body);
    // Every round has the same size, so the last one is reported as the body_bytes counter.
    bytes = body->size();
    benchmark::DoNotOptimize(headers);
    benchmark::DoNotOptimize(compressed);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_PulseRequest(benchmark::State& state) {
  // No HTTP client: only getHeaders and getPayload run, and nothing is sent.
  const auto ingestion = tlm::PulseIngestion::create(nullptr, "https://ingest.example", "c0ffee00-1234-4abc-8def-0123456789ab");
  // Set so that the measured headers include App-Secret, as a real request does.
  ingestion->setAppSecret("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
  measureRequest(state, *ingestion, *pulseBatch());
}
BENCHMARK(BM_PulseRequest)->Unit(benchmark::kMicrosecond);

void BM_PulseDirectJson(benchmark::State& state) {
  // Parsed once outside the timed loop, so only dump and compression are measured.
  const nlohmann::json graph = nlohmann::json::parse(*pulseBatch()->serializeLog());
  for (auto _ : state) {
    const std::string text = graph.dump();
    auto compressed = tlm::Compression::compressData(platform::Data(text.begin(), text.end()));
    benchmark::DoNotOptimize(compressed);
  }
}
BENCHMARK(BM_PulseDirectJson)->Unit(benchmark::kMicrosecond);

void BM_EventCollectorRequest(benchmark::State& state) {
  measureRequest(state, *tlm::EventCollectorIngestion::create(nullptr, "https://events.example"), *eventCollectorBatch());
}
BENCHMARK(BM_EventCollectorRequest)->Unit(benchmark::kMicrosecond);

void BM_EventCollectorDirectJson(benchmark::State& state) {
  std::vector<nlohmann::json> graph;
  const auto batch = eventCollectorBatch();
  for (const auto& log : batch->logs) {
    // One JSON value per log, from each log's compact, not pretty-printed, serialisation.
    graph.push_back(nlohmann::json::parse(*log->serializeLogWithPrettyPrinting(false)));
  }
  for (auto _ : state) {
    std::string text;
    for (const auto& log : graph) {
      // Each log's text is followed by a newline, one log per line.
      text += log.dump();
      text += '\n';
    }
    auto compressed = tlm::Compression::compressData(platform::Data(text.begin(), text.end()));
    benchmark::DoNotOptimize(compressed);
  }
}
BENCHMARK(BM_EventCollectorDirectJson)->Unit(benchmark::kMicrosecond);

}  // namespace
