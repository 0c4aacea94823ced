// Decoding a large report (20 threads of deep stacks, 300 images, about 256 KiB) with
// createWithData, against protobuf-c's bare unpack of the same bytes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "crash_reporter/format/CrashReport.pb-c.h"
#include "crash_reporter/format/report.h"

namespace {

// 20 threads of 400 frames give 8000 frames, which together with 300 images make the large body
// being timed.
constexpr int kThreads = 20;
constexpr int kFramesPerThread = 400;
constexpr int kImages = 300;

// Builds the message from stack and vector storage and packs it before returning, so every pointer
// into that storage is used only while the storage is alive.
platform::Data syntheticReport() {
  Crash__CrashReport report;
  crash__crash_report__init(&report);
  Crash__CrashReport__SystemInfo system;
  crash__crash_report__system_info__init(&system);
  // The const_cast is needed because protobuf-c string fields are char*; packing only reads them.
  system.os_version = const_cast<char*>("6.1.0");
  system.timestamp = 1765500000;
  Crash__CrashReport__Processor processor;
  crash__crash_report__processor__init(&processor);
  processor.type = 0x1000007;
  processor.subtype = 3;
  Crash__CrashReport__MachineInfo machine;
  crash__crash_report__machine_info__init(&machine);
  machine.processor = &processor;
  Crash__CrashReport__ApplicationInfo app;
  crash__crash_report__application_info__init(&app);
  app.identifier = const_cast<char*>("org.velto.Velto");
  app.version = const_cast<char*>("412");
  Crash__CrashReport__Signal signal;
  crash__crash_report__signal__init(&signal);
  signal.name = const_cast<char*>("SIGSEGV");
  signal.code = const_cast<char*>("SEGV_MAPERR");

  std::vector<std::string> names;
  for (int i = 0; i < kImages; ++i) names.push_back("/usr/lib/x86_64-linux-gnu/libvelto-part-" + std::to_string(i) + ".so.1");
  // These vectors are sized once up front, so pointers taken into them are never invalidated by
  // growth.
  std::vector<Crash__CrashReport__Symbol> symbols(kThreads * kFramesPerThread);
  std::vector<Crash__CrashReport__Thread__StackFrame> frames(kThreads * kFramesPerThread);
  std::vector<Crash__CrashReport__Thread__StackFrame*> framePointers(frames.size());
  std::vector<Crash__CrashReport__Thread> threads(kThreads);
  std::vector<Crash__CrashReport__Thread*> threadPointers(kThreads);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    crash__crash_report__symbol__init(&symbols[i]);
    symbols[i].name = const_cast<char*>("velto::Editor::applyStroke");
    symbols[i].start_address = 0x55d0c0de0000 + i * 64;
    crash__crash_report__thread__stack_frame__init(&frames[i]);
    frames[i].pc = 0x55d0c0de0000 + i * 64 + 17;
    // Every even frame gets a symbol, 4000 of the 8000, so frames with and without symbols are
    // both decoded.
    frames[i].symbol = (i % 2 == 0) ? &symbols[i] : nullptr;
    framePointers[i] = &frames[i];
  }
  for (int t = 0; t < kThreads; ++t) {
    crash__crash_report__thread__init(&threads[t]);
    threads[t].thread_number = static_cast<std::uint32_t>(t);
    threads[t].crashed = t == 0;
    threads[t].n_frames = kFramesPerThread;
    // Thread t takes the 400 frame pointers starting at t*400; for example, thread 2 starts at
    // index 800.
    threads[t].frames = &framePointers[static_cast<std::size_t>(t) * kFramesPerThread];
    threadPointers[t] = &threads[t];
  }
  std::uint8_t uuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<Crash__CrashReport__BinaryImage> images(kImages);
  std::vector<Crash__CrashReport__BinaryImage*> imagePointers(kImages);
  for (int i = 0; i < kImages; ++i) {
    crash__crash_report__binary_image__init(&images[i]);
    images[i].base_address = 0x7f0000000000 + static_cast<std::uint64_t>(i) * 0x200000;
    images[i].size = 0x100000;
    images[i].name = names[i].data();
    images[i].has_uuid = 1;
    // All 300 images point at the same 16-byte buffer.
    images[i].uuid = {sizeof(uuid), uuid};
    images[i].code_type = &processor;
    imagePointers[i] = &images[i];
  }
  report.system_info = &system;
  report.machine_info = &machine;
  report.application_info = &app;
  report.signal = &signal;
  report.n_threads = kThreads;
  report.threads = threadPointers.data();
  report.n_binary_images = kImages;
  report.binary_images = imagePointers.data();

  // The 8-byte header checked by decoding, to be followed by the packed message.
  platform::Data file = {'c', 'r', 'a', 's', 'h', 'r', 'p', 1};
  const std::size_t body = crash__crash_report__get_packed_size(&report);
  // Grow to header plus body first, so that pack writes into owned space starting at offset 8.
  file.resize(8 + body);
  crash__crash_report__pack(&report, file.data() + 8);
  return file;
}

const platform::Data& reportBytes() {
  // A function-local static: it is built once on first use and shared by both benchmarks, so
  // neither times its construction.
  static const platform::Data bytes = syntheticReport();
  return bytes;
}

void BM_CreateWithData(benchmark::State& state) {
  const platform::Data& bytes = reportBytes();
  for (auto _ : state) {
    auto report = crash::Report::createWithData(bytes);
    // A failed decode marks the run as an error instead of timing the error path.
    if (!report.ok()) state.SkipWithError(report.error().description.c_str());
    benchmark::DoNotOptimize(report);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_CreateWithData)->Unit(benchmark::kMillisecond);

void BM_UnpackOnly(benchmark::State& state) {
  const platform::Data& bytes = reportBytes();
  for (auto _ : state) {
    // Skips the 8-byte header; passing a null allocator selects protobuf-c's default allocator.
    Crash__CrashReport* message = crash__crash_report__unpack(nullptr, bytes.size() - 8, bytes.data() + 8);
    benchmark::DoNotOptimize(message);
    // Freed inside the loop, like the report from createWithData, which is destroyed at the end of
    // each iteration; both benchmarks therefore include teardown.
    crash__crash_report__free_unpacked(message, nullptr);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_UnpackOnly)->Unit(benchmark::kMillisecond);

}  // namespace
