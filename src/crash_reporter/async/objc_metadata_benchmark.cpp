// One Objective-C method lookup in a loaded Mach-O fixture, with the cache of a report kept
// across lookups (the sections stay mapped, the class cache warm), and with a fresh cache each
// time (the first lookup of an image in a report).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "crash_reporter/async/objc_metadata.h"
#include "crash_reporter/testing/macho_fixture_loader.h"
#include "crash_reporter/testing/tool_output.h"

namespace {

struct Loaded {
  std::unique_ptr<crash::testing::MachoFixture> fixture;
  crash_async_macho_t image{};
  std::uint64_t lastMethod = 0;
};

// The fixture and the address of the last method the llvm-nm oracle lists.
bool load(Loaded& loaded) {
  const std::string path = std::string(CRASH_MACHO_FIXTURE_DIR) + "/fixture-x86_64.dylib";
  loaded.fixture = crash::testing::MachoFixture::load(path);
  if (loaded.fixture == nullptr ||
      crash_nasync_macho_init(&loaded.image, crash::os::mach_task_self(), path.c_str(), loaded.fixture->header()) !=
          CRASH_E_NONE) {
    return false;
  }
  for (const std::string& line : crash::testing::fileLines(path + ".nm.txt")) {
    if (line.find(" t ") != std::string::npos && line.find('[') != std::string::npos) {
      loaded.lastMethod = std::stoull(line, nullptr, 16) + static_cast<std::uint64_t>(loaded.fixture->slide());
    }
  }
  return loaded.lastMethod != 0;
}

void readNames(bool, crash_async_macho_string_t* class_name, crash_async_macho_string_t* method_name, std::uint64_t,
               void* context) {
  std::uint64_t a = 0, b = 0;
  crash_async_macho_string_get_length(class_name, &a);
  crash_async_macho_string_get_length(method_name, &b);
  *static_cast<std::uint64_t*>(context) += a + b;
}

void countOnly(bool, crash_async_macho_string_t*, crash_async_macho_string_t*, std::uint64_t, void* context) {
  ++*static_cast<std::uint64_t*>(context);
}

// Arguments: keep the cache across lookups; read the two names (each a lazily mapped string).
void BM_ObjcFindMethod(benchmark::State& state) {
  Loaded loaded;
  if (!load(loaded)) {
    state.SkipWithError("fixture missing");
    return;
  }
  const bool keepCache = state.range(0) != 0;
  const bool names = state.range(1) != 0;
  crash_async_objc_cache_t cache;
  crash_async_objc_cache_init(&cache);
  std::uint64_t lengths = 0;
  for (auto _ : state) {
    if (!keepCache) crash_async_objc_cache_init(&cache);
    crash_async_objc_find_method(&loaded.image, &cache, loaded.lastMethod + 1, names ? readNames : countOnly, &lengths);
    if (!keepCache) crash_async_objc_cache_free(&cache);
  }
  crash_async_objc_cache_free(&cache);
  benchmark::DoNotOptimize(lengths);
  crash_nasync_macho_free(&loaded.image);
}
BENCHMARK(BM_ObjcFindMethod)->Args({1, 1})->Args({1, 0})->Args({0, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
