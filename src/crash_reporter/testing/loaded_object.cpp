#include "crash_reporter/testing/loaded_object.h"

#include <climits>
#include <link.h>
#include <unistd.h>

namespace crash::testing {

namespace {

int findObject(struct dl_phdr_info* info, std::size_t, void* data) {
  auto* wanted = static_cast<std::pair<std::string, LoadedObject>*>(data);
  const std::string name = info->dlpi_name;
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

}  // namespace crash::testing
