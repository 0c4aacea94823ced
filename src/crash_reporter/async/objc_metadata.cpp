// Objective-C metadata walk. Any context, crash path included: no heap, no lock. Records are
// read in place from the cache's section mappings after a range check, or copied from the task
// into stack buffers.
#include "crash_reporter/async/objc_metadata.h"

namespace os = crash::os;

namespace {

// Indexes both cache->sections and kSectionNames, so its order must match that array.
enum SectionIndex : std::size_t { kConst = 0, kConstAx, kClassList, kCatList, kObjcData, kData };

// Record layouts (64-bit / 32-bit), in pointers of the image's width unless said otherwise.
constexpr std::uint64_t kClassWords = 5;                 // isa, superclass, cache, vtable, data
// Index of the data pointer among the five class words.
constexpr std::uint64_t kClassDataWord = 4;
constexpr std::uint64_t kCategoryWords = 6;              // name, class, instance/class methods, ...
constexpr std::uint64_t kCategoryClassWord = 1;
// The category's method-list pointers sit at these word indices.
constexpr std::uint64_t kCategoryInstanceMethodsWord = 2;
constexpr std::uint64_t kCategoryClassMethodsWord = 3;
// The name and the base-method pointer are read as two consecutive words. They sit at bytes 24 and
// 32 on 64-bit, and at bytes 16 and 20 on 32-bit.
constexpr std::uint64_t kReadOnlySize64 = 72;
constexpr std::uint64_t kReadOnlySize32 = 40;
constexpr std::uint64_t kReadOnlyNameOffset64 = 24;      // after 4 words of 32 bits and the ivar layout
constexpr std::uint64_t kReadOnlyNameOffset32 = 16;      // after 3 words of 32 bits and the ivar layout
constexpr std::uint64_t kMethodListHeaderSize = 8;       // entry size and flags, count
// The low two bits of a method list's entry-size word carry flags and are masked off before use.
constexpr std::uint32_t kMethodListFlagMask = 0x3;
constexpr std::uint64_t kMethodWords = 3;                // name, types, implementation

// Both flags live in the first 32-bit word of the writable class record that resolveClass reads.
constexpr std::uint32_t kClassRealized = 1U << 31;
constexpr std::uint32_t kClassCopiedReadOnly = 1U << 27;
constexpr std::uint64_t kNonPointerIsaMask64 = 0x0000000FFFFFFFF8ULL;
constexpr std::uint64_t kDataMask64 = 0x00007FFFFFFFFFF8ULL;
constexpr std::uint64_t kLowBitsMask32 = ~std::uint64_t{0x7};
// When this low bit is set in the read-only pointer, that pointer instead addresses a word holding
// the real pointer.
constexpr std::uint64_t kExtensionBit = 0x1;

// Legacy layout of 32-bit images.
constexpr std::uint64_t kModuleSize = 16;               // version, size, name, symbol table
// The module's symbol-table pointer is read as a 32-bit value at this byte offset.
constexpr std::uint64_t kModuleSymtabOffset = 12;
// The 16-bit class count sits at header byte 8, and 32-bit class pointers follow the header.
constexpr std::uint64_t kSymtabHeaderSize = 12;
// Legacy class fields read here: name at byte 8, info at 16, method lists at 28.
constexpr std::uint64_t kLegacyClassSize = 40;
constexpr std::uint32_t kLegacyInfoOneList = 0x4000;
constexpr std::uint32_t kLegacyListEnd = 0xFFFFFFFF;
// A legacy method is read as its name at byte 0 and its implementation at byte 8.
constexpr std::uint64_t kLegacyMethodSize = 12;
// A legacy method-list array is read until its terminator; damaged memory could lack one.
constexpr std::uint32_t kLegacyMaxMethodLists = 4096;

// Indexed by SectionIndex.
const char* const kSectionNames[kCrashObjcCacheSections] = {"__objc_const", "__objc_const_ax", "__objc_classlist",
                                                            "__objc_catlist", "__objc_data", "__data"};
// The order decides preference: the first segment that holds a section wins.
const char* const kDataSegments[] = {"__DATA", "__DATA_CONST", "__DATA_DIRTY"};
// Sections looked up in every data segment, then those of "__DATA" alone.
constexpr SectionIndex kAnyDataSegmentSections[] = {kConst, kClassList, kCatList};
// Only kObjcData is required among these three; the other two stay unmapped when absent.
constexpr SectionIndex kDataSegmentSections[] = {kObjcData, kConstAx, kData};

// Internal per-method callback: method names stay addresses until the final report asks.
using MethodFn = void (*)(bool is_class_method, crash_async_macho_string_t* class_name, std::uint64_t name_address,
                          std::uint64_t imp, void* context);

// Bundles the per-call state passed by const reference through the whole walk. The method callback
// receives every method, together with context.
struct Walk {
  crash_async_macho_t* image;
  crash_async_objc_cache_t* cache;
  const crash_async_byteorder_t* order;
  std::uint64_t width;  // 8 or 4
  MethodFn method;
  void* context;
};

// Reads the index-th word of the image's width from a possibly unaligned buffer and swaps it per
// the image's byte order. 32-bit words are zero-extended. For example, with width 4 and index 2 it
// reads bytes 8 to 11.
std::uint64_t loadWord(const Walk& w, const void* p, std::uint64_t index) {
  const auto* bytes = static_cast<const std::uint8_t*>(p) + index * w.width;
  if (w.width == 8) {
    std::uint64_t v;
    __builtin_memcpy(&v, bytes, 8);
    return w.order->swap64(v);
  }
  std::uint32_t v;
  __builtin_memcpy(&v, bytes, 4);
  return w.order->swap32(v);
}

// Unlike loadWord, this takes a byte offset rather than a word index.
std::uint32_t load32(const Walk& w, const void* p, std::uint64_t offset) {
  std::uint32_t v;
  __builtin_memcpy(&v, static_cast<const std::uint8_t*>(p) + offset, 4);
  return w.order->swap32(v);
}

// The local pointer of `length` bytes at `address` inside a mapped section, else null.
const void* inSection(const Walk& w, SectionIndex index, std::uint64_t address, std::uint64_t length) {
  const auto& section = w.cache->sections[index];
  // An unmapped section yields null, so callers fall back to task copies or fail.
  if (!section.mapped) return nullptr;
  return crash_async_mobject_remap_address(&section.mobj, address, 0, length);
}

std::uint64_t maskIsa(const Walk& w, std::uint64_t isa) {
  // An isa with the low bit clear is already a plain pointer. Otherwise the extra bits are masked
  // away according to the width.
  if ((isa & 1) == 0) return isa;
  return w.width == 8 ? (isa & kNonPointerIsaMask64) : (isa & kLowBitsMask32);
}

std::uint64_t maskData(const Walk& w, std::uint64_t data) {
  // The data pointer is always masked. On 32-bit the result is also cut to 32 bits.
  return w.width == 8 ? (data & kDataMask64) : (data & kLowBitsMask32 & 0xFFFFFFFFULL);
}

// --- Section mapping ---------------------------------------------------------------------------

void unmapSections(crash_async_objc_cache_t* cache) {
  // Clearing mapped_image as well forces the next mapSections call to map afresh.
  for (auto& section : cache->sections) {
    if (section.mapped) crash_async_mobject_free(&section.mobj);
    section.mapped = false;
  }
  cache->mapped_image = nullptr;
}

// The section from the first data segment that has it; 8 when none does.
crash_error_t mapFromDataSegments(crash_async_macho_t* image, const char* section, crash_async_mobject_t* mobj) {
  // Only CRASH_E_NOTFOUND moves on to the next segment. Success or any other error stops the
  // search at once.
  for (const char* segment : kDataSegments) {
    const crash_error_t err = crash_async_macho_map_section(image, segment, section, mobj);
    if (err != CRASH_E_NOTFOUND) return err;
  }
  return CRASH_E_NOTFOUND;
}

crash_error_t mapSections(crash_async_macho_t* image, crash_async_objc_cache_t* cache) {
  // Mappings are kept per image. The second walk of crash_async_objc_find_method reuses them here.
  if (cache->mapped_image == image) return CRASH_E_NONE;
  unmapSections(cache);
  for (SectionIndex index : kAnyDataSegmentSections) {
    const crash_error_t err = mapFromDataSegments(image, kSectionNames[index], &cache->sections[index].mobj);
    // An image with classes but no categories has no category list: that only means no categories.
    if (index == kCatList && err == CRASH_E_NOTFOUND) continue;
    // Any other failure unmaps everything, so the cache never has mapped_image set over a partial
    // set of sections.
    if (err != CRASH_E_NONE) {
      unmapSections(cache);
      return err;
    }
    cache->sections[index].mapped = true;
  }
  // These three are looked up in "__DATA" only. Missing kConstAx or kData simply stays unmapped.
  for (SectionIndex index : kDataSegmentSections) {
    const crash_error_t err = crash_async_macho_map_section(image, "__DATA", kSectionNames[index],
                                                            &cache->sections[index].mobj);
    if (err == CRASH_E_NONE) {
      cache->sections[index].mapped = true;
    } else if (index == kObjcData) {
      unmapSections(cache);
      return err;
    }
  }
  cache->mapped_image = image;
  return CRASH_E_NONE;
}

// --- Class cache -------------------------------------------------------------------------------

std::uint64_t slotOf(std::uint64_t key) { return (key >> 2) % kCrashObjcClassCacheSize; }

// The cache is direct-mapped with one key per slot, and a value of 0 reads as empty. With a cache
// size S, keys 0x1000 and 0x1000 + 4*S share a slot.
bool cacheLookup(const crash_async_objc_cache_t* cache, std::uint64_t key, std::uint64_t* value) {
  if (cache->class_cache_size == 0) return false;
  const std::uint64_t slot = slotOf(key);
  if (cache->class_cache_keys[slot] != key || cache->class_cache_values[slot] == 0) return false;
  *value = cache->class_cache_values[slot];
  return true;
}

void cacheStore(crash_async_objc_cache_t* cache, std::uint64_t key, std::uint64_t value) {
  // The cache region comes from vm_allocate rather than the heap, so it works on the crash path.
  // Keys occupy the first half and values the second.
  if (cache->class_cache_keys == nullptr) {
    // First use: one region for keys then values. A refusal leaves the cache disabled for the
    // rest of the report (the next store asks again, which costs one system call).
    os::vm_address_t region = 0;
    const os::vm_size_t size = kCrashObjcClassCacheSize * 2 * sizeof(std::uint64_t);
    if (os::vm_allocate(os::mach_task_self(), &region, size, os::VM_FLAGS_ANYWHERE) != os::KERN_SUCCESS) return;
    cache->class_cache_keys = reinterpret_cast<std::uint64_t*>(region);
    cache->class_cache_values = cache->class_cache_keys + kCrashObjcClassCacheSize;
    crash_async_memset(cache->class_cache_keys, 0, size);
    cache->class_cache_size = kCrashObjcClassCacheSize;
  }
  const std::uint64_t slot = slotOf(key);
  // There is no eviction: on a collision the newer key is simply not cached.
  if (cache->class_cache_keys[slot] != 0) return;  // the first class stored here keeps the slot
  cache->class_cache_keys[slot] = key;
  cache->class_cache_values[slot] = value;
}

// --- Current layout ----------------------------------------------------------------------------

struct ReadOnly {
  std::uint64_t name;
  std::uint64_t base_methods;
};

// With in_image, the record must lie in "__objc_const" and is read in place. Otherwise it is
// copied from the task into a stack buffer. That buffer is sized for the 64-bit record, which also
// holds the 32-bit one.
crash_error_t readReadOnly(const Walk& w, std::uint64_t address, bool in_image, ReadOnly* out) {
  const std::uint64_t size = w.width == 8 ? kReadOnlySize64 : kReadOnlySize32;
  const std::uint64_t name_offset = w.width == 8 ? kReadOnlyNameOffset64 : kReadOnlyNameOffset32;
  std::uint8_t copy[kReadOnlySize64];
  const void* ro = in_image ? inSection(w, kConst, address, size) : nullptr;
  if (ro == nullptr) {
    if (in_image) return CRASH_E_INVALID_DATA;
    if (crash_async_task_memcpy(w.image->task, address, 0, copy, size) != CRASH_E_NONE) return CRASH_E_INVALID_DATA;
    ro = copy;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(ro) + name_offset;
  out->name = loadWord(w, bytes, 0);
  out->base_methods = loadWord(w, bytes, 1);
  return CRASH_E_NONE;
}

// The read-only data of the class whose (unmasked) data pointer is `data`.
crash_error_t resolveClass(const Walk& w, std::uint64_t data, ReadOnly* out) {
  // The masked data pointer is the address of the writable class record, and it also serves as the
  // cache key.
  const std::uint64_t key = maskData(w, data);
  std::uint64_t cached = 0;
  // A hit skips reading the writable record and any extension word. The cache stores the final
  // read-only address.
  if (cacheLookup(w.cache, key, &cached)) {
    // A cached address outside "__objc_const" was copied at run time; it is read from the task.
    if (inSection(w, kConst, cached, w.width == 8 ? kReadOnlySize64 : kReadOnlySize32) != nullptr) {
      return readReadOnly(w, cached, true, out);
    }
    return readReadOnly(w, cached, false, out);
  }
  std::uint8_t writable[16];
  // On 64-bit the read covers 16 bytes: 32-bit flags, 32-bit version, then the read-only pointer
  // at byte 8.
  const std::uint64_t writable_size = 8 + w.width;  // flags, version, read-only pointer
  if (crash_async_task_memcpy(w.image->task, key, 0, writable, writable_size) != CRASH_E_NONE) {
    return CRASH_E_INVALID_DATA;
  }
  const std::uint32_t flags = load32(w, writable, 0);
  // An unrealized class returns CRASH_E_NOTFOUND, which callers treat as "skip this class".
  if ((flags & kClassRealized) == 0) return CRASH_E_NOTFOUND;
  std::uint64_t ro = loadWord(w, writable + 8, 0);
  if ((ro & kExtensionBit) != 0) {
    if (crash_async_task_read_word(w.image->task, w.order, ro & ~kExtensionBit, w.width, &ro) != CRASH_E_NONE) {
      return CRASH_E_INVALID_DATA;
    }
  }
  // The record is read in place only when it was not copied at run time, lies inside the image,
  // and "__objc_const" is mapped. In every other case it is read from the task.
  const bool in_image = (flags & kClassCopiedReadOnly) == 0 && crash_async_macho_contains_address(w.image, ro) &&
                        w.cache->sections[kConst].mapped;
  if (const crash_error_t err = readReadOnly(w, ro, in_image, out); err != CRASH_E_NONE) return err;
  // Only a successful read is cached.
  cacheStore(w.cache, key, ro);
  return CRASH_E_NONE;
}

// The list header may lie in "__objc_const" or "__objc_const_ax". Its entries must lie in that
// same section. For example, on 64-bit an entry size of 24 with count 3 checks 72 bytes at list +
// 8. Each entry yields its name word and its implementation word; the types word is skipped.
crash_error_t walkMethodList(const Walk& w, std::uint64_t list, crash_async_macho_string_t* class_name,
                             bool is_class_method) {
  SectionIndex index = kConst;
  const void* header = inSection(w, kConst, list, kMethodListHeaderSize);
  if (header == nullptr) {
    index = kConstAx;
    header = inSection(w, kConstAx, list, kMethodListHeaderSize);
  }
  if (header == nullptr) return CRASH_E_INVALID_DATA;
  const std::uint64_t entry_size = load32(w, header, 0) & ~kMethodListFlagMask;
  const std::uint64_t count = load32(w, header, 4);
  if (count == 0) return CRASH_E_NONE;
  // An entry must hold the three pointers read from it, or reads would leave the checked range.
  if (entry_size < kMethodWords * w.width) return CRASH_E_INVALID_DATA;
  std::uint64_t total;
  // A damaged count times entry size could overflow the checked length.
  if (__builtin_mul_overflow(entry_size, count, &total)) return CRASH_E_INVALID_DATA;
  const auto* entries = static_cast<const std::uint8_t*>(inSection(w, index, list + kMethodListHeaderSize, total));
  if (entries == nullptr || list + kMethodListHeaderSize < list) return CRASH_E_INVALID_DATA;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = entries + i * entry_size;
    w.method(is_class_method, class_name, loadWord(w, entry, 0), loadWord(w, entry, 2), w.context);
  }
  return CRASH_E_NONE;
}

crash_error_t walkClassMethods(const Walk& w, std::uint64_t data, bool is_class_method) {
  ReadOnly ro;
  if (const crash_error_t err = resolveClass(w, data, &ro); err != CRASH_E_NONE) return err;
  // A class without base methods returns before any name string is built.
  if (ro.base_methods == 0) return CRASH_E_NONE;
  crash_async_macho_string_t name;
  crash_async_macho_string_init(&name, w.image, ro.name);
  const crash_error_t err = walkMethodList(w, ro.base_methods, &name, is_class_method);
  crash_async_macho_string_free(&name);
  return err;
}

// The class record at `address` in "__objc_data", else in "__data".
const void* classRecord(const Walk& w, std::uint64_t address) {
  // Class records are looked up in "__objc_data" first, then in "__data".
  const std::uint64_t size = kClassWords * w.width;
  const void* record = inSection(w, kObjcData, address, size);
  return record != nullptr ? record : inSection(w, kData, address, size);
}

// The class list is an array of image-width class pointers, remapped as a whole. For each realized
// class the walk visits its instance methods, then its metaclass's class methods. A record outside
// the mapped sections aborts the whole walk.
crash_error_t walkClasses(const Walk& w) {
  const crash_async_mobject_t& list = w.cache->sections[kClassList].mobj;
  const auto* pointers = static_cast<const std::uint8_t*>(
      crash_async_mobject_remap_address(&list, list.task_address, 0, list.length));
  if (pointers == nullptr) return CRASH_E_INVALID_DATA;
  // A trailing partial word in the section is ignored.
  const std::uint64_t count = list.length / w.width;
  for (std::uint64_t i = 0; i < count; ++i) {
    const void* cls = classRecord(w, loadWord(w, pointers, i));
    if (cls == nullptr) return CRASH_E_INVALID_DATA;
    crash_error_t err = walkClassMethods(w, loadWord(w, cls, kClassDataWord), false);
    if (err == CRASH_E_NOTFOUND) continue;  // not realized: neither it nor its metaclass
    if (err != CRASH_E_NONE) return err;
    // The metaclass is reached through the class's masked isa.
    const void* meta = classRecord(w, maskIsa(w, loadWord(w, cls, 0)));
    if (meta == nullptr) return CRASH_E_INVALID_DATA;
    err = walkClassMethods(w, loadWord(w, meta, kClassDataWord), true);
    if (err != CRASH_E_NONE) return err;
  }
  return CRASH_E_NONE;
}

crash_error_t walkCategory(const Walk& w, std::uint64_t address) {
  // The category record must lie in "__objc_const". Its class record may instead be copied from
  // the task into a stack buffer sized for 64-bit.
  const void* category = inSection(w, kConst, address, kCategoryWords * w.width);
  if (category == nullptr) return CRASH_E_INVALID_DATA;
  const std::uint64_t cls_address = loadWord(w, category, kCategoryClassWord);
  std::uint8_t copy[kClassWords * 8];
  const void* cls = inSection(w, kObjcData, cls_address, kClassWords * w.width);
  if (cls == nullptr) {
    if (crash_async_task_memcpy(w.image->task, cls_address, 0, copy, kClassWords * w.width) != CRASH_E_NONE) {
      return CRASH_E_INVALID_DATA;
    }
    cls = copy;
  }
  ReadOnly ro;
  // An unrealized class surfaces as CRASH_E_NOTFOUND, which walkCategories skips.
  if (const crash_error_t err = resolveClass(w, loadWord(w, cls, kClassDataWord), &ro); err != CRASH_E_NONE) {
    return err;
  }
  crash_async_macho_string_t name;
  crash_async_macho_string_init(&name, w.image, ro.name);
  crash_error_t err = CRASH_E_NONE;
  const std::uint64_t instance_methods = loadWord(w, category, kCategoryInstanceMethodsWord);
  const std::uint64_t class_methods = loadWord(w, category, kCategoryClassMethodsWord);
  if (instance_methods != 0) err = walkMethodList(w, instance_methods, &name, false);
  // Class methods are walked only when the instance methods succeeded.
  if (err == CRASH_E_NONE && class_methods != 0) err = walkMethodList(w, class_methods, &name, true);
  crash_async_macho_string_free(&name);
  return err;
}

crash_error_t walkCategories(const Walk& w) {
  // Without a category list, the image has no categories to walk.
  if (!w.cache->sections[kCatList].mapped) return CRASH_E_NONE;
  const crash_async_mobject_t& list = w.cache->sections[kCatList].mobj;
  const auto* pointers = static_cast<const std::uint8_t*>(
      crash_async_mobject_remap_address(&list, list.task_address, 0, list.length));
  if (pointers == nullptr) return CRASH_E_INVALID_DATA;
  const std::uint64_t count = list.length / w.width;
  for (std::uint64_t i = 0; i < count; ++i) {
    const crash_error_t err = walkCategory(w, loadWord(w, pointers, i));
    // A category whose class is unrealized is skipped; any other error ends the walk.
    if (err != CRASH_E_NONE && err != CRASH_E_NOTFOUND) return err;
  }
  return CRASH_E_NONE;
}

// --- Legacy layout -----------------------------------------------------------------------------

crash_error_t walkLegacyList(const Walk& w, std::uint64_t list, crash_async_macho_string_t* class_name,
                             bool is_class_method) {
  // Every legacy list is read by copying from the task: an 8-byte header with the count at byte 4,
  // then 12-byte methods.
  std::uint8_t header[8];
  if (const crash_error_t err = crash_async_task_memcpy(w.image->task, list, 0, header, sizeof(header));
      err != CRASH_E_NONE) {
    return err;
  }
  const std::uint32_t count = load32(w, header, 4);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint8_t method[kLegacyMethodSize];
    // The i-th method starts after the header. For example, i = 2 gives 8 + 24 = 32.
    const std::int64_t offset = static_cast<std::int64_t>(sizeof(header) + i * kLegacyMethodSize);
    if (const crash_error_t err = crash_async_task_memcpy(w.image->task, list, offset, method, sizeof(method));
        err != CRASH_E_NONE) {
      return err;
    }
    w.method(is_class_method, class_name, load32(w, method, 0), load32(w, method, 8), w.context);
  }
  return CRASH_E_NONE;
}

crash_error_t walkLegacyClass(const Walk& w, const std::uint8_t* cls, bool is_class_method) {
  const std::uint32_t info = load32(w, cls, 16);
  const std::uint32_t lists = load32(w, cls, 28);
  if (lists == 0) return CRASH_E_NONE;
  crash_async_macho_string_t name;
  crash_async_macho_string_init(&name, w.image, load32(w, cls, 8));
  crash_error_t err = CRASH_E_NONE;
  // With the one-list flag, lists is itself a method list. Otherwise it is an array of 32-bit list
  // pointers, read until 0, the terminator, or the cap.
  if ((info & kLegacyInfoOneList) != 0) {
    err = walkLegacyList(w, lists, &name, is_class_method);
  } else {
    for (std::uint32_t i = 0; i < kLegacyMaxMethodLists; ++i) {
      std::uint32_t list = 0;
      err = crash_async_task_read_uint32(w.image->task, w.order, lists, static_cast<std::int64_t>(i) * 4, &list);
      // A failed read ends the loop with its error. A 0 or the terminator ends it with the
      // previous result.
      if (err != CRASH_E_NONE || list == 0 || list == kLegacyListEnd) break;
      err = walkLegacyList(w, list, &name, is_class_method);
      if (err != CRASH_E_NONE) break;
    }
  }
  crash_async_macho_string_free(&name);
  return err;
}

crash_error_t walkLegacyModules(const Walk& w, const crash_async_mobject_t* modules) {
  // A trailing partial module in the section is ignored.
  const std::uint64_t count = modules->length / kModuleSize;
  for (std::uint64_t m = 0; m < count; ++m) {
    const void* module = crash_async_mobject_remap_address(modules, modules->task_address,
                                                           static_cast<std::int64_t>(m * kModuleSize), kModuleSize);
    if (module == nullptr) return CRASH_E_INVALID_DATA;
    const std::uint32_t symtab = load32(w, module, kModuleSymtabOffset);
    // A module without a symbol table contributes no classes.
    if (symtab == 0) continue;
    std::uint8_t header[kSymtabHeaderSize];
    if (const crash_error_t err = crash_async_task_memcpy(w.image->task, symtab, 0, header, sizeof(header));
        err != CRASH_E_NONE) {
      return err;
    }
    std::uint16_t class_count;
    // The count is copied out because the header buffer gives no alignment for a 16-bit load.
    __builtin_memcpy(&class_count, header + 8, 2);
    class_count = w.order->swap16(class_count);
    for (std::uint32_t c = 0; c < class_count; ++c) {
      std::uint32_t cls_address = 0;
      crash_error_t err = crash_async_task_read_uint32(w.image->task, w.order, symtab,
                                                       static_cast<std::int64_t>(kSymtabHeaderSize + c * 4), &cls_address);
      if (err != CRASH_E_NONE) return err;
      std::uint8_t cls[kLegacyClassSize];
      if ((err = crash_async_task_memcpy(w.image->task, cls_address, 0, cls, sizeof(cls))) != CRASH_E_NONE) return err;
      if ((err = walkLegacyClass(w, cls, false)) != CRASH_E_NONE) return err;
      std::uint32_t isa = load32(w, cls, 0);
      // An isa with the low bit set has its low three bits cleared before it is used as the
      // metaclass address.
      if ((isa & 1) != 0) isa &= ~std::uint32_t{0x7};
      std::uint8_t meta[kLegacyClassSize];
      if ((err = crash_async_task_memcpy(w.image->task, isa, 0, meta, sizeof(meta))) != CRASH_E_NONE) return err;
      if ((err = walkLegacyClass(w, meta, true)) != CRASH_E_NONE) return err;
    }
  }
  return CRASH_E_NONE;
}

// 8 when the image has no legacy metadata: the current layout is tried then.
crash_error_t walkLegacy(const Walk& w) {
  crash_async_mobject_t modules;
  // A missing section returns CRASH_E_NOTFOUND, which walkImage takes as "use the current layout".
  const crash_error_t mapped = crash_async_macho_map_section(w.image, "__OBJC", "__module_info", &modules);
  if (mapped != CRASH_E_NONE) return mapped;
  crash_error_t err;
  if (modules.length < kModuleSize) {
    err = CRASH_E_NONE;  // the section exists but lists no module: no methods
  } else {
    err = walkLegacyModules(w, &modules);
  }
  // The module mapping is released on every path once it was made.
  crash_async_mobject_free(&modules);
  return err;
}

// Until one current-layout walk has succeeded with this cache, the legacy section is probed first,
// and any legacy result other than not-found is final. The current-layout walk then maps the
// sections and visits classes, then categories, calling method for each method found.
crash_error_t walkImage(crash_async_macho_t* image, crash_async_objc_cache_t* cache, MethodFn method, void* context) {
  if (cache == nullptr) return CRASH_E_ACCESS;
  const Walk w{image, cache, crash_async_macho_byteorder(image), image->m64 ? 8ULL : 4ULL, method, context};
  if (!cache->got_current_layout) {
    const crash_error_t err = walkLegacy(w);
    if (err != CRASH_E_NOTFOUND) return err;
  }
  if (const crash_error_t err = mapSections(image, cache); err != CRASH_E_NONE) return err;
  if (const crash_error_t err = walkClasses(w); err != CRASH_E_NONE) return err;
  if (const crash_error_t err = walkCategories(w); err != CRASH_E_NONE) return err;
  // After this, later walks with the same cache skip the legacy probe.
  cache->got_current_layout = true;
  return CRASH_E_NONE;
}

// --- Finding a method --------------------------------------------------------------------------

struct Best {
  std::uint64_t pc;
  bool found;
  std::uint64_t imp;
};

// Keeps the largest implementation address that does not exceed pc. For example, with pc 0x1050
// and implementations 0x1000, 0x1040 and 0x1060, it keeps 0x1040.
void keepBest(bool, crash_async_macho_string_t*, std::uint64_t, std::uint64_t imp, void* context) {
  auto* best = static_cast<Best*>(context);
  if (imp > best->pc) return;
  if (!best->found || imp >= best->imp) {
    best->imp = imp;
    best->found = true;
  }
}

struct Report {
  crash_async_macho_t* image;
  std::uint64_t imp;
  bool reported;
  crash_async_objc_found_method_cb callback;
  void* context;
};

// Only the first method whose implementation equals the best one is reported; the walk order
// decides which one that is. The method-name string is built only for that one.
void reportFirst(bool is_class_method, crash_async_macho_string_t* class_name, std::uint64_t name_address,
                 std::uint64_t imp, void* context) {
  auto* report = static_cast<Report*>(context);
  if (report->reported || imp != report->imp) return;
  report->reported = true;
  crash_async_macho_string_t method_name;
  crash_async_macho_string_init(&method_name, report->image, name_address);
  report->callback(is_class_method, class_name, &method_name, imp, report->context);
  crash_async_macho_string_free(&method_name);
}

}  // namespace

crash_error_t crash_async_objc_cache_init(crash_async_objc_cache_t* cache) {
  // Zeroing leaves every section unmapped, sets no mapped_image, and leaves the class cache
  // unallocated.
  crash_async_memset(cache, 0, sizeof(*cache));
  return CRASH_E_NONE;
}

void crash_async_objc_cache_free(crash_async_objc_cache_t* cache) {
  unmapSections(cache);
  if (cache->class_cache_keys != nullptr) {
    // Frees the same size that cacheStore allocated.
    os::vm_deallocate(os::mach_task_self(), reinterpret_cast<os::vm_address_t>(cache->class_cache_keys),
                      kCrashObjcClassCacheSize * 2 * sizeof(std::uint64_t));
  }
  cache->class_cache_size = 0;
  cache->class_cache_keys = nullptr;
  cache->class_cache_values = nullptr;
}

// Makes two walks over the image. The first finds the closest implementation at or below pc, and
// the second reports the method that has it. The second walk reuses the first walk's section
// mappings, which stay in the cache until crash_async_objc_cache_free.
crash_error_t crash_async_objc_find_method(crash_async_macho_t* image, crash_async_objc_cache_t* cache,
                                           std::uint64_t pc, crash_async_objc_found_method_cb callback, void* context) {
  Best best{pc, false, 0};
  if (const crash_error_t err = walkImage(image, cache, keepBest, &best); err != CRASH_E_NONE) return err;
  if (!best.found) return CRASH_E_NOTFOUND;
  Report report{image, best.imp, false, callback, context};
  return walkImage(image, cache, reportFirst, &report);
}
