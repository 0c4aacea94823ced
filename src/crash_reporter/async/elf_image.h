#pragma once
// ELF images of the own task, described for the same questions the Mach-O reader answers: where
// the image starts and how far its code runs, its build id, CPU, the ".eh_frame" section and the
// dynamic symbol for a pc. Initialising reads the program headers (and, for the length of
// ".eh_frame", the section headers of the file) on the set-up side; every other function runs
// in any context, crash path included: no allocation, no lock.
#include <cstddef>
#include <cstdint>

#include "crash_reporter/async/async.h"
#include "crash_reporter/async/macho.h"
#include "crash_reporter/async/mobject.h"

// ELF symbol names are reported with the leading "_" of the Mach-O convention, and cut to this
// many characters in all.
constexpr std::size_t kCrashElfSymbolNameMax = 255;

// A defined function symbol of .dynsym: its link-time value and the offset of its name.
struct crash_async_elf_function_t {
  std::uint64_t value;
  std::uint32_t name;
};

// Dynamic symbols an image may have at most; a larger count is taken as damage.
constexpr std::uint64_t kCrashElfMaxDynamicSymbols = 1U << 20;

struct crash_async_elf_image_t {
  crash::os::task_t task;  // one send-right reference held
  std::uint64_t header_addr;  // where the file's first byte (its ELF header) is mapped
  std::int64_t bias;          // load bias: header address - vaddr of the segment at file offset 0
  char* name;                 // owned copy
  std::uint64_t text_size;    // header address to the end of the last executable PT_LOAD
  bool has_uuid;
  std::uint8_t uuid[16];      // first 16 bytes of NT_GNU_BUILD_ID
  std::int32_t cpu_type;
  std::int32_t cpu_subtype;
  bool m64;
  const crash_async_byteorder_t* byteorder;
  std::uint64_t eh_frame_addr;  // 0 when the image has none
  std::uint64_t eh_frame_size;
  // The own task's .eh_frame, found readable at set-up: the loader keeps it mapped, read-only,
  // while the image is listed, so unwinding reads it in place instead of copying it per frame.
  bool eh_frame_in_place;
  // PT_GNU_EH_FRAME: the ".eh_frame_hdr" binary-search table over ".eh_frame"; 0 when none.
  std::uint64_t eh_frame_hdr_addr;
  std::uint64_t eh_frame_hdr_size;
  bool eh_frame_hdr_in_place;
  std::uint64_t dynsym_addr;  // 0 when the image has no dynamic symbols
  std::uint64_t dynsym_count;
  std::uint64_t dynstr_addr;
  std::uint64_t dynstr_size;
  // The defined function symbols of .dynsym by value, read once at set-up; of several at one
  // value only the first in table order. Owned.
  crash_async_elf_function_t* functions;
  std::uint64_t function_count;
};

// Set-up side. `file_path` names the file whose section headers give ".eh_frame" its length
// (null: read them from memory, as for the vdso). 5 for anything that is not an ELF image of a
// supported machine, 6 when the header cannot be read.
crash_error_t crash_nasync_elf_init(crash_async_elf_image_t* image, crash::os::task_t task, const char* name,
                                    const char* file_path, std::uint64_t header_address);
void crash_nasync_elf_free(crash_async_elf_image_t* image);

// Any context.
bool crash_async_elf_contains_address(const crash_async_elf_image_t* image, std::uint64_t address);
// ("__TEXT", "__eh_frame") maps ".eh_frame" and ("__TEXT", "__eh_frame_hdr") its search table
// (require_full); every other section gives 8.
crash_error_t crash_async_elf_map_section(crash_async_elf_image_t* image, const char* segment_name,
                                          const char* section_name, crash_async_mobject_t* mobject);
// The defined function symbol of .dynsym with the highest value not above pc (the first among
// equals), reported as "_" + its name. 8 when none, 5 when its name cannot be read. A binary
// search of the table made at set-up, then one checked copy of the name.
crash_error_t crash_async_elf_find_symbol_by_pc(crash_async_elf_image_t* image, std::uint64_t pc,
                                                crash_async_found_symbol_cb callback, void* context);
