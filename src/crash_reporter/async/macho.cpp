// Mach-O image reader. crash_nasync_* run on the set-up side; everything else in any context.
#include "crash_reporter/async/macho.h"

#include <cstdlib>
#include <cstring>

namespace os = crash::os;

namespace {

// Byte sizes of Mach-O records: the load-command header, the 64- and 32-bit segment commands, the
// section records, and the nlist entries. kNameFieldSize is the fixed segment and section name
// width, and those names need not be NUL-terminated.
constexpr std::size_t kLoadCommandHeaderSize = 8;
constexpr std::size_t kSegment64Size = 72;
constexpr std::size_t kSegment32Size = 56;
constexpr std::size_t kSection64Size = 80;
constexpr std::size_t kSection32Size = 68;
constexpr std::size_t kNlist64Size = 16;
constexpr std::size_t kNlist32Size = 12;
constexpr std::size_t kNameFieldSize = 16;
// Symbol searches keep only entries whose type bits under this mask equal kDefinedInSection.
constexpr std::uint8_t kDefinedInSectionMask = 0xEE;  // N_STAB | N_PEXT... masked: section-defined, not debug
constexpr std::uint8_t kDefinedInSection = 0x0E;
// n_desc bit that makes crash_async_macho_symtab_reader_read set bit 0 of the normalized value.
constexpr std::uint16_t kThumbDefinition = 0x0008;

std::uint32_t load32(const crash_async_macho_t* image, const void* p, std::size_t offset) {
  std::uint32_t v;
  // memcpy allows reading from unaligned offsets. The value is then put into host order through
  // the image's byte order.
  __builtin_memcpy(&v, static_cast<const std::uint8_t*>(p) + offset, sizeof(v));
  return image->byteorder->swap32(v);
}

std::uint64_t load64(const crash_async_macho_t* image, const void* p, std::size_t offset) {
  std::uint64_t v;
  __builtin_memcpy(&v, static_cast<const std::uint8_t*>(p) + offset, sizeof(v));
  return image->byteorder->swap64(v);
}

// A segment command's (vmaddr, vmsize, fileoff, filesize, nsects) at their width's positions.
struct SegmentFields {
  std::uint64_t vmaddr, vmsize, fileoff, filesize;
  std::uint32_t nsects;
};

SegmentFields segmentFields(const crash_async_macho_t* image, const void* cmd) {
  if (image->m64) {
    // Field offsets follow the 64-bit segment command: vmaddr at 24, vmsize 32, fileoff 40,
    // filesize 48, nsects 64. The 32-bit layout puts 4-byte fields at 24, 28, 32 and 36, with
    // nsects at 48.
    return {load64(image, cmd, 24), load64(image, cmd, 32), load64(image, cmd, 40), load64(image, cmd, 48),
            load32(image, cmd, 64)};
  }
  return {load32(image, cmd, 24), load32(image, cmd, 28), load32(image, cmd, 32), load32(image, cmd, 36),
          load32(image, cmd, 48)};
}

std::uint32_t segmentCommandType(const crash_async_macho_t* image) {
  return image->m64 ? CRASH_LC_SEGMENT_64 : CRASH_LC_SEGMENT;
}

std::size_t segmentCommandSize(const crash_async_macho_t* image) { return image->m64 ? kSegment64Size : kSegment32Size; }

// mapped says whether load_cmds was already initialised. The name and the port reference are
// always released, since init takes both before any failing step.
void failInit(crash_async_macho_t* image, bool mapped) {
  // Set-up side: undo what init took.
  if (mapped) crash_async_mobject_free(&image->load_cmds);
  std::free(image->name);
  image->name = nullptr;
  os::mach_port_deallocate(os::mach_task_self(), image->task);
}

}  // namespace

crash_error_t crash_nasync_macho_init(crash_async_macho_t* image, os::task_t task, const char* name,
                                      std::uint64_t header_address) {
  // Set-up side.
  std::memset(image, 0, sizeof(*image));
  image->task = task;
  image->header_addr = header_address;
  image->name = strdup(name != nullptr ? name : "");
  // This fails before the task reference is taken, so nothing else needs undoing.
  if (image->name == nullptr) return CRASH_E_NOMEM;
  os::mach_port_mod_refs(os::mach_task_self(), task, os::MACH_PORT_RIGHT_SEND, 1);

  if (crash_async_task_memcpy(task, header_address, 0, &image->header, sizeof(image->header)) != CRASH_E_NONE) {
    failInit(image, false);
    return CRASH_E_INTERNAL;
  }
  // The byte order follows the magic: the MH_ magics select little-endian and the CIGAM magics
  // select big-endian. Any other magic rejects the image.
  switch (image->header.magic) {
    case CRASH_MH_MAGIC: image->m64 = false; image->byteorder = crash_async_byteorder_little_endian(); break;
    case CRASH_MH_MAGIC_64: image->m64 = true; image->byteorder = crash_async_byteorder_little_endian(); break;
    case CRASH_MH_CIGAM: image->m64 = false; image->byteorder = crash_async_byteorder_big_endian(); break;
    case CRASH_MH_CIGAM_64: image->m64 = true; image->byteorder = crash_async_byteorder_big_endian(); break;
    default: failInit(image, false); return CRASH_E_INVAL;
  }
  // The 64-bit header has 4 more bytes (a reserved field), so load commands start at offset 32
  // rather than 28.
  image->header_size = image->m64 ? 32 : 28;
  image->ncmds = image->byteorder->swap32(image->header.ncmds);
  const std::uint32_t sizeofcmds = image->byteorder->swap32(image->header.sizeofcmds);
  // Maps exactly sizeofcmds bytes right after the header. Every later command walk is bounded by
  // this mapping.
  if (const crash_error_t err = crash_async_mobject_init(&image->load_cmds, task, header_address + image->header_size,
                                                         sizeofcmds, true);
      err != CRASH_E_NONE) {
    failInit(image, false);
    return err;
  }

  bool found_text = false;
  // The walk needs header, byteorder and load_cmds already set, so it must come after the mapping
  // above.
  for (void* cmd = nullptr; (cmd = crash_async_macho_next_command_type(image, cmd, segmentCommandType(image))) != nullptr;) {
    if (!crash_async_mobject_verify_local_pointer(&image->load_cmds, reinterpret_cast<std::uintptr_t>(cmd), 0,
                                                  segmentCommandSize(image))) {
      failInit(image, true);
      return CRASH_E_INVAL;
    }
    // The segment name is the 16-byte field at offset 8 and is compared over its full width. Only
    // the first __TEXT segment is used.
    if (!found_text && crash_async_strncmp(static_cast<const char*>(cmd) + 8, "__TEXT", kNameFieldSize) == 0) {
      const SegmentFields fields = segmentFields(image, cmd);
      image->text_vmaddr = fields.vmaddr;
      image->text_size = fields.vmsize;
      // The slide is how far the image sits from its linked address. With the header at
      // 0x100004000 and __TEXT vmaddr 0x100000000, the slide is 0x4000. Every later mapping adds
      // it to an unslid address.
      image->vmaddr_slide = static_cast<std::int64_t>(header_address - fields.vmaddr);
      found_text = true;
    }
  }
  // An image without __TEXT has no text range to test addresses against, so it is rejected.
  if (!found_text) {
    failInit(image, true);
    return CRASH_E_INVAL;
  }
  return CRASH_E_NONE;
}

void crash_nasync_macho_free(crash_async_macho_t* image) {
  // Set-up side.
  crash_async_mobject_free(&image->load_cmds);
  std::free(image->name);
  image->name = nullptr;
  os::mach_port_deallocate(os::mach_task_self(), image->task);
}

const crash_async_byteorder_t* crash_async_macho_byteorder(const crash_async_macho_t* image) { return image->byteorder; }
const crash_async_macho_header_t* crash_async_macho_header(const crash_async_macho_t* image) { return &image->header; }
std::uint64_t crash_async_macho_header_size(const crash_async_macho_t* image) { return image->header_size; }

std::int32_t crash_async_macho_cpu_type(const crash_async_macho_t* image) {
  return static_cast<std::int32_t>(image->byteorder->swap32(static_cast<std::uint32_t>(image->header.cputype)));
}

std::int32_t crash_async_macho_cpu_subtype(const crash_async_macho_t* image) {
  return static_cast<std::int32_t>(image->byteorder->swap32(static_cast<std::uint32_t>(image->header.cpusubtype)));
}

bool crash_async_macho_contains_address(const crash_async_macho_t* image, std::uint64_t address) {
  // The range is [header_addr, header_addr + text_size). Subtracting instead of adding avoids
  // overflow near the top of the address space. With the header at 0x1000 and text size 0x500,
  // 0x14FF is contained and 0x1500 is not.
  return address >= image->header_addr && address - image->header_addr < image->text_size;
}

void* crash_async_macho_next_command(const crash_async_macho_t* image, void* previous) {
  // Any context. The walk ends where the mapped commands end; ncmds is not consulted.
  const crash_async_mobject_t* cmds = &image->load_cmds;
  // For the first command, sizeofcmds must hold at least one 8-byte command header. The command's
  // own cmdsize must then fit the mapping before it is returned.
  if (previous == nullptr) {
    const std::uint32_t sizeofcmds = image->byteorder->swap32(image->header.sizeofcmds);
    if (sizeofcmds < kLoadCommandHeaderSize) return nullptr;
    void* first = reinterpret_cast<void*>(cmds->address);
    if (!crash_async_mobject_verify_local_pointer(cmds, cmds->address, 0, kLoadCommandHeaderSize)) return nullptr;
    const std::uint32_t size = load32(image, first, 4);
    if (!crash_async_mobject_verify_local_pointer(cmds, cmds->address, 0, size)) return nullptr;
    return first;
  }
  const auto prev = reinterpret_cast<std::uintptr_t>(previous);
  if (!crash_async_mobject_verify_local_pointer(cmds, prev, 0, kLoadCommandHeaderSize)) return nullptr;
  const std::uint32_t prev_size = load32(image, previous, 4);
  // A cmdsize below 8 would return the same command again or step backwards, so the walk stops
  // there.
  if (prev_size < kLoadCommandHeaderSize) return nullptr;
  std::uintptr_t next;
  // An overflowing step ends the walk instead of wrapping around to a low address.
  if (__builtin_add_overflow(prev, prev_size, &next)) return nullptr;
  if (next >= cmds->address + cmds->length) return nullptr;
  if (!crash_async_mobject_verify_local_pointer(cmds, next, 0, kLoadCommandHeaderSize)) return nullptr;
  const std::uint32_t size = load32(image, reinterpret_cast<void*>(next), 4);
  // Each returned command is checked to lie wholly inside the mapping, so callers may read up to
  // cmdsize bytes from it.
  if (!crash_async_mobject_verify_local_pointer(cmds, next, 0, size)) return nullptr;
  return reinterpret_cast<void*>(next);
}

void* crash_async_macho_next_command_type(const crash_async_macho_t* image, void* previous, std::uint32_t type) {
  for (void* cmd = crash_async_macho_next_command(image, previous); cmd != nullptr;
       cmd = crash_async_macho_next_command(image, cmd)) {
    // Filters on the cmd field at offset 0, continuing from previous so that repeated calls visit
    // every command of the type.
    if (load32(image, cmd, 0) == type) return cmd;
  }
  return nullptr;
}

void* crash_async_macho_find_command(const crash_async_macho_t* image, std::uint32_t type) {
  return crash_async_macho_next_command_type(image, nullptr, type);
}

void* crash_async_macho_find_segment_cmd(const crash_async_macho_t* image, const char* segment_name) {
  const std::uint32_t type = segmentCommandType(image);
  for (void* cmd = nullptr; (cmd = crash_async_macho_next_command_type(image, cmd, type)) != nullptr;) {
    // Before the name is read, the whole segment command is checked to lie in the mapping; a check
    // failure ends the search with null.
    if (!crash_async_mobject_verify_local_pointer(&image->load_cmds, reinterpret_cast<std::uintptr_t>(cmd), 0,
                                                  segmentCommandSize(image))) {
      return nullptr;
    }
    if (crash_async_strncmp(static_cast<const char*>(cmd) + 8, segment_name, kNameFieldSize) == 0) return cmd;
  }
  return nullptr;
}

crash_error_t crash_async_macho_map_segment(crash_async_macho_t* image, const char* segment_name,
                                            crash_async_macho_mapped_segment_t* segment) {
  const void* cmd = crash_async_macho_find_segment_cmd(image, segment_name);
  if (cmd == nullptr) return CRASH_E_NOTFOUND;
  const SegmentFields fields = segmentFields(image, cmd);
  segment->fileoff = fields.fileoff;
  // The file offsets are kept so the symtab reader can turn file offsets into addresses inside
  // this mapping.
  segment->filesize = fields.filesize;
  // Maps the whole segment at its slid address, slide + vmaddr, for vmsize bytes.
  return crash_async_mobject_init(&segment->mobj, image->task,
                                  static_cast<std::uint64_t>(image->vmaddr_slide) + fields.vmaddr, fields.vmsize, false);
}

void crash_async_macho_mapped_segment_free(crash_async_macho_mapped_segment_t* segment) {
  crash_async_mobject_free(&segment->mobj);
}

crash_error_t crash_async_macho_map_section(crash_async_macho_t* image, const char* segment_name,
                                            const char* section_name, crash_async_mobject_t* mobject) {
  const void* cmd = crash_async_macho_find_segment_cmd(image, segment_name);
  if (cmd == nullptr) return CRASH_E_NOTFOUND;
  const SegmentFields fields = segmentFields(image, cmd);
  // A segment with no section records cannot contain the requested section.
  if (fields.nsects == 0) return CRASH_E_NOTFOUND;
  const std::size_t record = image->m64 ? kSection64Size : kSection32Size;
  // Section records follow the segment command directly, one fixed-size record each. Every record
  // is checked against the mapping before it is read.
  auto section = reinterpret_cast<std::uintptr_t>(cmd) + segmentCommandSize(image);
  for (std::uint32_t i = 0; i < fields.nsects; ++i, section += record) {
    if (!crash_async_mobject_verify_local_pointer(&image->load_cmds, section, 0, record)) return CRASH_E_INVAL;
    const void* s = reinterpret_cast<const void*>(section);
    if (crash_async_strncmp(static_cast<const char*>(s), section_name, kNameFieldSize) != 0) continue;
    // sectname is at offset 0 in both widths and addr at 32. size is at 40 in 64-bit records but
    // at 36 in 32-bit ones, where addr is only 4 bytes.
    const std::uint64_t addr = image->m64 ? load64(image, s, 32) : load32(image, s, 32);
    const std::uint64_t size = image->m64 ? load64(image, s, 40) : load32(image, s, 36);
    return crash_async_mobject_init(mobject, image->task, static_cast<std::uint64_t>(image->vmaddr_slide) + addr, size,
                                    true);
  }
  return CRASH_E_NOTFOUND;
}

bool crash_async_macho_uuid(const crash_async_macho_t* image, std::uint8_t uuid[16]) {
  const void* cmd = crash_async_macho_find_command(image, CRASH_LC_UUID);
  if (cmd == nullptr ||
      !crash_async_mobject_verify_local_pointer(&image->load_cmds, reinterpret_cast<std::uintptr_t>(cmd), 8, 16)) {
    return false;
  }
  __builtin_memcpy(uuid, static_cast<const std::uint8_t*>(cmd) + 8, 16);
  return true;
}

crash_error_t crash_async_macho_symtab_reader_init(crash_async_macho_symtab_reader_t* reader, crash_async_macho_t* image) {
  // Any context.
  const void* symtab_cmd = crash_async_macho_find_command(image, CRASH_LC_SYMTAB);
  if (symtab_cmd == nullptr ||
      !crash_async_mobject_verify_local_pointer(&image->load_cmds, reinterpret_cast<std::uintptr_t>(symtab_cmd), 0, 24)) {
    return CRASH_E_NOTFOUND;
  }
  // Zeroing leaves symtab_global and symtab_local null. When there is no LC_DYSYMTAB they stay
  // null, and the pc lookup falls back to scanning the whole table.
  std::memset(reader, 0, sizeof(*reader));
  reader->image = image;
  // Symbols and strings are read from the mapped __LINKEDIT segment, so both tables must lie
  // inside it.
  if (crash_async_macho_map_segment(image, "__LINKEDIT", &reader->linkedit) != CRASH_E_NONE) return CRASH_E_INTERNAL;

  const std::uint32_t symoff = load32(image, symtab_cmd, 8);
  const std::uint32_t nsyms = load32(image, symtab_cmd, 12);
  const std::uint32_t stroff = load32(image, symtab_cmd, 16);
  const std::uint32_t strsize = load32(image, symtab_cmd, 20);
  const std::size_t entry_size = image->m64 ? kNlist64Size : kNlist32Size;
  const crash_async_mobject_t* linkedit = &reader->linkedit.mobj;
  const std::uint64_t fileoff = reader->linkedit.fileoff;

  // Offsets in the file, made relative to the segment's file offset.
  const auto locate = [&](std::uint64_t file_offset, std::uint64_t length) -> void* {
    if (file_offset < fileoff) return nullptr;
    const std::uint64_t rel = file_offset - fileoff;
    // Caps the offset so it fits the signed offset parameter of the verify call.
    if (rel > static_cast<std::uint64_t>(INT64_MAX)) return nullptr;
    if (!crash_async_mobject_verify_local_pointer(linkedit, linkedit->address, static_cast<std::int64_t>(rel), length)) {
      return nullptr;
    }
    return reinterpret_cast<void*>(linkedit->address + rel);
  };
  // The count times the entry size is computed in 64 bits, so a large nsyms cannot wrap the
  // length.
  reader->symtab = locate(symoff, static_cast<std::uint64_t>(nsyms) * entry_size);
  reader->string_table = static_cast<char*>(locate(stroff, strsize));
  if (reader->symtab == nullptr || reader->string_table == nullptr) {
    crash_async_macho_mapped_segment_free(&reader->linkedit);
    return CRASH_E_INTERNAL;
  }
  reader->nsyms = nsyms;
  reader->string_table_size = strsize;

  const void* dysymtab = crash_async_macho_find_command(image, CRASH_LC_DYSYMTAB);
  if (dysymtab == nullptr ||
      !crash_async_mobject_verify_local_pointer(&image->load_cmds, reinterpret_cast<std::uintptr_t>(dysymtab), 0, 24)) {
    return CRASH_E_NONE;
  }
  const std::uint64_t ilocal = load32(image, dysymtab, 8);
  const std::uint64_t nlocal = load32(image, dysymtab, 12);
  const std::uint64_t iext = load32(image, dysymtab, 16);
  const std::uint64_t next = load32(image, dysymtab, 20);
  // Computed in 64 bits, so a large index plus count cannot wrap past the check. Either range
  // running past nsyms rejects the table, and the mapping is released.
  if (ilocal + nlocal > nsyms || iext + next > nsyms) {
    crash_async_macho_mapped_segment_free(&reader->linkedit);
    return CRASH_E_INVAL;
  }
  // The global and local ranges are views into the one symbol table, at their index times the
  // entry size.
  auto* base = static_cast<std::uint8_t*>(reader->symtab);
  reader->symtab_global = base + iext * entry_size;
  reader->nsyms_global = static_cast<std::uint32_t>(next);
  reader->symtab_local = base + ilocal * entry_size;
  reader->nsyms_local = static_cast<std::uint32_t>(nlocal);
  return CRASH_E_NONE;
}

crash_async_macho_symtab_entry_t crash_async_macho_symtab_reader_read(const crash_async_macho_symtab_reader_t* reader,
                                                                      const void* table, std::uint32_t index) {
  // Any context; the caller keeps index below the table's count.
  const crash_async_macho_t* image = reader->image;
  crash_async_macho_symtab_entry_t entry{};
  // nlist layout: n_strx (4 bytes), n_type, n_sect, n_desc (2 bytes), then n_value as 8 bytes in
  // 64-bit images and 4 bytes in 32-bit ones. No bounds check is done here.
  const auto* p = static_cast<const std::uint8_t*>(table) + static_cast<std::size_t>(index) *
                                                                  (image->m64 ? kNlist64Size : kNlist32Size);
  entry.n_strx = load32(image, p, 0);
  entry.n_type = p[4];
  entry.n_sect = p[5];
  std::uint16_t desc;
  __builtin_memcpy(&desc, p + 6, 2);
  entry.n_desc = image->byteorder->swap16(desc);
  entry.n_value = image->m64 ? load64(image, p, 8) : load32(image, p, 8);
  entry.normalized_value = entry.n_value;
  // For an entry with the flag bit, the low bit is set in normalized_value only, leaving n_value
  // as stored. So n_value 0x2000 normalises to 0x2001.
  if ((entry.n_desc & kThumbDefinition) != 0) entry.normalized_value |= 1;
  return entry;
}

const char* crash_async_macho_symtab_reader_symbol_name(const crash_async_macho_symtab_reader_t* reader,
                                                        std::uint32_t string_index) {
  // Any context: the name must end inside the "__LINKEDIT" mapping.
  if (reader->string_table == nullptr) return nullptr;
  const crash_async_mobject_t* linkedit = &reader->linkedit.mobj;
  const auto start = reinterpret_cast<std::uintptr_t>(reader->string_table) + string_index;
  // Rejects an index that wraps the pointer around.
  if (start < reinterpret_cast<std::uintptr_t>(reader->string_table)) return nullptr;
  const std::uintptr_t end = linkedit->address + linkedit->length;
  // The name is returned only if a NUL occurs before the end of the __LINKEDIT mapping. A string
  // running off the mapping gives null.
  for (std::uintptr_t p = start; p < end && p >= linkedit->address; ++p) {
    if (*reinterpret_cast<const char*>(p) == '\0') return reinterpret_cast<const char*>(start);
  }
  return nullptr;
}

void crash_async_macho_symtab_reader_free(crash_async_macho_symtab_reader_t* reader) {
  crash_async_macho_mapped_segment_free(&reader->linkedit);
}

crash_error_t crash_async_macho_find_symbol_by_name(crash_async_macho_t* image, const char* name,
                                                    std::uint64_t* address) {
  // Any context.
  crash_async_macho_symtab_reader_t reader;
  if (const crash_error_t err = crash_async_macho_symtab_reader_init(&reader, image); err != CRASH_E_NONE) return err;
  crash_error_t result = CRASH_E_NOTFOUND;
  // Linear scan of the whole table that stops at the first defined symbol with an exactly equal
  // name. The result is slid into the live address space.
  for (std::uint32_t i = 0; i < reader.nsyms; ++i) {
    const crash_async_macho_symtab_entry_t entry = crash_async_macho_symtab_reader_read(&reader, reader.symtab, i);
    if ((entry.n_type & kDefinedInSectionMask) != kDefinedInSection) continue;
    const char* symbol = crash_async_macho_symtab_reader_symbol_name(&reader, entry.n_strx);
    if (symbol == nullptr || crash_async_strcmp(symbol, name) != 0) continue;
    *address = static_cast<std::uint64_t>(image->vmaddr_slide) + entry.normalized_value;
    result = CRASH_E_NONE;
    break;
  }
  // The reader is freed on both the found and not-found paths.
  crash_async_macho_symtab_reader_free(&reader);
  return result;
}

namespace {

struct Candidate {
  bool found = false;
  crash_async_macho_symtab_entry_t entry{};
};

// Keeps the defined entry with the greatest n_value not above target; on equal values the first
// one seen is kept. With symbols at 0x1000 and 0x1400 and target 0x1410, the 0x1400 entry wins. No
// upper distance bound applies.
void searchTable(const crash_async_macho_symtab_reader_t* reader, const void* table, std::uint32_t count,
                 std::uint64_t target, Candidate* best) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const crash_async_macho_symtab_entry_t entry = crash_async_macho_symtab_reader_read(reader, table, i);
    if ((entry.n_type & kDefinedInSectionMask) != kDefinedInSection) continue;
    if (entry.n_value > target) continue;
    if (!best->found || entry.n_value > best->entry.n_value) {
      best->found = true;
      best->entry = entry;
    }
  }
}

}  // namespace

crash_error_t crash_async_macho_find_symbol_by_pc(crash_async_macho_t* image, std::uint64_t pc,
                                                  crash_async_found_symbol_cb callback, void* context) {
  // Any context.
  crash_async_macho_symtab_reader_t reader;
  if (const crash_error_t err = crash_async_macho_symtab_reader_init(&reader, image); err != CRASH_E_NONE) return err;
  // The pc is moved into unslid link addresses, because n_value is stored that way.
  const std::uint64_t target = pc - static_cast<std::uint64_t>(image->vmaddr_slide);
  Candidate best;
  // Both ranges are searched only when LC_DYSYMTAB supplied both. The best candidate carries
  // across the two calls, so the nearest symbol from either range wins.
  if (reader.symtab_global != nullptr && reader.symtab_local != nullptr) {
    searchTable(&reader, reader.symtab_global, reader.nsyms_global, target, &best);
    searchTable(&reader, reader.symtab_local, reader.nsyms_local, target, &best);
  } else {
    searchTable(&reader, reader.symtab, reader.nsyms, target, &best);
  }
  crash_error_t result = CRASH_E_NOTFOUND;
  if (best.found) {
    const char* name = crash_async_macho_symtab_reader_symbol_name(&reader, best.entry.n_strx);
    // A nearest symbol was found but its name cannot be read inside the mapping, so the result is
    // an error and the callback is not called.
    if (name == nullptr) {
      result = CRASH_E_INVAL;
    } else {
      // The callback gets the slid, normalized start address together with a name pointer into the
      // __LINKEDIT mapping, which the reader frees right after this call returns.
      callback(static_cast<std::uint64_t>(image->vmaddr_slide) + best.entry.normalized_value, name, context);
      result = CRASH_E_NONE;
    }
  }
  crash_async_macho_symtab_reader_free(&reader);
  return result;
}

crash_error_t crash_async_macho_string_init(crash_async_macho_string_t* string, crash_async_macho_t* image,
                                            std::uint64_t address) {
  // Nothing is mapped here. The first length or pointer request maps the string on demand.
  std::memset(string, 0, sizeof(*string));
  string->image = image;
  string->address = address;
  return CRASH_E_NONE;
}

namespace {

crash_error_t mapString(crash_async_macho_string_t* string) {
  // Any context: grows the mapping a page at a time until the NUL is inside it, up to a bound.
  if (string->mapped) return CRASH_E_NONE;
  const std::uint64_t page = os::vm_page_size();
  // Each attempt maps one page more, starting again from the string's address. With 4096-byte
  // pages, a NUL at offset 5000 is found on the second attempt and gives length 5000.
  for (std::size_t pages = 1; pages <= kCrashMachoStringMaxPages; ++pages) {
    if (crash_async_mobject_init(&string->mobj, string->image->task, string->address, pages * page, false) !=
        CRASH_E_NONE) {
      return CRASH_E_INVAL;
    }
    const auto* p = reinterpret_cast<const char*>(string->mobj.address);
    const std::uint64_t available = string->mobj.length;
    for (std::uint64_t i = 0; i < available; ++i) {
      if (p[i] == '\0') {
        string->length = i;
        string->mapped = true;
        return CRASH_E_NONE;
      }
    }
    crash_async_mobject_free(&string->mobj);
    // A mapping shorter than requested means no further page can be reached, so growing stops with
    // an error.
    if (available < pages * page) return CRASH_E_INVAL;  // the readable memory ended first
  }
  return CRASH_E_INVAL;
}

}  // namespace

crash_error_t crash_async_macho_string_get_length(crash_async_macho_string_t* string, std::uint64_t* length) {
  if (const crash_error_t err = mapString(string); err != CRASH_E_NONE) return err;
  *length = string->length;
  return CRASH_E_NONE;
}

crash_error_t crash_async_macho_string_get_pointer(crash_async_macho_string_t* string, const char** pointer) {
  if (const crash_error_t err = mapString(string); err != CRASH_E_NONE) return err;
  *pointer = static_cast<const char*>(crash_async_mobject_remap_address(&string->mobj, string->address, 0, 1));
  return *pointer != nullptr ? CRASH_E_NONE : CRASH_E_ACCESS;
}

void crash_async_macho_string_free(crash_async_macho_string_t* string) {
  if (string->mapped) crash_async_mobject_free(&string->mobj);
  // Resetting the flag lets a later length or pointer call map the string again.
  string->mapped = false;
}
