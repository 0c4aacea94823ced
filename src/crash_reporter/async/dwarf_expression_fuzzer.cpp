// Fuzz target: any bytes as a DWARF expression over an x86-64 frame of a fake task, at both
// word widths. Evaluation ends in a result code, never a fault or a read outside the expression.
#include <cstdint>
#include <vector>

#include "crash_reporter/async/dwarf_expression.h"
#include "crash_reporter/testing/fake_os.h"

namespace {
constexpr std::uint64_t kExpression = 0x200000000;
constexpr std::uint64_t kStack = 0x300000000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crash::testing::FakeTask task;
  task.addMemory(kExpression, std::vector<std::uint8_t>(data, data + size));
  task.addMemory(kStack, std::vector<std::uint8_t>(256, 0x5A));
  crash_async_mobject_t m;
  if (crash_async_mobject_init(&m, task.port(), kExpression, size, true) != CRASH_E_NONE) return 0;
  crash_async_thread_state_t state;
  crash_async_thread_state_init(&state, CRASH_CPU_TYPE_X86_64);
  crash_async_thread_state_set_reg(&state, CRASH_X86_64_RSP, kStack + 16);
  crash_async_thread_state_set_reg(&state, CRASH_X86_64_RBP, kStack + 64);
  const crash_async_byteorder_t* le = crash_async_byteorder_little_endian();
  const std::uint64_t initial64 = kStack;
  std::uint64_t result64;
  crash_async_dwarf_expression_eval<std::uint64_t, std::int64_t>(&m, task.port(), &state, le, kExpression, 0, size,
                                                                 &initial64, 1, &result64);
  const std::uint32_t initial32 = 0x1000;
  std::uint32_t result32;
  crash_async_dwarf_expression_eval<std::uint32_t, std::int32_t>(&m, task.port(), &state, le, kExpression, 0, size,
                                                                 &initial32, 1, &result32);
  crash_async_mobject_free(&m);
  return 0;
}
