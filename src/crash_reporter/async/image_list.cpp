// The loaded-image list. crash_nasync_* on the set-up side; crash_async_* in any context.
#include "crash_reporter/async/image_list.h"

#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <new>
#include <vector>

namespace os = crash::os;

// Holds its own send right on task, added at init and released at free. nodes is walked by
// crash_async_* readers. retired is touched only on the set-up side.
struct crash_async_image_list_t {
  os::task_t task;
  crash_async_list<crash_async_image_t*> nodes;
  // Removed entries: never freed while the list lives, since a reader may still hold one; kept
  // here (set-up side only) so the list can free them with itself.
  std::mutex retired_lock;
  // Entries removed from nodes. They are freed only by crash_nasync_image_list_free, after
  // everything still on the list.
  std::vector<crash_async_image_t*> retired;
};

using Node = crash_async_list<crash_async_image_t*>::node;

namespace {

// Entries are calloc'd and constructed with placement new. Teardown is therefore format-specific
// free, then an explicit destructor call, then std::free, in that order. Plain delete would not
// match how the entry was allocated.
void freeEntry(crash_async_image_t* entry) {
  // Set-up side.
  if (entry->format == CRASH_ASYNC_IMAGE_MACHO) {
    crash_nasync_macho_free(&entry->macho);
  } else {
    crash_nasync_elf_free(&entry->elf);
  }
  entry->~crash_async_image_t();
  std::free(entry);
}

}  // namespace

crash_async_image_list_t* crash_nasync_image_list_init(os::task_t task) {
  // Set-up side.
  auto* list = new (std::nothrow) crash_async_image_list_t();
  if (list == nullptr) return nullptr;
  list->task = task;
  // The list takes its own reference on the task port, so the caller may drop theirs.
  // crash_nasync_image_list_free releases it.
  os::mach_port_mod_refs(os::mach_task_self(), task, os::MACH_PORT_RIGHT_SEND, 1);
  return list;
}

void crash_nasync_image_list_append(crash_async_image_list_t* list, std::uint64_t header_address, const char* name) {
  // Set-up side: the format comes from the magic; an image that cannot be parsed is left out.
  std::uint8_t magic[4];
  // If the 4 magic bytes cannot be read, nothing is allocated and the image is skipped.
  if (crash_async_task_memcpy(list->task, header_address, 0, magic, sizeof(magic)) != CRASH_E_NONE) return;
  void* memory = std::calloc(1, sizeof(crash_async_image_t));
  if (memory == nullptr) return;
  auto* entry = new (memory) crash_async_image_t();
  crash_error_t err;
  // Anything without the ELF magic is handed to the Mach-O parser. That parser rejects unknown
  // magics, so bytes matching neither format end up left out.
  if (std::memcmp(magic, ELFMAG, SELFMAG) == 0) {
    entry->format = CRASH_ASYNC_IMAGE_ELF;
    // Only an absolute path is passed as a file to read section headers from. A relative or null
    // name makes the ELF parser work from memory alone.
    const char* file_path = name != nullptr && name[0] == '/' ? name : nullptr;
    err = crash_nasync_elf_init(&entry->elf, list->task, name, file_path, header_address);
  } else {
    entry->format = CRASH_ASYNC_IMAGE_MACHO;
    err = crash_nasync_macho_init(&entry->macho, list->task, name, header_address);
  }
  // The entry goes on the list only after its format record has parsed successfully, so readers
  // never see a half-initialised image.
  if (err != CRASH_E_NONE || !list->nodes.nasync_append(entry)) {
    // If init succeeded but the append failed, the format's resources must be released through
    // freeEntry. If init failed, only the entry's storage is released.
    if (err == CRASH_E_NONE) {
      freeEntry(entry);
    } else {
      entry->~crash_async_image_t();
      std::free(entry);
    }
  }
}

void crash_nasync_image_list_remove(crash_async_image_list_t* list, std::uint64_t header_address) {
  // Set-up side. The remover counts as a reader, so the node always goes to the free list.
  crash_async_image_t* removed = nullptr;
  list->nodes.set_reading(true);
  // Only the first entry with a matching header address is removed. An unknown address removes
  // nothing and retires nothing.
  list->nodes.nasync_remove_first([&](crash_async_image_t* entry) {
    if (crash_async_image_header_address(entry) != header_address) return false;
    removed = entry;
    return true;
  });
  list->nodes.set_reading(false);
  if (removed != nullptr) {
    // Removals can come from several loader threads, so pushes onto retired are serialised by this
    // lock.
    std::lock_guard<std::mutex> lock(list->retired_lock);
    list->retired.push_back(removed);
  }
}

void crash_nasync_image_list_free(crash_async_image_list_t* list) {
  // Set-up side, when no reader can be left.
  list->nodes.set_reading(true);
  // Entries still on the list are freed first, then the retired ones. The list itself is deleted
  // last.
  for (Node* n = list->nodes.next(nullptr); n != nullptr; n = list->nodes.next(n)) freeEntry(n->value);
  list->nodes.set_reading(false);
  for (crash_async_image_t* entry : list->retired) freeEntry(entry);
  // The task is copied out before the delete, because the port right must be released after list
  // is gone.
  const os::task_t task = list->task;
  delete list;
  os::mach_port_deallocate(os::mach_task_self(), task);
}

std::size_t crash_nasync_image_list_free_nodes_for_testing(crash_async_image_list_t* list) {
  return list->nodes.free_count_for_testing();
}

void crash_async_image_list_set_reading(crash_async_image_list_t* list, bool enable) {
  list->nodes.set_reading(enable);
}

crash_async_image_t* crash_async_image_containing_address(crash_async_image_list_t* list, std::uint64_t address) {
  // Any context, inside set_reading.
  for (Node* n = list->nodes.next(nullptr); n != nullptr; n = list->nodes.next(n)) {
    // Linear walk in list order that returns the first image containing address, or null when none
    // does.
    if (crash_async_image_contains_address(n->value, address)) {
      // Records which node holds the image, so crash_async_image_list_next can continue the walk
      // from here.
      n->value->node.store(n, std::memory_order_relaxed);
      return n->value;
    }
  }
  return nullptr;
}

crash_async_image_t* crash_async_image_list_next(crash_async_image_list_t* list, crash_async_image_t* current) {
  // Any context, inside set_reading.
  Node* n = current == nullptr ? list->nodes.next(nullptr)
                               : list->nodes.next(static_cast<Node*>(current->node.load(std::memory_order_relaxed)));
  if (n == nullptr) return nullptr;
  n->value->node.store(n, std::memory_order_relaxed);
  return n->value;
}

bool crash_async_image_contains_address(const crash_async_image_t* image, std::uint64_t address) {
  return image->format == CRASH_ASYNC_IMAGE_MACHO ? crash_async_macho_contains_address(&image->macho, address)
                                                  : crash_async_elf_contains_address(&image->elf, address);
}

std::uint64_t crash_async_image_header_address(const crash_async_image_t* image) {
  return image->format == CRASH_ASYNC_IMAGE_MACHO ? image->macho.header_addr : image->elf.header_addr;
}

std::uint64_t crash_async_image_text_size(const crash_async_image_t* image) {
  return image->format == CRASH_ASYNC_IMAGE_MACHO ? image->macho.text_size : image->elf.text_size;
}

const char* crash_async_image_name(const crash_async_image_t* image) {
  return image->format == CRASH_ASYNC_IMAGE_MACHO ? image->macho.name : image->elf.name;
}

bool crash_async_image_uuid(const crash_async_image_t* image, std::uint8_t uuid[16]) {
  if (image->format == CRASH_ASYNC_IMAGE_MACHO) return crash_async_macho_uuid(&image->macho, uuid);
  // For ELF, the answer comes from the has_uuid flag and the stored 16 bytes.
  if (!image->elf.has_uuid) return false;
  crash_async_memcpy(uuid, image->elf.uuid, sizeof(image->elf.uuid));
  return true;
}

std::int32_t crash_async_image_cpu_type(const crash_async_image_t* image) {
  return image->format == CRASH_ASYNC_IMAGE_MACHO ? crash_async_macho_cpu_type(&image->macho) : image->elf.cpu_type;
}

std::int32_t crash_async_image_cpu_subtype(const crash_async_image_t* image) {
  return image->format == CRASH_ASYNC_IMAGE_MACHO ? crash_async_macho_cpu_subtype(&image->macho)
                                                  : image->elf.cpu_subtype;
}

bool crash_async_image_is_64(const crash_async_image_t* image) {
  return image->format == CRASH_ASYNC_IMAGE_MACHO ? image->macho.m64 : image->elf.m64;
}

const crash_async_byteorder_t* crash_async_image_byteorder(const crash_async_image_t* image) {
  return image->format == CRASH_ASYNC_IMAGE_MACHO ? image->macho.byteorder : image->elf.byteorder;
}

crash_error_t crash_async_image_map_section(crash_async_image_t* image, const char* segment_name,
                                            const char* section_name, crash_async_mobject_t* mobject) {
  return image->format == CRASH_ASYNC_IMAGE_MACHO
             ? crash_async_macho_map_section(&image->macho, segment_name, section_name, mobject)
             : crash_async_elf_map_section(&image->elf, segment_name, section_name, mobject);
}

crash_error_t crash_async_image_find_symbol_by_pc(crash_async_image_t* image, std::uint64_t pc,
                                                  crash_async_found_symbol_cb callback, void* context) {
  return image->format == CRASH_ASYNC_IMAGE_MACHO
             ? crash_async_macho_find_symbol_by_pc(&image->macho, pc, callback, context)
             : crash_async_elf_find_symbol_by_pc(&image->elf, pc, callback, context);
}
