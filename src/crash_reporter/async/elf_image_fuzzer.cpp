// Fuzz target: any bytes as an ELF image in a fake task (section headers read from memory, as
// for the vdso). Initialising, mapping ".eh_frame" and looking up dynamic symbols end in a
// result code, never a fault.
#include <cstdint>
#include <vector>

#include "crash_reporter/async/elf_image.h"
#include "crash_reporter/testing/fake_os.h"

namespace {

constexpr std::uint64_t kBase = 0x7f0000000000;

void ignore(std::uint64_t, const char*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crash::testing::FakeTask task;
  task.addMemory(kBase, std::vector<std::uint8_t>(data, data + size));
  crash_async_elf_image_t image;
  if (crash_nasync_elf_init(&image, task.port(), "fuzz", nullptr, kBase) != CRASH_E_NONE) return 0;
  crash_async_mobject_t m;
  if (crash_async_elf_map_section(&image, "__TEXT", "__eh_frame", &m) == CRASH_E_NONE) crash_async_mobject_free(&m);
  for (std::uint64_t pc : {kBase, kBase + 0x40, kBase + size / 2, kBase + size}) {
    crash_async_elf_find_symbol_by_pc(&image, pc, ignore, nullptr);
  }
  crash_nasync_elf_free(&image);
  return 0;
}
