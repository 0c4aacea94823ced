#pragma once
// Crash-time symbolication: the name of the function containing a pc, from the image's symbol
// table, its Objective-C metadata, or both, as the strategy bits say. Any context, crash path
// included: the result lives on the stack, nothing is allocated or locked.
#include <cstddef>
#include <cstdint>

#include "crash_reporter/async/image_list.h"
#include "crash_reporter/async/macho.h"
#include "crash_reporter/async/mobject.h"

// Strategy bits.
constexpr std::uint32_t CRASH_ASYNC_SYMBOL_STRATEGY_NONE = 0;
constexpr std::uint32_t CRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE = 1;
constexpr std::uint32_t CRASH_ASYNC_SYMBOL_STRATEGY_OBJC = 2;

// Sections of the Objective-C metadata the cache maps, in this order.
constexpr std::size_t kCrashObjcCacheSections = 6;  // __objc_const, __objc_const_ax, __objc_classlist,
                                                    // __objc_catlist, __objc_data, __data
constexpr std::size_t kCrashObjcClassCacheSize = 1024;

// The Objective-C metadata cache, which is the symbol cache of one report. Belongs to the
// writing thread.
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
using crash_async_symbol_cache_t = crash_async_objc_cache_t;

// Reports a method: (class method?, class name, method name, implementation address).
using crash_async_objc_found_method_cb = void (*)(bool is_class_method, crash_async_macho_string_t* class_name,
                                                  crash_async_macho_string_t* method_name, std::uint64_t imp,
                                                  void* context);

crash_error_t crash_async_objc_cache_init(crash_async_objc_cache_t* cache);
void crash_async_objc_cache_free(crash_async_objc_cache_t* cache);
// The method with the highest implementation address not above `pc`. Not found (8) for now:
// the metadata walk is not built yet.
crash_error_t crash_async_objc_find_method(crash_async_macho_t* image, crash_async_objc_cache_t* cache,
                                           std::uint64_t pc, crash_async_objc_found_method_cb callback, void* context);

crash_error_t crash_async_symbol_cache_init(crash_async_symbol_cache_t* cache);
void crash_async_symbol_cache_free(crash_async_symbol_cache_t* cache);

constexpr std::size_t kCrashSymbolNameSize = 256;  // 255 characters and a NUL

// "+[" or "-[", the class name (at most 253 characters), a blank, the method name and "]", each
// only while there is room below position 255; always NUL-terminated within the 256 bytes.
void crash_async_objc_symbol_name(char out[kCrashSymbolNameSize], bool is_class_method, const char* class_name,
                                  std::size_t class_length, const char* method_name, std::size_t method_length);

// 8 when neither enabled lookup finds anything, 6 when nothing usable was recorded; on success
// `callback` has been called once with the chosen symbol.
crash_error_t crash_async_find_symbol(crash_async_image_t* image, std::uint32_t strategy,
                                      crash_async_symbol_cache_t* cache, std::uint64_t pc,
                                      crash_async_found_symbol_cb callback, void* context);

// The same with another Objective-C lookup (tests stand one in for the metadata walk).
using crash_async_objc_lookup_fn = crash_error_t (*)(crash_async_image_t* image, crash_async_objc_cache_t* cache,
                                                     std::uint64_t pc, crash_async_objc_found_method_cb callback,
                                                     void* context);
crash_error_t crash_async_find_symbol_with(crash_async_image_t* image, std::uint32_t strategy,
                                           crash_async_symbol_cache_t* cache, std::uint64_t pc,
                                           crash_async_objc_lookup_fn objc_lookup, crash_async_found_symbol_cb callback,
                                           void* context);
