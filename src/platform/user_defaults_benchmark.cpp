#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/user_defaults.h"

namespace {

constexpr int kSmallFileKeys = 20;

// A set on a file-backed store with a small file: the change plus the atomic rewrite (temporary
// file, fsync, rename, folder fsync).
void BM_UserDefaultsSetWithAtomicRewrite(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "velto-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  {
    auto store = platform::UserDefaults::createFileBacked(std::filesystem::path(folder) / "defaults.json");
    for (int i = 0; i < kSmallFileKeys; ++i) store->set("Setting" + std::to_string(i), i);
    std::int64_t n = 0;
    for (auto _ : state) store->set("Counter", ++n);  // a new value every time: always a rewrite
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_UserDefaultsSetWithAtomicRewrite)->Unit(benchmark::kMicrosecond);

void BM_UserDefaultsReadInteger(benchmark::State& state) {
  auto store = platform::UserDefaults::createInMemory();
  for (int i = 0; i < kSmallFileKeys; ++i) store->set("Setting" + std::to_string(i), i);
  for (auto _ : state) benchmark::DoNotOptimize(store->integer("Setting7"));
}
BENCHMARK(BM_UserDefaultsReadInteger);

}  // namespace
