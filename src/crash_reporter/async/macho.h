#pragma once
// Reader of Mach-O images in a task's memory: header, load commands, segments and sections,
// symbol tables, and strings mapped on first use. Images are 32-bit or 64-bit, in either byte
// order. Initialising and freeing an image run on the set-up side (they allocate the name copy);
// every other function runs in any context, crash path included: no allocation, no lock, and no
// access outside a memory object.
#include <cstddef>
#include <cstdint>

#include "crash_reporter/async/async.h"
#include "crash_reporter/async/mobject.h"

// Load command and magic numbers of the format.
constexpr std::uint32_t CRASH_MH_MAGIC = 0xFEEDFACE;
constexpr std::uint32_t CRASH_MH_CIGAM = 0xCEFAEDFE;
constexpr std::uint32_t CRASH_MH_MAGIC_64 = 0xFEEDFACF;
constexpr std::uint32_t CRASH_MH_CIGAM_64 = 0xCFFAEDFE;
constexpr std::uint32_t CRASH_LC_SEGMENT = 0x1;
constexpr std::uint32_t CRASH_LC_SYMTAB = 0x2;
constexpr std::uint32_t CRASH_LC_DYSYMTAB = 0xB;
constexpr std::uint32_t CRASH_LC_SEGMENT_64 = 0x19;
constexpr std::uint32_t CRASH_LC_UUID = 0x1B;
constexpr std::uint32_t CRASH_LC_DYLD_INFO_ONLY = 0x80000022;

// The first 28 bytes of a Mach-O header, in the image's byte order.
struct crash_async_macho_header_t {
  std::uint32_t magic;
  std::int32_t cputype;
  std::int32_t cpusubtype;
  std::uint32_t filetype;
  std::uint32_t ncmds;
  std::uint32_t sizeofcmds;
  std::uint32_t flags;
};

struct crash_async_macho_t {
  crash::os::task_t task;  // one send-right reference held
  std::uint64_t header_addr;
  std::int64_t vmaddr_slide;  // header address - "__TEXT" vmaddr
  char* name;                 // owned copy
  crash_async_macho_header_t header;
  std::uint64_t header_size;  // 28 or 32
  std::uint32_t ncmds;
  crash_async_mobject_t load_cmds;
  std::uint64_t text_vmaddr;
  std::uint64_t text_size;
  bool m64;
  const crash_async_byteorder_t* byteorder;
};

struct crash_async_macho_mapped_segment_t {
  crash_async_mobject_t mobj;
  std::uint64_t fileoff;
  std::uint64_t filesize;
};

struct crash_async_macho_symtab_reader_t {
  crash_async_macho_t* image;
  crash_async_macho_mapped_segment_t linkedit;
  void* symtab;
  std::uint32_t nsyms;
  void* symtab_global;
  std::uint32_t nsyms_global;
  void* symtab_local;
  std::uint32_t nsyms_local;
  char* string_table;
  std::size_t string_table_size;
};

struct crash_async_macho_symtab_entry_t {
  std::uint32_t n_strx;
  std::uint8_t n_type;
  std::uint8_t n_sect;
  std::uint16_t n_desc;
  std::uint64_t n_value;
  std::uint64_t normalized_value;  // n_value | 1 for Thumb definitions
};

// Pages a lazily mapped string may span at most; past that it is refused with 5.
constexpr std::size_t kCrashMachoStringMaxPages = 16;

struct crash_async_macho_string_t {
  crash_async_macho_t* image;
  std::uint64_t address;
  crash_async_mobject_t mobj;
  bool mapped;
  std::uint64_t length;
};

// Reports a found symbol; `name` lives only for the call.
using crash_async_found_symbol_cb = void (*)(std::uint64_t address, const char* name, void* context);

// Set-up side.
crash_error_t crash_nasync_macho_init(crash_async_macho_t* image, crash::os::task_t task, const char* name,
                                      std::uint64_t header_address);
void crash_nasync_macho_free(crash_async_macho_t* image);

// Any context.
const crash_async_byteorder_t* crash_async_macho_byteorder(const crash_async_macho_t* image);
const crash_async_macho_header_t* crash_async_macho_header(const crash_async_macho_t* image);
std::uint64_t crash_async_macho_header_size(const crash_async_macho_t* image);
std::int32_t crash_async_macho_cpu_type(const crash_async_macho_t* image);
std::int32_t crash_async_macho_cpu_subtype(const crash_async_macho_t* image);
bool crash_async_macho_contains_address(const crash_async_macho_t* image, std::uint64_t address);

void* crash_async_macho_next_command(const crash_async_macho_t* image, void* previous);
void* crash_async_macho_next_command_type(const crash_async_macho_t* image, void* previous, std::uint32_t type);
void* crash_async_macho_find_command(const crash_async_macho_t* image, std::uint32_t type);
void* crash_async_macho_find_segment_cmd(const crash_async_macho_t* image, const char* segment_name);
crash_error_t crash_async_macho_map_segment(crash_async_macho_t* image, const char* segment_name,
                                            crash_async_macho_mapped_segment_t* segment);
void crash_async_macho_mapped_segment_free(crash_async_macho_mapped_segment_t* segment);
crash_error_t crash_async_macho_map_section(crash_async_macho_t* image, const char* segment_name,
                                            const char* section_name, crash_async_mobject_t* mobject);
// The 16 bytes of LC_UUID; false when the image has none.
bool crash_async_macho_uuid(const crash_async_macho_t* image, std::uint8_t uuid[16]);

crash_error_t crash_async_macho_symtab_reader_init(crash_async_macho_symtab_reader_t* reader, crash_async_macho_t* image);
crash_async_macho_symtab_entry_t crash_async_macho_symtab_reader_read(const crash_async_macho_symtab_reader_t* reader,
                                                                      const void* table, std::uint32_t index);
const char* crash_async_macho_symtab_reader_symbol_name(const crash_async_macho_symtab_reader_t* reader,
                                                        std::uint32_t string_index);
void crash_async_macho_symtab_reader_free(crash_async_macho_symtab_reader_t* reader);
crash_error_t crash_async_macho_find_symbol_by_name(crash_async_macho_t* image, const char* name,
                                                    std::uint64_t* address);
crash_error_t crash_async_macho_find_symbol_by_pc(crash_async_macho_t* image, std::uint64_t pc,
                                                  crash_async_found_symbol_cb callback, void* context);

crash_error_t crash_async_macho_string_init(crash_async_macho_string_t* string, crash_async_macho_t* image,
                                            std::uint64_t address);
crash_error_t crash_async_macho_string_get_length(crash_async_macho_string_t* string, std::uint64_t* length);
crash_error_t crash_async_macho_string_get_pointer(crash_async_macho_string_t* string, const char** pointer);
void crash_async_macho_string_free(crash_async_macho_string_t* string);
