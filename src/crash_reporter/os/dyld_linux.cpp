// The loader stand-in on Linux, over dl_iterate_phdr. Set-up side only: every function here
// may allocate and lock.
//
// Images loaded at registration are the objects dl_iterate_phdr reports. Later changes are
// seen through dlopen and dlclose: this file defines both, and as a malloc interposer does, the
// program's own definitions take precedence over the C library's. Each forwards to the real
// call, then re-scans when the loader's add or remove counter moved and announces the
// difference.
#include "crash_reporter/os/dyld.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace crash::os {

namespace {

struct LoadedImage {
  const void* header;
  std::intptr_t slide;
};

struct FixtureImage {
  std::string path;
  std::uint64_t size;
  std::intptr_t slide;
};

struct Loader {
  std::mutex lock;                     // callbacks, known images, fixtures
  std::recursive_mutex scan;           // one re-scan at a time (a callback may dlopen)
  std::vector<dyld_image_callback> add;
  std::vector<dyld_image_callback> remove;
  std::map<const void*, std::intptr_t> known;  // header -> slide, as last announced
  bool scanned = false;
  unsigned long long adds = 0;
  unsigned long long subs = 0;
  std::map<const void*, FixtureImage> fixtures;
  std::map<std::string, int> names;  // every name handed out, kept for the process
};

Loader& loader() {
  static Loader* instance = new Loader();  // never destroyed: dlclose may run during exit
  return *instance;
}

// The header of an object: its load bias plus the vaddr of the segment at file offset 0.
int collect(struct dl_phdr_info* info, std::size_t, void* data) {
  auto* out = static_cast<std::vector<LoadedImage>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && ph.p_offset == 0) {
      out->push_back({reinterpret_cast<const void*>(info->dlpi_addr + ph.p_vaddr),
                      static_cast<std::intptr_t>(info->dlpi_addr)});
      break;
    }
  }
  return 0;
}

struct Counters {
  unsigned long long adds = 0;
  unsigned long long subs = 0;
};

int readCounters(struct dl_phdr_info* info, std::size_t size, void* data) {
  auto* c = static_cast<Counters*>(data);
  if (size >= offsetof(struct dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
    c->adds = info->dlpi_adds;
    c->subs = info->dlpi_subs;
  }
  return 1;  // the counters are the same in every record
}

void rescan(bool force) {
  Loader& l = loader();
  std::lock_guard<std::recursive_mutex> scanning(l.scan);
  Counters now;
  dl_iterate_phdr(readCounters, &now);
  std::vector<LoadedImage> added;
  std::vector<LoadedImage> removed;
  std::vector<dyld_image_callback> add_callbacks;
  std::vector<dyld_image_callback> remove_callbacks;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    if (!force && l.scanned && now.adds == l.adds && now.subs == l.subs) return;
    std::vector<LoadedImage> current;
    dl_iterate_phdr(collect, &current);
    std::map<const void*, std::intptr_t> next;
    for (const LoadedImage& image : current) {
      next[image.header] = image.slide;
      if (l.known.count(image.header) == 0) added.push_back(image);
    }
    for (const auto& [header, slide] : l.known) {
      if (next.count(header) == 0) removed.push_back({header, slide});
    }
    l.known = std::move(next);
    l.scanned = true;
    l.adds = now.adds;
    l.subs = now.subs;
    add_callbacks = l.add;
    remove_callbacks = l.remove;
  }
  for (const LoadedImage& image : removed) {
    for (dyld_image_callback cb : remove_callbacks) cb(image.header, image.slide);
  }
  for (const LoadedImage& image : added) {
    for (dyld_image_callback cb : add_callbacks) cb(image.header, image.slide);
  }
}

template <typename F>
F realFunction(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

const std::string& mainProgramPath() {
  static const std::string path = [] {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  }();
  return path;
}

struct NamedImage {
  const void* header;
  std::intptr_t slide;
  std::string name;
};

int collectNamed(struct dl_phdr_info* info, std::size_t, void* data) {
  auto* out = static_cast<std::vector<NamedImage>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && ph.p_offset == 0) {
      out->push_back({reinterpret_cast<const void*>(info->dlpi_addr + ph.p_vaddr),
                      static_cast<std::intptr_t>(info->dlpi_addr), info->dlpi_name ? info->dlpi_name : ""});
      break;
    }
  }
  return 0;
}


// The images of the index calls, listed afresh at each call.
std::vector<NamedImage> indexedImages() {
  std::vector<NamedImage> images;
  dl_iterate_phdr(collectNamed, &images);
  if (!images.empty() && images.front().name.empty()) images.front().name = mainProgramPath();
  Loader& l = loader();
  std::lock_guard<std::mutex> guard(l.lock);
  for (const auto& [header, fixture] : l.fixtures) images.push_back({header, fixture.slide, fixture.path});
  return images;
}

}  // namespace

std::uint32_t _dyld_image_count() { return static_cast<std::uint32_t>(indexedImages().size()); }

const void* _dyld_get_image_header(std::uint32_t index) {
  const auto images = indexedImages();
  return index < images.size() ? images[index].header : nullptr;
}

const char* _dyld_get_image_name(std::uint32_t index) {
  const auto images = indexedImages();
  if (index >= images.size()) return nullptr;
  Loader& l = loader();
  std::lock_guard<std::mutex> guard(l.lock);
  return l.names.try_emplace(images[index].name, 0).first->first.c_str();
}

std::intptr_t _dyld_get_image_vmaddr_slide(std::uint32_t index) {
  const auto images = indexedImages();
  return index < images.size() ? images[index].slide : 0;
}

void _dyld_register_func_for_add_image(dyld_image_callback callback) {
  Loader& l = loader();
  rescan(false);
  std::vector<LoadedImage> now;
  std::vector<std::pair<const void*, std::intptr_t>> fixtures;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    l.add.push_back(callback);
    for (const auto& [header, slide] : l.known) now.push_back({header, slide});
    for (const auto& [header, fixture] : l.fixtures) fixtures.emplace_back(header, fixture.slide);
  }
  for (const LoadedImage& image : now) callback(image.header, image.slide);
  for (const auto& [header, slide] : fixtures) callback(header, slide);
}

void _dyld_register_func_for_remove_image(dyld_image_callback callback) {
  Loader& l = loader();
  std::lock_guard<std::mutex> guard(l.lock);
  l.remove.push_back(callback);
}

void dyld_unregister_for_testing(dyld_image_callback callback) {
  Loader& l = loader();
  std::lock_guard<std::mutex> guard(l.lock);
  l.add.erase(std::remove(l.add.begin(), l.add.end(), callback), l.add.end());
  l.remove.erase(std::remove(l.remove.begin(), l.remove.end(), callback), l.remove.end());
}

int dladdr(const void* address, Dl_info* info) {
  Loader& l = loader();
  {
    std::lock_guard<std::mutex> guard(l.lock);
    for (const auto& [header, fixture] : l.fixtures) {
      const auto start = reinterpret_cast<std::uintptr_t>(header);
      const auto a = reinterpret_cast<std::uintptr_t>(address);
      if (a >= start && a - start < fixture.size) {
        info->dli_fname = fixture.path.c_str();
        info->dli_fbase = const_cast<void*>(header);
        info->dli_sname = nullptr;
        info->dli_saddr = nullptr;
        return 1;
      }
    }
  }
  if (::dladdr(address, info) == 0) return 0;
  // The loader lists the main program first; glibc names it with an empty string.
  std::vector<LoadedImage> all;
  dl_iterate_phdr(collect, &all);
  if ((!all.empty() && info->dli_fbase == all.front().header) || info->dli_fname == nullptr ||
      info->dli_fname[0] == '\0') {
    info->dli_fname = mainProgramPath().c_str();
  }
  return 1;
}

void dyld_announce_image(const void* header, std::intptr_t slide, const char* path, std::uint64_t size) {
  Loader& l = loader();
  std::vector<dyld_image_callback> callbacks;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    l.fixtures[header] = FixtureImage{path, size, slide};
    callbacks = l.add;
  }
  for (dyld_image_callback cb : callbacks) cb(header, slide);
}

void dyld_withdraw_image(const void* header) {
  Loader& l = loader();
  std::vector<dyld_image_callback> callbacks;
  std::intptr_t slide = 0;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    auto it = l.fixtures.find(header);
    if (it == l.fixtures.end()) return;
    slide = it->second.slide;
    callbacks = l.remove;
  }
  for (dyld_image_callback cb : callbacks) cb(header, slide);
  std::lock_guard<std::mutex> guard(l.lock);
  l.fixtures.erase(header);
}

}  // namespace crash::os

// The program's own dlopen and dlclose (see the top of this file). Referenced from the crash
// reporter's build so they are linked into every executable that links it.
extern "C" void* dlopen(const char* file, int mode) {
  using Real = void* (*)(const char*, int);
  static const Real real = crash::os::realFunction<Real>("dlopen");
  void* handle = real(file, mode);
  if (handle != nullptr) crash::os::rescan(false);
  return handle;
}

extern "C" int dlclose(void* handle) {
  using Real = int (*)(void*);
  static const Real real = crash::os::realFunction<Real>("dlclose");
  const int result = real(handle);
  crash::os::rescan(false);
  return result;
}

extern "C" {
int crash_dyld_interposer_anchor = 0;
}
