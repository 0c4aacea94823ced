// The cost of tracking on the caller's thread: Analytics::trackEvent with five string properties
// through a started service (the store on tmpfs), beside the unit's own enqueueItem of a ready
// event log. Each reports its mean and its 99th percentile.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "platform/application.h"
#include "pulse/pulse.h"
#include "pulse_analytics/analytics.h"
#include "pulse_analytics/testing/analytics_test_support.h"

namespace {

// Starts the telemetry once, on a data root in /dev/shm, sending to a closed loopback port.
bool startOnce() {
  static const bool started = [] {
    std::string root = "/dev/shm/velto-analytics-bench-XXXXXX";
    if (!::mkdtemp(root.data())) return false;
    ::setenv("VELTO_HOME", root.c_str(), 1);
    platform::Application::shared().setState(platform::ApplicationState::Active);
    tlm::Pulse::setLogUrl("http://127.0.0.1:9");
    tlm::Analytics::setTransmissionInterval(86400);
    tlm::Pulse::start("0123abcd-4567-89ef-0123-456789abcdef", {tlm::Analytics::serviceClass()});
    return true;
  }();
  return started;
}

template <typename Body>
void timed(benchmark::State& state, Body body) {
  std::vector<double> micros;
  micros.reserve(200000);
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    body();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_TrackEventWithFiveProperties(benchmark::State& state) {
  if (!startOnce()) return state.SkipWithError("no tmpfs data root");
  const tlm::Properties properties{{"tool", "pencil"}, {"size", "3"}, {"layer", "2"}, {"mode", "normal"}, {"from", "menu"}};
  timed(state, [&] { tlm::Analytics::trackEvent("Benchmark", properties); });
}
BENCHMARK(BM_TrackEventWithFiveProperties)->Iterations(20000);

void BM_EnqueueReadyEventLog(benchmark::State& state) {
  if (!startOnce()) return state.SkipWithError("no tmpfs data root");
  const auto unit = tlm::Analytics::sharedInstance()->channelUnit();
  timed(state, [&] { unit->enqueueItem(tlm::testing::readyEventLog(), 1); });
}
BENCHMARK(BM_EnqueueReadyEventLog)->Iterations(20000);

}  // namespace
