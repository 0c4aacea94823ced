// Fuzz target: any bytes as a Mach-O image in a fake task. Initialising, walking the load
// commands, mapping sections and segments and looking up symbols and strings end in a result
// code, never a fault or a read outside a memory object.
#include <cstdint>
#include <vector>

#include "crash_reporter/async/macho.h"
#include "crash_reporter/testing/fake_os.h"

namespace {

constexpr std::uint64_t kBase = 0x100000000;

void ignore(std::uint64_t, const char*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crash::testing::FakeTask task;
  task.addMemory(kBase, std::vector<std::uint8_t>(data, data + size));
  crash_async_macho_t image;
  if (crash_nasync_macho_init(&image, task.port(), "fuzz", kBase) != CRASH_E_NONE) return 0;
  for (void* cmd = nullptr; (cmd = crash_async_macho_next_command(&image, cmd)) != nullptr;) {
  }
  static const char* const kSections[][2] = {{"__TEXT", "__text"}, {"__TEXT", "__unwind_info"},
                                             {"__TEXT", "__eh_frame"}, {"__DATA", "__objc_classlist"}};
  for (const auto& s : kSections) {
    crash_async_mobject_t m;
    if (crash_async_macho_map_section(&image, s[0], s[1], &m) == CRASH_E_NONE) crash_async_mobject_free(&m);
  }
  std::uint8_t uuid[16];
  crash_async_macho_uuid(&image, uuid);
  for (std::uint64_t pc : {kBase, kBase + 0x40, kBase + size / 2, kBase + size}) {
    crash_async_macho_find_symbol_by_pc(&image, pc, ignore, nullptr);
  }
  std::uint64_t address;
  crash_async_macho_find_symbol_by_name(&image, "_main", &address);
  crash_async_macho_string_t string;
  crash_async_macho_string_init(&string, &image, kBase + (size > 8 ? 8 : 0));
  std::uint64_t length;
  crash_async_macho_string_get_length(&string, &length);
  crash_async_macho_string_free(&string);
  crash_nasync_macho_free(&image);
  return 0;
}
