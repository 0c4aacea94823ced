// Fuzz target: bytes laid out as a fake task's memory holding an image with Objective-C
// metadata, then method lookups at a few pcs. Every lookup ends in a result code, never a fault
// or a read outside a memory object.
//
// Input: the image's header address (8 bytes, little-endian), a pc (8 bytes), then chunks of
// {address (8 bytes), length (4 bytes), bytes}. Each chunk is a buffer of exactly its length in
// the fake task, so a read one byte past a section is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "crash_reporter/async/objc_metadata.h"
#include "crash_reporter/testing/fake_os.h"

namespace {

constexpr std::size_t kMaxChunks = 64;

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool take(void* out, std::size_t n) {
    if (size - at < n) return false;
    std::memcpy(out, data + at, n);
    at += n;
    return true;
  }
};

void readNames(bool, crash_async_macho_string_t* class_name, crash_async_macho_string_t* method_name, std::uint64_t,
               void*) {
  std::uint64_t length;
  const char* text;
  if (crash_async_macho_string_get_length(class_name, &length) == CRASH_E_NONE) {
    crash_async_macho_string_get_pointer(class_name, &text);
  }
  if (crash_async_macho_string_get_length(method_name, &length) == CRASH_E_NONE) {
    crash_async_macho_string_get_pointer(method_name, &text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  std::uint64_t header = 0, pc = 0;
  if (!in.take(&header, 8) || !in.take(&pc, 8)) return 0;
  crash::testing::FakeTask task;
  for (std::size_t i = 0; i < kMaxChunks; ++i) {
    std::uint64_t address = 0;
    std::uint32_t length = 0;
    if (!in.take(&address, 8) || !in.take(&length, 4) || length > size - in.at) break;
    task.addMemory(address, std::vector<std::uint8_t>(data + in.at, data + in.at + length));
    in.at += length;
  }
  crash_async_macho_t image;
  if (crash_nasync_macho_init(&image, task.port(), "fuzz", header) != CRASH_E_NONE) return 0;
  crash_async_objc_cache_t cache;
  crash_async_objc_cache_init(&cache);
  for (std::uint64_t at : {pc, pc + 1, pc - 0x40, pc + 0x100}) {
    crash_async_objc_find_method(&image, &cache, at, readNames, nullptr);
  }
  crash_async_objc_cache_free(&cache);
  crash_nasync_macho_free(&image);
  return 0;
}
