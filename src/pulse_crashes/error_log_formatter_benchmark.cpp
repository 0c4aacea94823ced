// Formatting a report of 64 threads of 100 frames and 400 images, beside decoding it.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "crash_reporter/testing/report_fixtures.h"
#include "pulse_crashes/error_log_formatter.h"
#include "pulse_crashes/model/crash_models.h"

namespace tlm {
namespace {

// Builds the report in text form: 64 threads with 100 frames each, then 400 images of 1048576
// bytes (1 << 20) placed back to back from 0x10000000, so every generated pc lands inside one of
// them.
platform::Data bigReport() {
  std::string text = R"(report_info { user_requested: false uuid: "\x01\x23\x45\x67\x89\xab\xcd\xef\xfe\xdc\xba\x98\x76\x54\x32\x10" }
system_info { operating_system: IPHONE_OS os_version: "6.1" architecture: ARCHITECTURE_UNKNOWN timestamp: 1765500000 }
machine_info { model: "x86_64" processor { encoding: TYPE_ENCODING_MACH type: 16777223 subtype: 3 } processor_count: 4 logical_processor_count: 8 }
application_info { identifier: "com.velto.editor" version: "1" }
process_info { process_name: "velto" process_id: 1 process_path: "/opt/velto/bin/velto" parent_process_id: 1 native: true }
signal { name: "SIGSEGV" code: "SEGV_MAPERR" address: 16 }
)";
  // Only thread 0 is marked crashed.
  for (int t = 0; t < 64; ++t) {
    text += fmt::format("threads {{ thread_number: {} crashed: {}\n", t, t == 0 ? "true" : "false");
    for (int f = 0; f < 100; ++f) {
      // Frame f of thread t points into image (t*100+f) % 400; for t=1, f=5 that is image 105, pc
      // 0x10000000 + (105 << 20) + 0x100 + 5 = 0x16900105, and the symbol starts f bytes earlier
      // at the image base + 0x100.
      const std::uint64_t pc = 0x10000000ULL + (static_cast<std::uint64_t>((t * 100 + f) % 400) << 20) + 0x100 + f;
      text += fmt::format("  frames {{ pc: {} symbol {{ name: \"_f{}\" start_address: {} }} }}\n", pc, f, pc - f);
    }
    // 268435712 is 0x10000100, an address inside image 0.
    text += "  registers { name: \"rip\" value: 268435712 }\n}\n";
  }
  // Image 0 has the same path as process_path; the others are libraries elsewhere.
  for (int i = 0; i < 400; ++i) {
    text += fmt::format(
        "binary_images {{ size: 1048576 base_address: {} name: \"{}\" code_type {{ encoding: TYPE_ENCODING_MACH type: 16777223 subtype: 3 }} }}\n",
        0x10000000ULL + (static_cast<std::uint64_t>(i) << 20), i == 0 ? std::string("/opt/velto/bin/velto") : fmt::format("/usr/lib/lib{}.so", i));
  }
  return crash::testing::encodeReportText(text);
}

// A function-local static, so the text is built and encoded once per process and never inside a
// timed loop.
const platform::Data& reportBytes() {
  static const platform::Data bytes = bigReport();
  return bytes;
}

void BM_DecodeBigReport(benchmark::State& state) {
  // Times decoding alone, as a baseline for the formatting figure below.
  for (auto _ : state) benchmark::DoNotOptimize(crash::Report::createWithData(reportBytes()));
}
BENCHMARK(BM_DecodeBigReport)->Unit(benchmark::kMillisecond);

void BM_FormatBigReport(benchmark::State& state) {
  // Guarded by a once flag, so calling it on every run of this benchmark costs nothing after the
  // first.
  registerCrashModelClasses();
  auto decoded = crash::Report::createWithData(reportBytes());
  if (!decoded.ok()) {
    state.SkipWithError(decoded.error().description.c_str());
    return;
  }
  auto report = *decoded;
  // The report is decoded once outside the loop, so only the conversion to an error log is timed.
  for (auto _ : state) benchmark::DoNotOptimize(ErrorLogFormatter::errorLogFromCrashReport(*report));
}
BENCHMARK(BM_FormatBigReport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tlm
