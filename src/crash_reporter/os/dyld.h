#pragma once
// The dynamic loader's interface as the crash reporter uses it: callbacks for every image
// added and removed, and the path of the image at an address. All of it runs on the set-up side
// (ordinary threads; the callbacks run on whichever thread loads or unloads an image), never on
// the crash path.
#include <cstdint>
#include <dlfcn.h>

namespace crash::os {

// `header` is where the image's header is mapped; `slide` how far it moved from its link
// address (the load bias of an ELF object).
using dyld_image_callback = void (*)(const void* header, std::intptr_t slide);

// Registers `callback` and calls it at once for every image loaded now, then for each later
// one. Later loads and unloads are seen through the program's dlopen and dlclose.
void _dyld_register_func_for_add_image(dyld_image_callback callback);
void _dyld_register_func_for_remove_image(dyld_image_callback callback);
// The loader's dladdr, except that the main program is named by its real path and images
// announced with dyld_announce_image by the path given there.
int dladdr(const void* address, Dl_info* info);

// Images mapped by other means than the loader (test fixtures): announced to the add callbacks
// and named by `path` for dladdr, until withdrawn (which announces the removal).
void dyld_announce_image(const void* header, std::intptr_t slide, const char* path, std::uint64_t size);
void dyld_withdraw_image(const void* header);

// The images loaded now, by index: the loaded objects in the loader's order (the main program
// first), then the announced fixture images. Indices hold until the next load or unload; an
// index past the end gives null, or a slide of 0.
std::uint32_t _dyld_image_count();
const void* _dyld_get_image_header(std::uint32_t index);
// The main program by its real path, a fixture by its announced path. Valid for the process.
const char* _dyld_get_image_name(std::uint32_t index);
std::intptr_t _dyld_get_image_vmaddr_slide(std::uint32_t index);

// Takes a callback out again; the loader's interface has no such call, tests need it.
void dyld_unregister_for_testing(dyld_image_callback callback);

}  // namespace crash::os
