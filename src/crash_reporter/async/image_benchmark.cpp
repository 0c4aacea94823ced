// Crash-time image questions: finding the image of a pc in the live list, an ELF symbol lookup
// at sampled pcs in libc against glibc's dladdr on the same pcs (both scan symbols linearly), and
// a memory object over libc's .eh_frame.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <link.h>
#include <string>
#include <vector>

#include "crash_reporter/async/image_list.h"
#include "crash_reporter/os/dyld.h"

namespace {

namespace os = crash::os;

// Built once, on first use. The callback must stay captureless so it can be passed as a function
// pointer, and it reaches `building` because that is a function-level static. Each image the
// loader reports is appended under the path dladdr gives for its header. An image that dladdr
// cannot resolve is left out.
crash_async_image_list_t* liveList() {
  static crash_async_image_list_t* list = [] {
    static crash_async_image_list_t* building = crash_nasync_image_list_init(os::mach_task_self());
    os::_dyld_register_func_for_add_image([](const void* header, std::intptr_t) {
      Dl_info info;
      if (os::dladdr(header, &info) != 0) {
        crash_nasync_image_list_append(building, reinterpret_cast<std::uint64_t>(header), info.dli_fname);
      }
    });
    return building;
  }();
  return list;
}

crash_async_image_t* libcImage() {
  crash_async_image_list_t* list = liveList();
  // qsort's address is used as a pc known to lie in libc, so whichever image contains it is taken
  // to be libc's.
  const auto pc = reinterpret_cast<std::uint64_t>(::dlsym(RTLD_DEFAULT, "qsort"));
  // The walk is bracketed by set_reading so that writers appending from loader callbacks never
  // free a node while this lookup walks it.
  crash_async_image_list_set_reading(list, true);
  crash_async_image_t* image = crash_async_image_containing_address(list, pc);
  crash_async_image_list_set_reading(list, false);
  return image;
}

// 1,000 pcs spread over libc's text.
std::vector<std::uint64_t> libcPcs() {
  crash_async_image_t* image = libcImage();
  std::vector<std::uint64_t> pcs;
  const std::uint64_t base = crash_async_image_header_address(image);
  const std::uint64_t size = crash_async_image_text_size(image);
  // Pcs cover the text from a quarter of the way in up to its end. With size 0x100000, pc i is
  // base + 0x40000 + 0xC0000*i/1000. So pc 0 is base+0x40000 and pc 999 is just under
  // base+0x100000. Multiplying before dividing keeps the steps from rounding down to zero on small
  // sizes.
  for (int i = 0; i < 1000; ++i) pcs.push_back(base + size / 4 + (size * 3 / 4) * static_cast<std::uint64_t>(i) / 1000);
  return pcs;
}

void BM_ImageContainingAddress(benchmark::State& state) {
  crash_async_image_list_t* list = liveList();
  const auto pc = reinterpret_cast<std::uint64_t>(::dlsym(RTLD_DEFAULT, "qsort"));
  for (auto _ : state) {
    crash_async_image_list_set_reading(list, true);
    // DoNotOptimize keeps the result live so the list walk is not discarded as dead code.
    benchmark::DoNotOptimize(crash_async_image_containing_address(list, pc));
    crash_async_image_list_set_reading(list, false);
  }
}
BENCHMARK(BM_ImageContainingAddress);

void BM_ElfLookup1000LibcPcs(benchmark::State& state) {
  crash_async_image_t* image = libcImage();
  const std::vector<std::uint64_t> pcs = libcPcs();
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (std::uint64_t pc : pcs) {
      // The callback adds each found symbol's start address into sum through the context pointer.
      // The dladdr benchmark sums dli_saddr the same way, so the two loops consume equivalent
      // results.
      crash_async_image_find_symbol_by_pc(
          image, pc, [](std::uint64_t address, const char*, void* c) { *static_cast<std::uint64_t*>(c) += address; },
          &sum);
    }
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ElfLookup1000LibcPcs)->Unit(benchmark::kMicrosecond);

void BM_GlibcDladdr1000LibcPcs(benchmark::State& state) {
  const std::vector<std::uint64_t> pcs = libcPcs();
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (std::uint64_t pc : pcs) {
      Dl_info info;
      // A pc that dladdr cannot resolve adds nothing to the sum.
      if (::dladdr(reinterpret_cast<void*>(pc), &info) != 0) sum += reinterpret_cast<std::uint64_t>(info.dli_saddr);
    }
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_GlibcDladdr1000LibcPcs)->Unit(benchmark::kMicrosecond);

void BM_MemoryObjectOverLibcEhFrame(benchmark::State& state) {
  crash_async_image_t* image = libcImage();
  for (auto _ : state) {
    crash_async_mobject_t m;
    // Each iteration maps the section and then releases it. Only a mapping that succeeded is
    // freed.
    if (crash_async_image_map_section(image, "__TEXT", "__eh_frame", &m) == CRASH_E_NONE) crash_async_mobject_free(&m);
  }
  // Throughput is counted as the whole .eh_frame size for every iteration, including any iteration
  // whose mapping failed.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(image->elf.eh_frame_size));
}
BENCHMARK(BM_MemoryObjectOverLibcEhFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
