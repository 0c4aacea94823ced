// One unwinding step as the frame readers will take it: a DWARF step for a pc in libc (map
// .eh_frame, linear FDE search, CIE and FDE programs, apply), against glibc's _Unwind_Find_FDE
// for the same pc (a search table with caching); and a compact lookup and apply on a fixture.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <string>
#include <vector>

#include "crash_reporter/async/compact_unwind.h"
#include "crash_reporter/async/dwarf_cfa_state.h"
#include "crash_reporter/async/dwarf_frame_reader.h"
#include "crash_reporter/async/elf_image.h"
#include "crash_reporter/async/macho.h"
#include "crash_reporter/testing/loaded_object.h"
#include "crash_reporter/testing/macho_fixture_loader.h"

extern "C" {
// The layout _Unwind_Find_FDE fills for the FDE it returns. Only the pointer is passed; the
// benchmark never reads the fields.
struct dwarf_eh_bases {
  void* tbase;
  void* dbase;
  void* func;
};
const void* _Unwind_Find_FDE(void* pc, struct dwarf_eh_bases* bases);
}

namespace {

namespace os = crash::os;
// Every reader gets little-endian byte order, which matches x86-64 memory.
const crash_async_byteorder_t* le() { return crash_async_byteorder_little_endian(); }

// Maps the loaded libc once. The pc is 8 bytes into qsort, so it lies inside a function body, not
// at its entry.
struct Libc {
  crash_async_elf_image_t image{};
  std::uint64_t pc = 0;
  Libc() {
    const crash::testing::LoadedObject libc = crash::testing::findLoadedObject("libc.so");
    crash_nasync_elf_init(&image, os::mach_task_self(), libc.path.c_str(), libc.path.c_str(), libc.header);
    // A function in the middle of the section's FDEs.
    pc = reinterpret_cast<std::uint64_t>(::dlsym(RTLD_DEFAULT, "qsort")) + 8;
  }
};

// A function-local static is built on first use and shared by every benchmark, which keeps the ELF
// setup out of the timed loops.
Libc& libc() {
  static Libc instance;
  return instance;
}

// Takes one full step per call: it maps the section, scans for the FDE from offset 0, parses its
// CIE, runs the CIE's initial instructions and then the FDE's instructions up to pc, and applies
// the result to produce caller. The first failure stops the chain, and its error is returned.
crash_error_t dwarfStep(crash_async_elf_image_t* image, std::uint64_t pc, const crash_async_thread_state_t* current,
                        crash_async_thread_state_t* caller) {
  crash_async_mobject_t section;
  crash_error_t err = crash_async_elf_map_section(image, "__TEXT", "__eh_frame", &section);
  if (err != CRASH_E_NONE) return err;
  crash::async::dwarf_frame_reader reader;
  reader.init(&section, le(), true, false);
  crash_async_dwarf_fde_info_t fde;
  crash_async_dwarf_cie_info_t cie;
  const crash::async::gnu_ehptr_reader<std::uint64_t> ptr(le());
  crash::async::dwarf_cfa_state<std::uint64_t, std::int64_t> state;
  // FDE CIE offsets are relative to the section's address in the task, so the CIE is read at base
  // + fde.cie_offset.
  const std::uint64_t base = section.task_address;
  if ((err = reader.find_fde(0, pc, &fde)) == CRASH_E_NONE &&
      (err = crash_async_dwarf_cie_info_init<std::uint64_t>(&cie, &section, le(), &ptr, base + fde.cie_offset)) ==
          CRASH_E_NONE &&
      (err = state.eval_program(&section, pc, fde.pc_start, &cie, &ptr, le(), base,
                                static_cast<std::int64_t>(cie.initial_instructions_offset),
                                cie.initial_instructions_length)) == CRASH_E_NONE &&
      (err = state.eval_program(&section, pc, fde.pc_start, &cie, &ptr, le(), base,
                                static_cast<std::int64_t>(fde.instructions_offset), fde.instructions_length)) ==
          CRASH_E_NONE) {
    // Reads saved values through current's sp and fp, so current must point at readable memory.
    err = state.apply_state(os::mach_task_self(), &cie, current, le(), caller);
  }
  // Runs on every path after a successful map, so the benchmark loop does not accumulate mappings.
  crash_async_mobject_free(&section);
  return err;
}

void BM_DwarfStepInLibc(benchmark::State& state) {
  Libc& l = libc();
  // 64 readable words of 0x1234. sp points at element 8 and fp at element 16, so any slot the
  // rules read falls inside the vector.
  std::vector<std::uint64_t> stack(64, 0x1234);
  crash_async_thread_state_t current, caller;
  crash_async_thread_state_init(&current, CRASH_CPU_TYPE_X86_64);
  crash_async_thread_state_set_reg(&current, CRASH_REG_IP, l.pc);
  crash_async_thread_state_set_reg(&current, CRASH_REG_SP, reinterpret_cast<std::uint64_t>(stack.data() + 8));
  crash_async_thread_state_set_reg(&current, CRASH_REG_FP, reinterpret_cast<std::uint64_t>(stack.data() + 16));
  // The result goes through DoNotOptimize so the step isn't dropped; caller is overwritten on each
  // iteration.
  for (auto _ : state) benchmark::DoNotOptimize(dwarfStep(&l.image, l.pc, &current, &caller));
}
BENCHMARK(BM_DwarfStepInLibc)->Unit(benchmark::kMicrosecond);

// Through the .eh_frame_hdr search table, as the frame cursor looks FDEs up.
void BM_DwarfFindFdeInLibc(benchmark::State& state) {
  Libc& l = libc();
  crash_async_mobject_t section, table;
  crash_async_elf_map_section(&l.image, "__TEXT", "__eh_frame", &section);
  // Without a table the benchmark is skipped, and the section mapped above is freed first.
  if (crash_async_elf_map_section(&l.image, "__TEXT", "__eh_frame_hdr", &table) != CRASH_E_NONE) {
    state.SkipWithError("libc has no .eh_frame_hdr");
    crash_async_mobject_free(&section);
    return;
  }
  crash::async::dwarf_frame_reader reader;
  reader.init(&section, le(), true, false);
  crash_async_dwarf_fde_info_t fde;
  // Before timing, the table lookup must succeed or report not-found, and must give the same
  // result code as the linear scan; otherwise the run is marked as an error.
  const crash_error_t answer = reader.find_fde_in_table(&table, l.pc, &fde);
  if (answer != CRASH_E_NONE && answer != CRASH_E_NOTFOUND) state.SkipWithError("the table was refused");
  if (answer != reader.find_fde(0, l.pc, &fde)) state.SkipWithError("the table and the scan disagree");
  for (auto _ : state) benchmark::DoNotOptimize(reader.find_fde_with_table(&table, l.pc, &fde));
  crash_async_mobject_free(&table);
  crash_async_mobject_free(&section);
}
BENCHMARK(BM_DwarfFindFdeInLibc)->Unit(benchmark::kMicrosecond);

// The scan from the section start, the fallback when an image has no usable table.
void BM_DwarfFindFdeInLibcLinear(benchmark::State& state) {
  Libc& l = libc();
  crash_async_mobject_t section;
  crash_async_elf_map_section(&l.image, "__TEXT", "__eh_frame", &section);
  crash::async::dwarf_frame_reader reader;
  reader.init(&section, le(), true, false);
  crash_async_dwarf_fde_info_t fde;
  for (auto _ : state) benchmark::DoNotOptimize(reader.find_fde(0, l.pc, &fde));
  crash_async_mobject_free(&section);
}
BENCHMARK(BM_DwarfFindFdeInLibcLinear)->Unit(benchmark::kMicrosecond);

// glibc's own lookup for the same pc, as a baseline for the two lookups above.
void BM_GlibcUnwindFindFdeInLibc(benchmark::State& state) {
  Libc& l = libc();
  for (auto _ : state) {
    dwarf_eh_bases bases;
    benchmark::DoNotOptimize(_Unwind_Find_FDE(reinterpret_cast<void*>(l.pc), &bases));
  }
}
BENCHMARK(BM_GlibcUnwindFindFdeInLibc)->Unit(benchmark::kMicrosecond);

// Each iteration repeats the whole compact path: map __unwind_info, set up the reader, find the
// entry for pc, decode its encoding and apply it. A failed map ends the loop early.
void BM_CompactLookupAndApply(benchmark::State& state) {
  const std::string path = std::string(CRASH_MACHO_FIXTURE_DIR) + "/fixture-x86_64-omitfp.dylib";
  auto fixture = crash::testing::MachoFixture::load(path);
  if (fixture == nullptr) {
    state.SkipWithError("no fixture");
    return;
  }
  crash_async_macho_t image;
  crash_nasync_macho_init(&image, os::mach_task_self(), path.c_str(), fixture->header());
  std::vector<std::uint64_t> stack(64, 0x1234);
  crash_async_thread_state_t current, caller;
  crash_async_thread_state_init(&current, CRASH_CPU_TYPE_X86_64);
  crash_async_thread_state_set_reg(&current, CRASH_REG_SP, reinterpret_cast<std::uint64_t>(stack.data() + 8));
  // An offset in the fixture image. fixture->header() + start below turns the found function start
  // into an address in the loaded fixture.
  const std::uint64_t pc = 0x710;  // inside fixture_loop
  for (auto _ : state) {
    crash_async_mobject_t section;
    if (crash_async_macho_map_section(&image, "__TEXT", "__unwind_info", &section) != CRASH_E_NONE) break;
    crash_async_cfe_reader_t reader;
    std::uint64_t start = 0;
    std::uint32_t encoding = 0;
    crash_async_cfe_entry_t entry;
    if (crash_async_cfe_reader_init(&reader, &section, CRASH_CPU_TYPE_X86_64) == CRASH_E_NONE &&
        crash_async_cfe_reader_find_pc(&reader, pc, &start, &encoding) == CRASH_E_NONE &&
        crash_async_cfe_entry_init(&entry, CRASH_CPU_TYPE_X86_64, encoding) == CRASH_E_NONE) {
      // Runs only when lookup and decoding both succeed. The apply reads saved values from the
      // stack vector through current's sp.
      benchmark::DoNotOptimize(
          crash_async_cfe_entry_apply(os::mach_task_self(), fixture->header() + start, &current, &entry, &caller));
    }
    crash_async_mobject_free(&section);
  }
  crash_nasync_macho_free(&image);
}
BENCHMARK(BM_CompactLookupAndApply)->Unit(benchmark::kMicrosecond);

}  // namespace
