// The costs of the analytics models: validating a bag on the tracking thread, the JSON text and
// the keyed archive of an event with 20 typed properties, and a plain nlohmann dump of the same
// values built directly, for scale.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>

#include "pulse/model/common_schema_log.h"
#include "pulse/util/json.h"
#include "pulse/util/utility.h"
#include "pulse_analytics/analytics_validation.h"
#include "pulse_analytics/testing/analytics_test_support.h"

namespace {

using tlm::EventProperties;

// `count` properties cycling through the five kinds.
std::shared_ptr<EventProperties> bagOf(int count) {
  auto bag = std::make_shared<EventProperties>();
  for (int i = 0; i < count; ++i) {
    const std::string key = fmt::format("property.{:02}", i);
    switch (i % 5) {
      case 0: bag->setString(fmt::format("value number {}", i), key); break;
      case 1: bag->setDouble(i * 1.25, key); break;
      case 2: bag->setInt64(9007199254740993LL + i, key); break;
      case 3: bag->setBool(i % 2 == 0, key); break;
      default: bag->setDate(platform::WallTime(std::chrono::milliseconds(1'700'000'000'000LL + i)), key); break;
    }
  }
  return bag;
}

std::shared_ptr<tlm::EventLog> eventWith20() {
  auto log = tlm::testing::readyEventLog("Benchmark", "9B2E7C55-0D1A-4B8E-9A53-2F1C0C6D7E01");
  log->sid = "0A3B8D52-5C1E-4F0B-8C44-6A7D9E2F1B30";
  log->typedProperties = bagOf(20);
  return log;
}

// One converted line as a plain JSON value, for the direct dump.
tlm::Json log_line_for_direct();

void BM_ValidateBagOf25(benchmark::State& state) {
  const auto bag = bagOf(25);
  for (auto _ : state) benchmark::DoNotOptimize(tlm::AnalyticsValidation::validatePulseEventProperties(*bag));
}
BENCHMARK(BM_ValidateBagOf25);

void BM_EventJsonText(benchmark::State& state) {
  const auto log = eventWith20();
  for (auto _ : state) benchmark::DoNotOptimize(log->serializeLogWithPrettyPrinting(false));
}
BENCHMARK(BM_EventJsonText);

// The same document built straight into nlohmann's ordered JSON and dumped.
void BM_DirectNlohmannDump(benchmark::State& state) {
  const auto log = eventWith20();
  const tlm::Json device = log->device->serializeToDictionary();
  for (auto _ : state) {
    tlm::Json dict = tlm::Json::object();
    dict["type"] = "event";
    dict["timestamp"] = tlm::Utility::dateToISO8601(*log->timestamp);
    dict["sid"] = *log->sid;
    dict["device"] = device;
    dict["name"] = *log->name;
    dict["id"] = *log->eventId;
    tlm::Json items = tlm::Json::array();
    for (int i = 0; i < 20; ++i) {
      tlm::Json item = tlm::Json::object();
      const std::string key = fmt::format("property.{:02}", i);
      switch (i % 5) {
        case 0: item = {{"type", "string"}, {"name", key}, {"value", fmt::format("value number {}", i)}}; break;
        case 1: item = {{"type", "double"}, {"name", key}, {"value", i * 1.25}}; break;
        case 2: item = {{"type", "long"}, {"name", key}, {"value", 9007199254740993LL + i}}; break;
        case 3: item = {{"type", "boolean"}, {"name", key}, {"value", i % 2 == 0}}; break;
        default:
          item = {{"type", "dateTime"}, {"name", key},
                  {"value", tlm::Utility::dateToISO8601(platform::WallTime(std::chrono::milliseconds(1'700'000'000'000LL + i)))}};
      }
      items.push_back(std::move(item));
    }
    dict["typedProperties"] = std::move(items);
    benchmark::DoNotOptimize(dict.dump());
  }
}
BENCHMARK(BM_DirectNlohmannDump);

void BM_EventArchiveAndUnarchive(benchmark::State& state) {
  tlm::registerModelClasses();
  tlm::registerAnalyticsClasses();
  const auto log = eventWith20();
  for (auto _ : state) {
    auto bytes = tlm::Utility::archiveKeyedData(log);
    benchmark::DoNotOptimize(tlm::Utility::unarchiveKeyedData(bytes));
  }
}
BENCHMARK(BM_EventArchiveAndUnarchive);

// An event with 20 typed properties on three-level dotted keys ("g0.s1.k00" ...).
std::shared_ptr<tlm::EventLog> dottedEvent() {
  auto log = eventWith20();
  auto bag = std::make_shared<EventProperties>();
  for (int i = 0; i < 20; ++i) {
    const std::string key = fmt::format("g{}.s{}.k{:02}", i % 3, i % 2, i);
    if (i % 2) bag->setInt64(i, key);
    else bag->setString(fmt::format("value {}", i), key);
  }
  log->typedProperties = bag;
  return log;
}

void BM_CommonSchemaConversion(benchmark::State& state) {
  const auto log = dottedEvent();
  for (auto _ : state) benchmark::DoNotOptimize(log->toCommonSchemaLogForTargetToken("abc-123", 1));
}
BENCHMARK(BM_CommonSchemaConversion);

// The Event Collector body of 50 converted logs: one JSON line each.
void BM_EventCollectorBodyOf50(benchmark::State& state) {
  const auto log = dottedEvent();
  std::vector<std::shared_ptr<tlm::CommonSchemaLog>> logs;
  for (int i = 0; i < 50; ++i) logs.push_back(log->toCommonSchemaLogForTargetToken("abc-123", 1));
  for (auto _ : state) {
    std::string body;
    for (const auto& csLog : logs) body += tlm::dumpJson(csLog->serializeToDictionary()) + "\n";
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_EventCollectorBodyOf50);

// The same 50 lines from trees built directly and dumped.
void BM_DirectTreesDumpOf50(benchmark::State& state) {
  const auto line = log_line_for_direct();
  for (auto _ : state) {
    std::string body;
    for (int i = 0; i < 50; ++i) body += line.dump() + "\n";
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_DirectTreesDumpOf50);

tlm::Json log_line_for_direct() {
  const auto csLog = dottedEvent()->toCommonSchemaLogForTargetToken("abc-123", 1);
  return tlm::Json::parse(tlm::dumpJson(csLog->serializeToDictionary()));
}

}  // namespace
