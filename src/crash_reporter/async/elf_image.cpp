// ELF images. crash_nasync_* run on the set-up side; everything else in any context.
#include "crash_reporter/async/elf_image.h"

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

namespace os = crash::os;

namespace {

// Only this many leading bytes of a build-id note are kept, and a note with a shorter descriptor
// is skipped rather than padded.
constexpr std::size_t kBuildIdUuidBytes = 16;
// Dynamic symbols read per kernel copy at set-up.
constexpr std::size_t kSymbolsPerRead = 1024;
// Program headers considered at most (real images have about a dozen).
constexpr std::size_t kMaxProgramHeaders = 64;
// Upper bound on e_shnum that both section-size readers accept; a larger count makes them return
// 0, so init falls back to the end of the PT_LOAD.
constexpr std::size_t kMaxSectionHeaders = 4096;
// Size of the stack buffer that one PT_NOTE segment is copied into; a longer PT_NOTE is not
// searched for a build id.
constexpr std::size_t kMaxNoteBytes = 4096;

// Copies exactly sizeof(T) bytes from an absolute task address (offset 0); true only when the
// whole copy succeeded, so callers must not use *out on false.
template <typename T>
bool readTask(os::task_t task, std::uint64_t address, T* out) {
  return crash_async_task_memcpy(task, address, 0, out, sizeof(T)) == CRASH_E_NONE;
}

// The on-disk or in-memory section headers of a 64-bit image: the size of the section whose
// address is `address`, or 0.
std::uint64_t sectionSizeFromFile(const char* path, const Elf64_Ehdr& ehdr, std::uint64_t address) {
  // Set-up side.
  if (ehdr.e_shoff == 0 || ehdr.e_shnum == 0 || ehdr.e_shnum > kMaxSectionHeaders ||
      ehdr.e_shentsize != sizeof(Elf64_Shdr)) {
    return 0;
  }
  // The file is opened on each call and closed before returning, whether or not a header matched.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < ehdr.e_shnum; ++i) {
    Elf64_Shdr shdr;
    // A short or failed read ends the scan with size still 0, which is the same result as no
    // match.
    if (::pread(fd, &shdr, sizeof(shdr), static_cast<off_t>(ehdr.e_shoff + i * sizeof(shdr))) != sizeof(shdr)) break;
    // The caller passes a link-time address (bias already removed), so it compares directly with
    // sh_addr; only SHT_PROGBITS sections count, so e.g. a NOBITS section at the same address is
    // passed over.
    if (shdr.sh_addr == address && shdr.sh_type == SHT_PROGBITS) {
      size = shdr.sh_size;
      break;
    }
  }
  ::close(fd);
  return size;
}

std::uint64_t sectionSizeFromMemory(os::task_t task, std::uint64_t header, const Elf64_Ehdr& ehdr, std::int64_t bias,
                                    std::uint64_t address) {
  // Set-up side: images mapped whole from memory (the vdso) carry their section headers.
  if (ehdr.e_shoff == 0 || ehdr.e_shnum == 0 || ehdr.e_shnum > kMaxSectionHeaders ||
      ehdr.e_shentsize != sizeof(Elf64_Shdr)) {
    return 0;
  }
  for (std::size_t i = 0; i < ehdr.e_shnum; ++i) {
    Elf64_Shdr shdr;
    // Headers are read at header + e_shoff, as if the file lay byte for byte from the header
    // onward, which holds for an image mapped whole; any unreadable entry gives 0.
    if (!readTask(task, header + ehdr.e_shoff + i * sizeof(shdr), &shdr)) return 0;
    // Here the caller passes a run-time address, so the bias is added to sh_addr: sh_addr 0x5a0
    // with bias 0x7ffc000 matches 0x7ffc5a0.
    if (shdr.sh_type == SHT_PROGBITS && shdr.sh_addr + static_cast<std::uint64_t>(bias) == address) return shdr.sh_size;
  }
  return 0;
}

// eh_frame_ptr of .eh_frame_hdr: version 1, then the pointer's encoding.
bool ehFrameFromHeader(os::task_t task, std::uint64_t hdr, std::uint64_t* eh_frame) {
  // The head is version, eh_frame_ptr encoding, fde_count encoding and table encoding; only the
  // first two are used.
  std::uint8_t head[4];
  if (crash_async_task_memcpy(task, hdr, 0, head, sizeof(head)) != CRASH_E_NONE || head[0] != 1) return false;
  const std::uint8_t enc = head[1];
  // eh_frame_ptr follows the four-byte head, so a pc-relative value is relative to hdr + 4.
  const std::uint64_t field = hdr + 4;
  std::uint64_t base = 0;
  // The 0x70 bits pick the base the stored value is added to; any base other than absolute,
  // pc-relative or data-relative gives false.
  switch (enc & 0x70) {
    case 0x00: base = 0; break;          // absolute
    case 0x10: base = field; break;      // pc-relative
    case 0x30: base = hdr; break;        // data-relative: relative to .eh_frame_hdr
    default: return false;
  }
  std::uint64_t value = 0;
  switch (enc & 0x0F) {
    case 0x03: { std::uint32_t v; if (!readTask(task, field, &v)) return false; value = v; break; }
    // sdata4 is sign-extended so that a negative offset wraps below the base: for encoding 0x1B
    // with hdr 0x2000 and stored -0x1000, base 0x2004 gives 0x1004.
    case 0x0B: { std::int32_t v; if (!readTask(task, field, &v)) return false; value = static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); break; }
    case 0x00:
    case 0x04:
    case 0x0C: { std::uint64_t v; if (!readTask(task, field, &v)) return false; value = v; break; }
    default: return false;
  }
  *eh_frame = base + value;
  return true;
}

// The number of symbols a DT_GNU_HASH table covers: one past the highest index in its chains.
bool gnuHashSymbolCount(os::task_t task, std::uint64_t table, std::uint64_t* count) {
  // This layout has 8-byte bloom words, so it fits 64-bit images only.
  std::uint32_t head[4];  // nbuckets, symoffset, bloom_size, bloom_shift
  if (crash_async_task_memcpy(task, table, 0, head, sizeof(head)) != CRASH_E_NONE) return false;
  // Skips the 16-byte head and bloom_size bloom words to reach the buckets, then nbuckets 4-byte
  // buckets to reach the chains: nbuckets 3 with bloom_size 1 puts the buckets at table+24 and the
  // chains at table+36.
  const std::uint64_t buckets = table + 16 + static_cast<std::uint64_t>(head[2]) * 8;
  const std::uint64_t chains = buckets + static_cast<std::uint64_t>(head[0]) * 4;
  std::uint32_t highest = 0;
  for (std::uint32_t i = 0; i < head[0]; ++i) {
    std::uint32_t b;
    if (!readTask(task, buckets + i * 4ULL, &b)) return false;
    if (b > highest) highest = b;
  }
  // When every bucket is below symoffset, no chain is in use and the count is symoffset alone.
  if (highest < head[1]) {
    *count = head[1];
    return true;
  }
  // Chain entries are indexed from symoffset. The walk follows the highest bucket's chain to its
  // last entry, whose hash has bit 0 set: with symoffset 5 and highest 9, chain[4] clear and
  // chain[5] set give index 10, so the count is 11.
  for (std::uint32_t index = highest;; ++index) {
    std::uint32_t hash;
    if (!readTask(task, chains + (index - head[1]) * 4ULL, &hash)) return false;
    if ((hash & 1) != 0) {
      *count = index + 1ULL;
      return true;
    }
  }
}

// Only defined FUNC and GNU IFUNC symbols name code here; undefined imports (SHN_UNDEF) have no
// address in this image.
bool isDefinedFunction(const Elf64_Sym& s) {
  const unsigned type = ELF64_ST_TYPE(s.st_info);
  return (type == STT_FUNC || type == STT_GNU_IFUNC) && s.st_shndx != SHN_UNDEF;
}

// Set-up side: the function table of an image from its .dynsym, or nothing when it can't be read.
void readFunctions(crash_async_elf_image_t* image) {
  // For an image without .dynsym, or with more than kCrashElfMaxDynamicSymbols, functions stays
  // null and function_count stays 0, so lookups report not found.
  if (image->dynsym_addr == 0 || image->dynsym_count > kCrashElfMaxDynamicSymbols) return;
  std::vector<crash_async_elf_function_t> functions;
  // A single reused buffer; each pass copies at most kSymbolsPerRead symbols, so 2500 symbols take
  // reads of 1024, 1024 and 452.
  std::vector<Elf64_Sym> chunk(kSymbolsPerRead);
  for (std::uint64_t first = 0; first < image->dynsym_count; first += kSymbolsPerRead) {
    const std::uint64_t n = std::min<std::uint64_t>(image->dynsym_count - first, kSymbolsPerRead);
    if (crash_async_task_memcpy(image->task, image->dynsym_addr + first * sizeof(Elf64_Sym), 0, chunk.data(),
                                n * sizeof(Elf64_Sym)) != CRASH_E_NONE) {
      // Any failed chunk drops the whole table, so the image never holds a partial one.
      return;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      if (isDefinedFunction(chunk[i])) functions.push_back({chunk[i].st_value, chunk[i].st_name});
    }
  }
  // By value; among equal values the first in table order stays.
  std::stable_sort(functions.begin(), functions.end(),
                   [](const crash_async_elf_function_t& a, const crash_async_elf_function_t& b) { return a.value < b.value; });
  // std::unique keeps the first of each run of equal values, which after the stable sort is the
  // earliest in table order; this leaves one name per address for the binary search.
  functions.erase(std::unique(functions.begin(), functions.end(),
                              [](const crash_async_elf_function_t& a, const crash_async_elf_function_t& b) {
                                return a.value == b.value;
                              }),
                  functions.end());
  if (functions.empty()) return;
  // Allocated with malloc so that the std::free in crash_nasync_elf_free releases it; if the
  // allocation fails, the image has no table and init still succeeds.
  auto* table = static_cast<crash_async_elf_function_t*>(std::malloc(functions.size() * sizeof(functions[0])));
  if (table == nullptr) return;
  std::copy(functions.begin(), functions.end(), table);
  image->functions = table;
  image->function_count = functions.size();
}

// Undoes what init holds at its error returns after the reference was taken: the name copy and the
// extra send right. name is left null so a refused image can be recognised.
void failInit(crash_async_elf_image_t* image) {
  std::free(image->name);
  image->name = nullptr;
  os::mach_port_deallocate(os::mach_task_self(), image->task);
}

}  // namespace

// The steps run in this order: check the ELF header, derive the bias from the PT_LOAD at offset 0,
// scan the program headers for text end, dynamic table, eh_frame_hdr and build id, size .eh_frame,
// read the dynamic tags, then build the function table. Failures up to the bias return an error
// after failInit; a part missing later only leaves its fields 0.
crash_error_t crash_nasync_elf_init(crash_async_elf_image_t* image, os::task_t task, const char* name,
                                    const char* file_path, std::uint64_t header_address) {
  // Set-up side.
  std::memset(image, 0, sizeof(*image));
  image->task = task;
  image->header_addr = header_address;
  // The name is copied so the caller's string need not outlive the image; a null name becomes an
  // empty string.
  image->name = strdup(name != nullptr ? name : "");
  if (image->name == nullptr) return CRASH_E_NOMEM;
  // This extra send-right reference is dropped by failInit or crash_nasync_elf_free, so the image
  // holds the task on its own.
  os::mach_port_mod_refs(os::mach_task_self(), task, os::MACH_PORT_RIGHT_SEND, 1);

  Elf64_Ehdr ehdr;
  if (!readTask(task, header_address, &ehdr)) {
    failInit(image);
    return CRASH_E_INTERNAL;
  }
  // Only 64-bit little-endian images run on the hosts we build for.
  if (std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0 || ehdr.e_ident[EI_CLASS] != ELFCLASS64 ||
      ehdr.e_ident[EI_DATA] != ELFDATA2LSB || ehdr.e_phentsize != sizeof(Elf64_Phdr) || ehdr.e_phnum == 0 ||
      ehdr.e_phnum > kMaxProgramHeaders) {
    failInit(image);
    return CRASH_E_INVAL;
  }
  image->m64 = true;
  image->byteorder = crash_async_byteorder_little_endian();
  switch (ehdr.e_machine) {
    case EM_X86_64: image->cpu_type = 0x01000007; image->cpu_subtype = 3; break;
    case EM_AARCH64: image->cpu_type = 0x0100000C; image->cpu_subtype = 0; break;
    default: failInit(image); return CRASH_E_INVAL;
  }

  // The e_phnum bound checked above keeps this copy inside the fixed stack array.
  Elf64_Phdr phdrs[kMaxProgramHeaders];
  // e_phoff is passed as an offset from the header, so the program headers must lie in the mapped
  // image.
  if (crash_async_task_memcpy(task, header_address, static_cast<std::int64_t>(ehdr.e_phoff), phdrs,
                              ehdr.e_phnum * sizeof(Elf64_Phdr)) != CRASH_E_NONE) {
    failInit(image);
    return CRASH_E_INVAL;
  }
  bool have_base = false;
  for (std::size_t i = 0; i < ehdr.e_phnum; ++i) {
    // Bias is the mapped header address minus the link-time vaddr of the segment at file offset 0;
    // a header at 0x7f1200000000 with p_vaddr 0 gives that address as bias, while p_vaddr 0x400000
    // mapped at 0x400000 gives 0.
    if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_offset == 0) {
      image->bias = static_cast<std::int64_t>(header_address - phdrs[i].p_vaddr);
      have_base = true;
      break;
    }
  }
  if (!have_base) {
    failInit(image);
    return CRASH_E_INVAL;
  }
  // An unsigned copy, so that bias + p_vaddr wraps modulo 2^64 and still yields the run-time
  // address when the bias is negative.
  const auto bias = static_cast<std::uint64_t>(image->bias);

  std::uint64_t dynamic = 0;
  std::uint64_t eh_frame_hdr = 0;
  std::uint64_t eh_frame_hdr_size = 0;
  for (std::size_t i = 0; i < ehdr.e_phnum; ++i) {
    const Elf64_Phdr& ph = phdrs[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
      const std::uint64_t end = bias + ph.p_vaddr + ph.p_memsz;
      // text_size grows to the farthest end of any executable PT_LOAD, measured from the header: a
      // header at 0x1000 with a segment ending at 0x5400 gives 0x4400.
      if (end > header_address && end - header_address > image->text_size) image->text_size = end - header_address;
    } else if (ph.p_type == PT_DYNAMIC) {
      dynamic = bias + ph.p_vaddr;
    } else if (ph.p_type == PT_GNU_EH_FRAME) {
      eh_frame_hdr = bias + ph.p_vaddr;
      eh_frame_hdr_size = ph.p_memsz;
    } else if (ph.p_type == PT_NOTE && !image->has_uuid && ph.p_memsz <= kMaxNoteBytes) {
      std::uint8_t notes[kMaxNoteBytes];
      if (crash_async_task_memcpy(task, bias + ph.p_vaddr, 0, notes, ph.p_memsz) != CRASH_E_NONE) continue;
      // Each note is a 12-byte header, then its name and descriptor, each padded to 4 bytes:
      // namesz 4 and descsz 20 at offset 0 put the name at 12, the descriptor at 16 and the next
      // note at 36.
      for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= ph.p_memsz;) {
        Elf64_Nhdr nh;
        std::memcpy(&nh, notes + at, sizeof(nh));
        const std::size_t name_at = at + sizeof(nh);
        const std::size_t desc_at = name_at + ((nh.n_namesz + 3) & ~3U);
        const std::size_t next = desc_at + ((nh.n_descsz + 3) & ~3U);
        // A note that runs past the segment, or whose sizes fail to move the offset forward, ends
        // the walk.
        if (next > ph.p_memsz || next <= at) break;
        if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && std::memcmp(notes + name_at, "GNU", 4) == 0 &&
            nh.n_descsz >= kBuildIdUuidBytes) {
          std::memcpy(image->uuid, notes + desc_at, kBuildIdUuidBytes);
          image->has_uuid = true;
          break;
        }
        at = next;
      }
    }
  }

  if (eh_frame_hdr != 0 && ehFrameFromHeader(task, eh_frame_hdr, &image->eh_frame_addr)) {
    // The file reader compares link-time addresses, so the bias is removed first; the memory
    // reader adds the bias itself and takes the run-time address.
    image->eh_frame_size = file_path != nullptr ? sectionSizeFromFile(file_path, ehdr, image->eh_frame_addr - bias)
                                                : sectionSizeFromMemory(task, header_address, ehdr, image->bias,
                                                                        image->eh_frame_addr);
    if (image->eh_frame_size == 0) {
      // No section headers: run to the end of the PT_LOAD holding it; the zero terminator ends the walk.
      for (std::size_t i = 0; i < ehdr.e_phnum; ++i) {
        const Elf64_Phdr& ph = phdrs[i];
        const std::uint64_t start = bias + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && image->eh_frame_addr >= start && image->eh_frame_addr < start + ph.p_memsz) {
          image->eh_frame_size = start + ph.p_memsz - image->eh_frame_addr;
        }
      }
    }
    // Without a size the image has no usable .eh_frame, and crash_async_elf_map_section then
    // reports not found.
    if (image->eh_frame_size == 0) image->eh_frame_addr = 0;
  }
  image->eh_frame_in_place = false;
  // Only the own task's memory can be read in place; the probe requires the full range to be
  // readable and is freed at once.
  if (image->eh_frame_addr != 0 && image->task == os::mach_task_self()) {
    crash_async_mobject_t probe;
    if (crash_async_mobject_init(&probe, image->task, image->eh_frame_addr, image->eh_frame_size, true) == CRASH_E_NONE) {
      crash_async_mobject_free(&probe);
      image->eh_frame_in_place = true;
    }
  }
  image->eh_frame_hdr_addr = 0;
  image->eh_frame_hdr_size = 0;
  image->eh_frame_hdr_in_place = false;
  // The header table is kept only when .eh_frame itself was found and the PT_GNU_EH_FRAME segment
  // is at least 12 bytes long.
  if (image->eh_frame_addr != 0 && eh_frame_hdr != 0 && eh_frame_hdr_size >= 12) {
    image->eh_frame_hdr_addr = eh_frame_hdr;
    image->eh_frame_hdr_size = eh_frame_hdr_size;
    if (image->task == os::mach_task_self()) {
      crash_async_mobject_t probe;
      if (crash_async_mobject_init(&probe, image->task, eh_frame_hdr, eh_frame_hdr_size, true) == CRASH_E_NONE) {
        crash_async_mobject_free(&probe);
        image->eh_frame_hdr_in_place = true;
      }
    }
  }

  if (dynamic != 0) {
    std::uint64_t symtab = 0, strtab = 0, strsz = 0, hash = 0, gnu_hash = 0;
    // Walks the Elf64_Dyn entries until DT_NULL or an unreadable entry; a repeated tag overwrites
    // the earlier one.
    for (std::uint64_t at = dynamic;; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn dyn;
      if (!readTask(task, at, &dyn) || dyn.d_tag == DT_NULL) break;
      // The loader relocates most address entries in place; the vdso's stay link-time values.
      std::uint64_t value = dyn.d_un.d_ptr;
      // A value below the header is taken as link-time and gets the bias: DT_SYMTAB 0x2a8 with
      // header and bias 0x7ffd1000 becomes 0x7ffd12a8, while an address already at or above the
      // header is kept.
      const auto relocated = [&] { return value < header_address ? value + bias : value; };
      switch (dyn.d_tag) {
        case DT_SYMTAB: symtab = relocated(); break;
        case DT_STRTAB: strtab = relocated(); break;
        case DT_STRSZ: strsz = value; break;
        case DT_HASH: hash = relocated(); break;
        case DT_GNU_HASH: gnu_hash = relocated(); break;
        default: break;
      }
    }
    std::uint64_t count = 0;
    bool counted = false;
    // DT_HASH's nchain equals the symbol count directly; DT_GNU_HASH is used only without DT_HASH,
    // because its chains must be walked.
    if (hash != 0) {
      std::uint32_t words[2];  // nbucket, nchain
      counted = crash_async_task_memcpy(task, hash, 0, words, sizeof(words)) == CRASH_E_NONE;
      count = words[1];
    } else if (gnu_hash != 0) {
      counted = gnuHashSymbolCount(task, gnu_hash, &count);
    }
    // All four values are required; otherwise dynsym_addr stays 0 and readFunctions returns at
    // once.
    if (counted && symtab != 0 && strtab != 0 && strsz != 0) {
      image->dynsym_addr = symtab;
      image->dynsym_count = count;
      image->dynstr_addr = strtab;
      image->dynstr_size = strsz;
    }
  }
  // This also runs without dynamic symbols; an empty function table is not an init failure.
  readFunctions(image);
  return CRASH_E_NONE;
}

// Releases what init took: the function table, the name copy and the send-right reference; both
// pointers are then nulled.
void crash_nasync_elf_free(crash_async_elf_image_t* image) {
  // Set-up side.
  std::free(image->functions);
  image->functions = nullptr;
  std::free(image->name);
  image->name = nullptr;
  os::mach_port_deallocate(os::mach_task_self(), image->task);
}

bool crash_async_elf_contains_address(const crash_async_elf_image_t* image, std::uint64_t address) {
  // The lower-bound check comes first, so the unsigned subtraction cannot wrap; the range is
  // half-open, [header, header + text_size).
  return address >= image->header_addr && address - image->header_addr < image->text_size;
}

// Answers Mach-O segment/section names from the two ELF ranges recorded at init; any other segment
// or section gives not found.
crash_error_t crash_async_elf_map_section(crash_async_elf_image_t* image, const char* segment_name,
                                          const char* section_name, crash_async_mobject_t* mobject) {
  // Any context.
  if (crash_async_strcmp(segment_name, "__TEXT") != 0) return CRASH_E_NOTFOUND;
  std::uint64_t addr, size;
  bool in_place;
  if (crash_async_strcmp(section_name, "__eh_frame") == 0) {
    addr = image->eh_frame_addr;
    size = image->eh_frame_size;
    in_place = image->eh_frame_in_place;
  } else if (crash_async_strcmp(section_name, "__eh_frame_hdr") == 0) {
    addr = image->eh_frame_hdr_addr;
    size = image->eh_frame_hdr_size;
    in_place = image->eh_frame_hdr_in_place;
  } else {
    return CRASH_E_NOTFOUND;
  }
  if (addr == 0) return CRASH_E_NOTFOUND;
  if (in_place) {
    // A view of the mapped section itself: nothing to copy, nothing to unmap when freed.
    mobject->task = image->task;
    mobject->address = static_cast<std::uintptr_t>(addr);
    mobject->task_address = addr;
    mobject->length = size;
    mobject->slide = 0;
    mobject->vm_address = 0;
    mobject->vm_length = 0;
    // The view adds its own reference on the task, so it holds the task independently of the
    // image.
    os::mach_port_mod_refs(os::mach_task_self(), image->task, os::MACH_PORT_RIGHT_SEND, 1);
    return CRASH_E_NONE;
  }
  // Other tasks, and ranges not found readable at init, are copied in full (require_full true).
  return crash_async_mobject_init(mobject, image->task, addr, size, true);
}

crash_error_t crash_async_elf_find_symbol_by_pc(crash_async_elf_image_t* image, std::uint64_t pc,
                                                crash_async_found_symbol_cb callback, void* context) {
  // Any context: a binary search of the image's own function table, then one checked copy.
  if (image->function_count == 0) return CRASH_E_NOTFOUND;
  const auto bias = static_cast<std::uint64_t>(image->bias);
  if (pc < bias) return CRASH_E_NOTFOUND;
  // The table holds link-time values, so the pc is converted by removing the bias; a pc below the
  // bias cannot be in the image.
  const std::uint64_t target = pc - bias;
  // The last entry whose value is not above the target.
  std::uint64_t low = 0, high = image->function_count;
  // Upper-bound search, where low ends at the first entry above target: values 0x100, 0x180 and
  // 0x200 with target 0x1a0 end with low 2, selecting 0x180.
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (image->functions[mid].value <= target) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  // Target lies below the first function, so nothing precedes it.
  if (low == 0) return CRASH_E_NOTFOUND;
  const crash_async_elf_function_t& best = image->functions[low - 1];
  // A name offset outside .dynstr cannot be read.
  if (best.name >= image->dynstr_size) return CRASH_E_INVAL;
  char name[kCrashElfSymbolNameMax + 1];
  name[0] = '_';
  // Reads never go past the end of .dynstr or beyond kCrashElfSymbolNameMax - 1 bytes, which
  // leaves room in the buffer for the '_' and the terminator.
  std::uint64_t want = image->dynstr_size - best.name;
  if (want > kCrashElfSymbolNameMax - 1) want = kCrashElfSymbolNameMax - 1;
  // Reads stop at the first unreadable byte; a short name still ends at its NUL.
  std::uint64_t got = 0;
  while (got < want) {
    // Copies 64 bytes at a time, so a short name is not read far past its NUL: want 254 takes
    // parts of 64, 64, 64 and 62.
    const std::uint64_t part = want - got < 64 ? want - got : 64;
    if (crash_async_task_memcpy(image->task, image->dynstr_addr + best.name + got, 0, name + 1 + got, part) !=
        CRASH_E_NONE) {
      return CRASH_E_INVAL;
    }
    bool ended = false;
    for (std::uint64_t i = 0; i < part; ++i) {
      if (name[1 + got + i] == '\0') ended = true;
    }
    got += part;
    if (ended) break;
  }
  // Terminates after the bytes copied; a NUL found earlier among them ends the string sooner.
  name[1 + got] = '\0';
  // Reports the function's run-time start, with the bias added back.
  callback(bias + best.value, name, context);
  return CRASH_E_NONE;
}
