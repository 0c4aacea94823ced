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

// Takes a callback out again; the loader's interface has no such call, tests need it.
void dyld_unregister_for_testing(dyld_image_callback callback);

}  // namespace crash::os
