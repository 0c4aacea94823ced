#pragma once
// Names the Objective-C method whose implementation contains a pc by walking an image's
// metadata: the legacy module list of 32-bit images and the current class and category lists in
// their 64-bit and 32-bit forms, without the runtime. Every function here runs in any context,
// crash path included: reads go through memory objects or checked task copies, nothing is
// allocated on the heap and nothing is locked. The class cache is one region from vm_allocate.
#include <cstddef>
#include <cstdint>

#include "crash_reporter/async/async.h"
#include "crash_reporter/async/macho.h"
#include "crash_reporter/async/mobject.h"

// Sections of the Objective-C metadata the cache maps, in this order.
constexpr std::size_t kCrashObjcCacheSections = 6;  // __objc_const, __objc_const_ax, __objc_classlist,
                                                    // __objc_catlist, __objc_data, __data
// Slots of the class cache; keys and values share one region of twice this many addresses.
constexpr std::size_t kCrashObjcClassCacheSize = 1024;

// The Objective-C metadata cache. Lives for one report and belongs to the writing thread.
struct crash_async_objc_cache_t {
  bool got_current_layout;  // a walk of the current layout completed: legacy is not tried again
  crash_async_macho_t* mapped_image;
  struct {
    bool mapped;
    crash_async_mobject_t mobj;
  } sections[kCrashObjcCacheSections];
  std::uint64_t class_cache_size;  // 0 or kCrashObjcClassCacheSize
  std::uint64_t* class_cache_keys;
  std::uint64_t* class_cache_values;
};

// Reports a method: (class method?, class name, method name, implementation address). The
// names are lazily mapped strings, valid only during the call.
using crash_async_objc_found_method_cb = void (*)(bool is_class_method, crash_async_macho_string_t* class_name,
                                                  crash_async_macho_string_t* method_name, std::uint64_t imp,
                                                  void* context);

// Any context. Always 0.
crash_error_t crash_async_objc_cache_init(crash_async_objc_cache_t* cache);
// Any context: frees the mapped sections and returns the class-cache region to the kernel.
void crash_async_objc_cache_free(crash_async_objc_cache_t* cache);
// Any context: calls `callback` once with the method whose implementation address is the highest
// not above `pc` (the first met in walk order among equal addresses). 8 when no method
// qualifies or the image has no metadata, 7 without a cache, 9 for damaged metadata, or the
// error of a failed copy.
crash_error_t crash_async_objc_find_method(crash_async_macho_t* image, crash_async_objc_cache_t* cache,
                                           std::uint64_t pc, crash_async_objc_found_method_cb callback, void* context);
