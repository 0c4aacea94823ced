// Compression of batch-like JSON against the gzip tool, and loopback round trips through the
// client against a bare libcurl loop that reuses its connection.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "pulse/http/compression.h"
#include "pulse/http/http_client.h"
#include "pulse/testing/fake_reachability.h"
#include "pulse/testing/ingestion_server.h"

namespace {

platform::Data batchJson(std::size_t size) {
  std::string text = R"({"logs":[)";
  for (int i = 0; text.size() < size; ++i)
    text += R"({"type":"event","timestamp":"2024-01-01T00:00:)" + std::to_string(i % 60) +
            R"(.000Z","sid":"6b7f2c1e-0d4a-4b8e-9c3f-)" + std::to_string(100000000000 + i) +
            R"(","name":"tool.selected","properties":{"tool":"pencil","size":)" + std::to_string(i % 17) + "}},";
  text.resize(size);
  return platform::Data(text.begin(), text.end());
}

std::size_t gzipToolSize(const platform::Data& data) {
  char path[] = "/tmp/velto-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  FILE* file = fdopen(fd, "wb");
  std::fwrite(data.data(), 1, data.size(), file);
  std::fclose(file);
  FILE* pipe = popen((std::string("gzip -6 -c ") + path + " | wc -c").c_str(), "r");
  unsigned long size = 0;
  if (pipe != nullptr) {
    if (std::fscanf(pipe, "%lu", &size) != 1) size = 0;
    pclose(pipe);
  }
  std::remove(path);
  return size;
}

void BM_CompressData(benchmark::State& state) {
  const auto input = batchJson(static_cast<std::size_t>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    auto out = tlm::Compression::compressData(input);
    size = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  const auto reference = gzipToolSize(input);
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["ratio_vs_gzip6"] = reference ? static_cast<double>(size) / static_cast<double>(reference) : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_CompressData)->Arg(64 << 10)->Arg(1 << 20);

void BM_ClientRoundTrip(benchmark::State& state) {
  tlm::testing::IngestionServer server;
  tlm::testing::FakeReachability::install(std::make_shared<tlm::testing::FakeReachability>());
  auto client = tlm::HttpClient::create();
  // The fake's first notification cannot reach a main queue nobody runs; the client starts
  // unpaused anyway.
  const platform::Data body(2048, 'a');
  std::mutex lock;
  std::condition_variable done;
  for (auto _ : state) {
    bool finished = false;
    client->sendAsync(server.url("/logs"), "POST", {}, body, tlm::defaultRetryIntervals(), false,
                      [&](auto, auto, auto) {
                        std::lock_guard guard(lock);
                        finished = true;
                        done.notify_all();
                      });
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return finished; });
  }
  client.reset();
  tlm::testing::FakeReachability::install(nullptr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientRoundTrip)->UseRealTime();

void BM_BareCurlRoundTrip(benchmark::State& state) {
  tlm::testing::IngestionServer server;
  const std::string body(2048, 'a');
  const std::string url = server.url("/logs");
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  for (auto _ : state) benchmark::DoNotOptimize(curl_easy_perform(easy));
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCurlRoundTrip)->UseRealTime();

}  // namespace
