#pragma once
// The loaded-image list: one parsed image (Mach-O or ELF) for every image the loader has
// loaded. crash_nasync_* functions are the set-up side: loader callbacks on any thread, which
// allocate and serialise on the list's writer lock. crash_async_* functions run in any context,
// crash path included: they announce themselves through the reader count and never lock or
// allocate, and writers never free a node while a reader is announced.
#include <cstddef>
#include <cstdint>

#include "crash_reporter/async/async.h"
#include "crash_reporter/async/async_list.h"
#include "crash_reporter/async/elf_image.h"
#include "crash_reporter/async/macho.h"

enum crash_async_image_format_t : std::uint32_t {
  CRASH_ASYNC_IMAGE_MACHO = 1,
  CRASH_ASYNC_IMAGE_ELF = 2,
};

// An image entry: the format's record, then the back-reference to the node that holds it.
struct crash_async_image_t {
  crash_async_image_format_t format;
  union {
    crash_async_macho_t macho;
    crash_async_elf_image_t elf;
  };
  // Rewritten with the same value by every reader that is handed the image; lets iteration go on
  // from an image.
  std::atomic<void*> node;
};

struct crash_async_image_list_t;

// Set-up side. An ELF image whose name is an absolute path has its section headers read from
// that file; any other (the vdso) from memory.
crash_async_image_list_t* crash_nasync_image_list_init(crash::os::task_t task);
void crash_nasync_image_list_append(crash_async_image_list_t* list, std::uint64_t header_address, const char* name);
void crash_nasync_image_list_remove(crash_async_image_list_t* list, std::uint64_t header_address);
void crash_nasync_image_list_free(crash_async_image_list_t* list);
// For tests: nodes waiting on the free list.
std::size_t crash_nasync_image_list_free_nodes_for_testing(crash_async_image_list_t* list);

// Any context.
void crash_async_image_list_set_reading(crash_async_image_list_t* list, bool enable);
crash_async_image_t* crash_async_image_containing_address(crash_async_image_list_t* list, std::uint64_t address);
crash_async_image_t* crash_async_image_list_next(crash_async_image_list_t* list, crash_async_image_t* current);

// Format-neutral questions about an image. Any context.
bool crash_async_image_contains_address(const crash_async_image_t* image, std::uint64_t address);
std::uint64_t crash_async_image_header_address(const crash_async_image_t* image);
std::uint64_t crash_async_image_text_size(const crash_async_image_t* image);
const char* crash_async_image_name(const crash_async_image_t* image);
// False when the image has no UUID (or build id of 16 bytes or more).
bool crash_async_image_uuid(const crash_async_image_t* image, std::uint8_t uuid[16]);
std::int32_t crash_async_image_cpu_type(const crash_async_image_t* image);
std::int32_t crash_async_image_cpu_subtype(const crash_async_image_t* image);
bool crash_async_image_is_64(const crash_async_image_t* image);
const crash_async_byteorder_t* crash_async_image_byteorder(const crash_async_image_t* image);
crash_error_t crash_async_image_map_section(crash_async_image_t* image, const char* segment_name,
                                            const char* section_name, crash_async_mobject_t* mobject);
crash_error_t crash_async_image_find_symbol_by_pc(crash_async_image_t* image, std::uint64_t pc,
                                                  crash_async_found_symbol_cb callback, void* context);
