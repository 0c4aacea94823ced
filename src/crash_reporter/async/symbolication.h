#pragma once
// Crash-time symbolication: the name of the function containing a pc, from the image's symbol
// table, its Objective-C metadata, or both, as the strategy bits say. Any context, crash path
// included: the result lives on the stack, nothing is allocated or locked.
#include <cstddef>
#include <cstdint>

#include "crash_reporter/async/image_list.h"
#include "crash_reporter/async/macho.h"
#include "crash_reporter/async/mobject.h"
#include "crash_reporter/async/objc_metadata.h"

// Strategy bits.
constexpr std::uint32_t CRASH_ASYNC_SYMBOL_STRATEGY_NONE = 0;
constexpr std::uint32_t CRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE = 1;
constexpr std::uint32_t CRASH_ASYNC_SYMBOL_STRATEGY_OBJC = 2;

// The Objective-C metadata cache is the symbol cache of one report. Belongs to the writing thread.
using crash_async_symbol_cache_t = crash_async_objc_cache_t;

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
