/*
 * Finds the name of the function that contains a pc by running up to two lookups, chosen by the
 * strategy bits: the image's symbol table and an Objective-C method walk. It keeps the candidate
 * with the highest start address. Both lookups report through callbacks into one stack-held
 * Recorded, so the winner is settled as candidates arrive, and the caller's callback fires at most
 * once, at the end. The symbol cache is the Objective-C metadata cache under another name, and
 * init and free forward to it. Method names are built in a fixed 256-byte buffer with no
 * allocation.
 */
#include "crash_reporter/async/symbolication.h"

crash_error_t crash_async_symbol_cache_init(crash_async_symbol_cache_t* cache) {
  return crash_async_objc_cache_init(cache);
}

void crash_async_symbol_cache_free(crash_async_symbol_cache_t* cache) { crash_async_objc_cache_free(cache); }

void crash_async_objc_symbol_name(char out[kCrashSymbolNameSize], bool is_class_method, const char* class_name,
                                  std::size_t class_length, const char* method_name, std::size_t method_length) {
  constexpr std::size_t kLast = kCrashSymbolNameSize - 1;  // position of the NUL at the latest
  std::size_t n = 0;
  out[n++] = is_class_method ? '+' : '-';
  out[n++] = '[';
  // The class is capped at kLast - 2 = 253 characters, so with the two-character prefix it ends at
  // position 255 at the latest. For example, a 300-character class leaves n = 255, which drops the
  // blank, the method and the bracket.
  for (std::size_t i = 0; i < class_length && i < kLast - 2; ++i) out[n++] = class_name[i];
  // From here each piece is written only while n is below kLast. A class of 252 gives n = 254, so
  // the blank still fits but nothing after it does.
  if (n < kLast) out[n++] = ' ';
  for (std::size_t i = 0; i < method_length && n < kLast; ++i) out[n++] = method_name[i];
  if (n < kLast) out[n++] = ']';
  // n never exceeds kLast, so the terminator always lands inside the buffer.
  out[n] = '\0';
}

namespace {

// Holds the best candidate so far. name is filled only once found is set.
struct Recorded {
  bool found = false;
  std::uint64_t address = 0;
  char name[kCrashSymbolNameSize];
};

struct ObjcContext {
  Recorded* recorded;
  crash_async_macho_t* image;
};

// Both recorders keep the highest start: a candidate replaces the recorded one unless that one
// lies higher, so at equal starts the later lookup (Objective-C) wins.
bool takes(const Recorded* recorded, std::uint64_t address) { return !recorded->found || recorded->address <= address; }

// Takes a symbol-table candidate and copies its name, cut to 255 characters. The name must be
// NUL-terminated.
void recordSymbol(std::uint64_t address, const char* name, void* context) {
  auto* recorded = static_cast<Recorded*>(context);
  if (!takes(recorded, address)) return;
  std::size_t n = 0;
  for (; name[n] != '\0' && n < kCrashSymbolNameSize - 1; ++n) recorded->name[n] = name[n];
  recorded->name[n] = '\0';
  recorded->address = address;
  recorded->found = true;
}

void recordMethod(bool is_class_method, crash_async_macho_string_t* class_name, crash_async_macho_string_t* method_name,
                  std::uint64_t imp, void* context) {
  auto* recorded = static_cast<Recorded*>(context);
  // The start is checked before any string is read, so a lower candidate costs no reads.
  if (!takes(recorded, imp)) return;
  std::uint64_t class_length = 0, method_length = 0;
  const char* class_text = nullptr;
  const char* method_text = nullptr;
  if (crash_async_macho_string_get_length(class_name, &class_length) != CRASH_E_NONE ||
      crash_async_macho_string_get_pointer(class_name, &class_text) != CRASH_E_NONE ||
      crash_async_macho_string_get_length(method_name, &method_length) != CRASH_E_NONE ||
      crash_async_macho_string_get_pointer(method_name, &method_text) != CRASH_E_NONE) {
    // If either string can't be read, the candidate is dropped and any earlier record stays.
    return;
  }
  crash_async_objc_symbol_name(recorded->name, is_class_method, class_text, class_length, method_text, method_length);
  recorded->address = imp;
  recorded->found = true;
}

}  // namespace

// The symbol table is asked first, so when the starts are equal the Objective-C record arrives
// later and replaces it.
crash_error_t crash_async_find_symbol_with(crash_async_image_t* image, std::uint32_t strategy,
                                           crash_async_symbol_cache_t* cache, std::uint64_t pc,
                                           crash_async_objc_lookup_fn objc_lookup, crash_async_found_symbol_cb callback,
                                           void* context) {
  Recorded recorded;
  crash_error_t table = CRASH_E_NOTFOUND, objc = CRASH_E_NOTFOUND;
  if ((strategy & CRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE) != 0) {
    table = crash_async_image_find_symbol_by_pc(image, pc, recordSymbol, &recorded);
  }
  if ((strategy & CRASH_ASYNC_SYMBOL_STRATEGY_OBJC) != 0) {
    objc = objc_lookup(image, cache, pc, recordMethod, &recorded);
  }
  // A disabled lookup counts as NOTFOUND. With strategy 0 this returns NOTFOUND and never calls
  // callback.
  if (table != CRASH_E_NONE && objc != CRASH_E_NONE) return CRASH_E_NOTFOUND;
  // A lookup can succeed without recording anything, for example when recordMethod couldn't read
  // its strings.
  if (!recorded.found) return CRASH_E_INTERNAL;
  // name points into this frame's Recorded, so the callback must copy it before returning.
  callback(recorded.address, recorded.name, context);
  return CRASH_E_NONE;
}

namespace {

// Adapts the Mach-O method walk to the lookup signature used by crash_async_find_symbol_with.
crash_error_t objcLookup(crash_async_image_t* image, crash_async_objc_cache_t* cache, std::uint64_t pc,
                         crash_async_objc_found_method_cb callback, void* context) {
  // Objective-C metadata exists only in Mach-O images.
  if (image->format != CRASH_ASYNC_IMAGE_MACHO) return CRASH_E_NOTFOUND;
  return crash_async_objc_find_method(&image->macho, cache, pc, callback, context);
}

}  // namespace

// Uses the real Objective-C lookup.
crash_error_t crash_async_find_symbol(crash_async_image_t* image, std::uint32_t strategy,
                                      crash_async_symbol_cache_t* cache, std::uint64_t pc,
                                      crash_async_found_symbol_cb callback, void* context) {
  return crash_async_find_symbol_with(image, strategy, cache, pc, objcLookup, callback, context);
}
