/*
 * Walks the loader's list of mapped objects with dl_iterate_phdr, taking each object's header
 * address from its load segment at file offset 0. Also provides owners for test memory: a vector
 * seen through a memory object of this task, and anonymous pages mapped at low addresses.
 */
#include "crash_reporter/testing/loaded_object.h"

#include <climits>
#include <cstdlib>
#include <link.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace crash::testing {

namespace {

int findObject(struct dl_phdr_info* info, std::size_t, void* data) {
  auto* wanted = static_cast<std::pair<std::string, LoadedObject>*>(data);
  const std::string name = info->dlpi_name;
  // An empty part matches only the object listed without a name, which is taken as the program.
  // Returning 1 stops the walk at the first match.
  if (wanted->first.empty() ? !name.empty() : name.find(wanted->first) == std::string::npos) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_offset == 0) {
      wanted->second = {info->dlpi_addr + info->dlpi_phdr[i].p_vaddr, info->dlpi_addr, name};
      return 1;
    }
  }
  return 0;
}

}  // namespace

LoadedObject findLoadedObject(const std::string& part) {
  std::pair<std::string, LoadedObject> wanted{part, {}};
  dl_iterate_phdr(findObject, &wanted);
  if (part.empty()) {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    // readlink adds no terminator, so exactly n bytes are taken. If it fails, n is -1 and the path
    // stays empty. If no object matched, header and bias stay 0.
    wanted.second.path.assign(path, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  return wanted.second;
}

MappedBytes::MappedBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
  ok_ = crash_async_mobject_init(&mobj_, os::mach_task_self(), address(), bytes_.size(), true) == CRASH_E_NONE;
}

MappedBytes::~MappedBytes() {
  if (ok_) crash_async_mobject_free(&mobj_);
}

void FoundSymbol::record(std::uint64_t address, const char* name, void* context) {
  auto* found = static_cast<FoundSymbol*>(context);
  found->address = address;
  found->name = name;
}

LowPages::LowPages(std::size_t bytes) : bytes_(bytes) {
  // Below 2 GiB first: AddressSanitizer keeps its shadow above that.
  for (std::uint64_t hint = 0x40000000; words_ == nullptr && hint < (1ULL << 36); hint += 0x10000000) {
    // After 0x70000000, the next hint jumps to 0x700000000, and the steps of 256 MiB continue up
    // to 2^36.
    if (hint >= 0x7fff0000 && hint < 0x700000000) hint = 0x700000000;
    void* p = ::mmap(reinterpret_cast<void*>(hint), bytes_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != MAP_FAILED) words_ = static_cast<std::uint64_t*>(p);
  }
}

LowPages::~LowPages() {
  if (words_ != nullptr) ::munmap(words_, bytes_);
}

namespace {

int appendObject(dl_phdr_info* info, std::size_t, void* context) {
  auto* list = static_cast<crash_async_image_list_t*>(context);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && ph.p_offset == 0) {
      std::string name = info->dlpi_name;
      if (name.empty()) {
        char path[PATH_MAX];
        // If realpath fails, the name stays empty. Returning 0 lets the walk visit every object.
        if (realpath("/proc/self/exe", path) != nullptr) name = path;
      }
      crash_nasync_image_list_append(list, info->dlpi_addr + ph.p_vaddr, name.c_str());
      break;
    }
  }
  return 0;
}

}  // namespace

void appendLoadedObjects(crash_async_image_list_t* list) { dl_iterate_phdr(appendObject, list); }

}  // namespace crash::testing
