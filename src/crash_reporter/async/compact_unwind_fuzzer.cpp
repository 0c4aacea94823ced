// Fuzz target: any bytes as an "__unwind_info" section in a fake task. Lookups, decoding and
// applying the found entry to a frame over a fake stack end in a result code, never a fault or a
// read outside the section.
#include <cstdint>
#include <vector>

#include "crash_reporter/async/compact_unwind.h"
#include "crash_reporter/testing/fake_os.h"

namespace {
constexpr std::uint64_t kSection = 0x200000000;
constexpr std::uint64_t kStack = 0x300000000;
constexpr std::uint64_t kImage = 0x100000000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crash::testing::FakeTask task;
  task.addMemory(kSection, std::vector<std::uint8_t>(data, data + size));
  task.addMemory(kStack, std::vector<std::uint8_t>(data, data + (size < 512 ? size : 512)));
  task.addMemory(kImage, std::vector<std::uint8_t>(data, data + (size < 256 ? size : 256)));
  crash_async_mobject_t section;
  if (crash_async_mobject_init(&section, task.port(), kSection, size, true) != CRASH_E_NONE) return 0;
  for (std::int32_t cpu : {CRASH_CPU_TYPE_ARM64, CRASH_CPU_TYPE_X86_64, CRASH_CPU_TYPE_X86}) {
    crash_async_cfe_reader_t reader;
    if (crash_async_cfe_reader_init(&reader, &section, cpu) != CRASH_E_NONE) continue;
    for (std::uint64_t pc : {0ULL, 0x40ULL, 0x1000ULL, 0xFFFFFFFFULL}) {
      std::uint64_t start = 0;
      std::uint32_t encoding = 0;
      if (crash_async_cfe_reader_find_pc(&reader, pc, &start, &encoding) != CRASH_E_NONE) continue;
      crash_async_cfe_entry_t entry;
      if (crash_async_cfe_entry_init(&entry, cpu, encoding) != CRASH_E_NONE) continue;
      crash_async_thread_state_t current, caller;
      crash_async_thread_state_init(&current, cpu == CRASH_CPU_TYPE_ARM64 ? CRASH_CPU_TYPE_ARM64 : CRASH_CPU_TYPE_X86_64);
      crash_async_thread_state_set_reg(&current, CRASH_REG_SP, kStack + 64);
      crash_async_thread_state_set_reg(&current, CRASH_REG_FP, kStack + 128);
      crash_async_thread_state_set_reg(&current, CRASH_REG_IP, kImage + pc);
      crash_async_cfe_entry_apply(task.port(), kImage + start, &current, &entry, &caller);
      crash_async_cfe_entry_free(&entry);
    }
    crash_async_cfe_reader_free(&reader);
  }
  crash_async_mobject_free(&section);
  return 0;
}
