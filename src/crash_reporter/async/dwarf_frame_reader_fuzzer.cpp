// Fuzz target: any bytes as an "__eh_frame" (and as a "__debug_frame") section in a fake task.
// The FDE search, CIE and FDE parsing, running both programs and applying the rules to a frame
// over a fake stack end in a result code, never a fault or a read outside the section.
#include <cstdint>
#include <vector>

#include "crash_reporter/async/dwarf_cfa_state.h"
#include "crash_reporter/async/dwarf_frame_reader.h"
#include "crash_reporter/testing/fake_os.h"

namespace {
constexpr std::uint64_t kSection = 0x200000000;
constexpr std::uint64_t kStack = 0x300000000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crash::testing::FakeTask task;
  task.addMemory(kSection, std::vector<std::uint8_t>(data, data + size));
  task.addMemory(kStack, std::vector<std::uint8_t>(data, data + (size < 512 ? size : 512)));
  crash_async_mobject_t section;
  if (crash_async_mobject_init(&section, task.port(), kSection, size, true) != CRASH_E_NONE) return 0;
  const crash_async_byteorder_t* le = crash_async_byteorder_little_endian();
  for (bool debug_frame : {false, true}) {
    crash::async::dwarf_frame_reader reader;
    reader.init(&section, le, true, debug_frame);
    for (std::uint64_t pc : {kSection, kSection + 0x20, kSection + size / 2, std::uint64_t{0x1000}}) {
      crash_async_dwarf_fde_info_t fde;
      if (reader.find_fde(0, pc, &fde) != CRASH_E_NONE) continue;
      const crash::async::gnu_ehptr_reader<std::uint64_t> ptr(le);
      crash_async_dwarf_cie_info_t cie;
      if (crash_async_dwarf_cie_info_init<std::uint64_t>(&cie, &section, le, &ptr, kSection + fde.cie_offset) !=
          CRASH_E_NONE) {
        continue;
      }
      crash::async::dwarf_cfa_state<std::uint64_t, std::int64_t> state;
      if (state.eval_program(&section, pc, fde.pc_start, &cie, &ptr, le, kSection,
                             static_cast<std::int64_t>(cie.initial_instructions_offset),
                             cie.initial_instructions_length) != CRASH_E_NONE ||
          state.eval_program(&section, pc, fde.pc_start, &cie, &ptr, le, kSection,
                             static_cast<std::int64_t>(fde.instructions_offset), fde.instructions_length) != CRASH_E_NONE) {
        continue;
      }
      crash_async_thread_state_t current, caller;
      crash_async_thread_state_init(&current, CRASH_CPU_TYPE_X86_64);
      crash_async_thread_state_set_reg(&current, CRASH_REG_SP, kStack + 64);
      crash_async_thread_state_set_reg(&current, CRASH_REG_FP, kStack + 128);
      crash_async_thread_state_set_reg(&current, CRASH_REG_IP, pc);
      state.apply_state(task.port(), &cie, &current, le, &caller);
    }
  }
  crash_async_mobject_free(&section);
  return 0;
}
