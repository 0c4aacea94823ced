/*
 * Loads a 64-bit Mach-O file into an anonymous mapping so tests can treat it as a loaded image.
 * The load commands give the segments, the __objc_classlist section and the rebase opcode stream.
 * Segment bytes are copied to base plus their virtual address, and each rebase target is shifted
 * by the base, which serves as the slide. Optionally, the listed classes are rewritten into
 * realized form using heap records the fixture owns. The image is then announced through the os
 * dyld layer, and it is withdrawn and unmapped when the fixture is destroyed.
 */
#include "crash_reporter/testing/macho_fixture_loader.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/mman.h>

#include "crash_reporter/os/dyld.h"

namespace crash::testing {

namespace {

struct SegmentInfo {
  std::string name;
  std::uint64_t vmaddr, vmsize, fileoff, filesize;
};

template <typename T>
T at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T v{};
  // Reads past the end of the file give 0, so truncated commands parse as zeros.
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

// Decodes an unsigned LEB128 value, 7 bits per byte, lowest first, advancing p. For example, 0xE5
// 0x8E 0x26 gives 101 + 14 * 128 + 38 * 16384 = 624485.
std::uint64_t uleb(const std::vector<std::uint8_t>& bytes, std::size_t& p) {
  std::uint64_t result = 0;
  int shift = 0;
  while (p < bytes.size()) {
    const std::uint8_t b = bytes[p++];
    result |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    shift += 7;
    if ((b & 0x80) == 0) break;
  }
  return result;
}

}  // namespace

// Where a non-pointer isa's mask still keeps every address of the image: tried from 256 MiB up
// in steps of 256 MiB (AddressSanitizer keeps only the lowest 2 GiB for the program).
constexpr std::uint64_t kLowPlacementHint = 0x10000000ULL;
constexpr std::uint64_t kLowPlacementLimit = 0x1000000000ULL;  // 64 GiB
constexpr std::uint64_t kNonPointerIsaExtraBits = 0x001D800000000001ULL;
constexpr std::uint32_t kRealized = 1U << 31;
constexpr std::uint32_t kCopiedReadOnly = 1U << 27;
constexpr std::size_t kReadOnlySize = 72;
constexpr std::size_t kReadOnlyNameOffset = 24;

std::unique_ptr<MachoFixture> MachoFixture::load(const std::string& path, const RealizeOptions& options) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the 64-bit magic in host byte order is accepted, and the file must hold the whole 32-byte
  // header.
  if (file.size() < 32 || at<std::uint32_t>(file, 0) != 0xFEEDFACF) return nullptr;
  const std::uint32_t ncmds = at<std::uint32_t>(file, 16);
  std::vector<SegmentInfo> segments;
  std::uint32_t rebaseOff = 0, rebaseSize = 0;
  std::uint64_t classListAddr = 0, classListSize = 0;
  std::size_t cmd = 32;
  for (std::uint32_t i = 0; i < ncmds; ++i) {
    const std::uint32_t type = at<std::uint32_t>(file, cmd);
    const std::uint32_t size = at<std::uint32_t>(file, cmd + 4);
    // For 0x19, the name is at +8, vmaddr through filesize are at +24 to +48, the section count is
    // at +64, and the 80-byte section records start at +72.
    if (type == 0x19) {
      char name[17] = {};
      std::memcpy(name, file.data() + cmd + 8, 16);
      segments.push_back({name, at<std::uint64_t>(file, cmd + 24), at<std::uint64_t>(file, cmd + 32),
                          at<std::uint64_t>(file, cmd + 40), at<std::uint64_t>(file, cmd + 48)});
      const std::uint32_t nsects = at<std::uint32_t>(file, cmd + 64);
      for (std::uint32_t k = 0; k < nsects; ++k) {
        const std::size_t sect = cmd + 72 + k * 80;
        if (sect + 80 > file.size()) break;
        char sectName[17] = {};
        std::memcpy(sectName, file.data() + sect, 16);
        if (std::strcmp(sectName, "__objc_classlist") == 0) {
          classListAddr = at<std::uint64_t>(file, sect + 32);
          classListSize = at<std::uint64_t>(file, sect + 40);
        }
      }
    } else if (type == 0x80000022) {
      // The rebase opcodes' file offset and size are at +8 and +12 of this command.
      rebaseOff = at<std::uint32_t>(file, cmd + 8);
      rebaseSize = at<std::uint32_t>(file, cmd + 12);
    }
    // A size below 8 would stop cmd from moving past this command, so the load fails.
    if (size < 8) return nullptr;
    cmd += size;
  }
  if (segments.empty()) return nullptr;
  std::uint64_t end = 0;
  // The mapping covers virtual addresses from 0 up to the end of the highest segment, so the base
  // address is itself the slide.
  for (const SegmentInfo& s : segments) end = std::max(end, s.vmaddr + s.vmsize);

  std::unique_ptr<MachoFixture> fixture(new MachoFixture());
  fixture->path_ = path;
  fixture->regionSize_ = end;
  if (options.nonPointerIsa) {
    // Hints rise by 256 MiB while the whole image stays below 64 GiB. MAP_FIXED_NOREPLACE refuses
    // ranges that are already taken.
    for (std::uint64_t hint = kLowPlacementHint; hint + end < kLowPlacementLimit; hint += kLowPlacementHint) {
      fixture->region_ = ::mmap(reinterpret_cast<void*>(hint), end, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (fixture->region_ != MAP_FAILED) break;
    }
  } else {
    fixture->region_ = ::mmap(nullptr, end, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (fixture->region_ == MAP_FAILED) {
    fixture->region_ = nullptr;
    return nullptr;
  }
  auto* base = static_cast<std::uint8_t*>(fixture->region_);
  for (const SegmentInfo& s : segments) {
    // A segment whose file range runs past the file stays zero, as does anything beyond filesize.
    if (s.fileoff + s.filesize <= file.size()) std::memcpy(base + s.vmaddr, file.data() + s.fileoff, s.filesize);
  }
  fixture->header_ = reinterpret_cast<std::uint64_t>(base) + segments.front().vmaddr;
  fixture->slide_ = static_cast<std::int64_t>(reinterpret_cast<std::uint64_t>(base));

  // Rebase opcodes: every pointer they name moves by the slide.
  std::size_t p = rebaseOff;
  const std::size_t stop = rebaseOff + rebaseSize;
  std::uint64_t address = 0;
  // Adds the slide to the word at an unslid address and records that address. A word that would
  // run past the mapping is skipped.
  const auto rebaseAt = [&](std::uint64_t vmaddr) {
    if (vmaddr + 8 > end) return;
    std::uint64_t value;
    std::memcpy(&value, base + vmaddr, 8);
    value += static_cast<std::uint64_t>(fixture->slide_);
    std::memcpy(base + vmaddr, &value, 8);
    fixture->rebased_.push_back(vmaddr);
  };
  // For example, 0x21 followed by ULEB 0x10 sets address to segments[1].vmaddr + 0x10. Then 0x52
  // slides the words there and 8 bytes later, leaving address 16 bytes further on.
  while (p < stop && p < file.size()) {
    const std::uint8_t byte = file[p++];
    const std::uint8_t op = byte & 0xF0;
    const std::uint8_t imm = byte & 0x0F;
    if (op == 0x00) break;  // DONE
    switch (op) {
      case 0x10: break;      // SET_TYPE_IMM: only pointers here
      case 0x20:             // SET_SEGMENT_AND_OFFSET_ULEB
        // The immediate indexes the segments in load-command order. An index out of range starts
        // from 0.
        address = imm < segments.size() ? segments[imm].vmaddr : 0;
        address += uleb(file, p);
        break;
      case 0x30: address += uleb(file, p); break;     // ADD_ADDR_ULEB
      case 0x40: address += imm * 8ULL; break;        // ADD_ADDR_IMM_SCALED
      case 0x50:                                      // DO_REBASE_IMM_TIMES
        for (int i = 0; i < imm; ++i, address += 8) rebaseAt(address);
        break;
      case 0x60: {                                    // DO_REBASE_ULEB_TIMES
        const std::uint64_t n = uleb(file, p);
        for (std::uint64_t i = 0; i < n; ++i, address += 8) rebaseAt(address);
        break;
      }
      case 0x70:                                      // DO_REBASE_ADD_ADDR_ULEB
        rebaseAt(address);
        address += 8 + uleb(file, p);
        break;
      case 0x80: {                                    // DO_REBASE_ULEB_TIMES_SKIPPING_ULEB
        const std::uint64_t n = uleb(file, p);
        const std::uint64_t skip = uleb(file, p);
        for (std::uint64_t i = 0; i < n; ++i) {
          rebaseAt(address);
          address += 8 + skip;
        }
        break;
      }
      default: return nullptr;
    }
  }
  // Realization follows the class list's pointers, which point into the mapping only after
  // rebasing.
  if (options.realize && classListSize != 0) fixture->realizeClasses(options, classListAddr, classListSize);
  os::dyld_announce_image(reinterpret_cast<const void*>(fixture->header_), static_cast<std::intptr_t>(fixture->slide_),
                          path.c_str(), end);
  return fixture;
}

MachoFixture::~MachoFixture() {
  // A null region_ means the fixture was never mapped, so there is nothing to withdraw or unmap.
  if (region_ == nullptr) return;
  os::dyld_withdraw_image(reinterpret_cast<const void*>(header_));
  ::munmap(region_, regionSize_);
}

void MachoFixture::realizeClasses(const RealizeOptions& options, std::uint64_t classListAddr,
                                  std::uint64_t classListSize) {
  auto* base = static_cast<std::uint8_t*>(region_);
  // Addresses below base wrap to a huge offset, so they are rejected along with those past the
  // end.
  const auto local = [&](std::uint64_t address) -> std::uint8_t* {
    const auto offset = address - reinterpret_cast<std::uint64_t>(base);
    return offset < regionSize_ ? base + offset : nullptr;
  };
  const auto load64 = [](const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  const auto store64 = [](std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); };
  const auto newRecord = [&](std::size_t words) {
    runtimeRecords_.push_back(std::make_unique<std::uint64_t[]>(words));
    runtimeWords_.push_back(words);
    return runtimeRecords_.back().get();
  };
  // Realizes one class record; false when it was left as linked.
  const auto realizeOne = [&](std::uint8_t* cls) {
    // The data word at +32 holds the address of the read-only record, which holds the name pointer
    // at kReadOnlyNameOffset.
    std::uint8_t* dataField = cls + 32;
    const std::uint64_t ro = load64(dataField);
    const std::uint8_t* roLocal = local(ro);
    if (roLocal == nullptr) return;
    const std::uint8_t* name = local(load64(roLocal + kReadOnlyNameOffset));
    for (const std::string& skipped : options.unrealized) {
      if (name != nullptr && skipped == reinterpret_cast<const char*>(name)) return;
    }
    std::uint32_t flags;
    std::memcpy(&flags, roLocal, 4);
    flags |= kRealized;
    std::uint64_t roPointer = ro;
    // CopiedReadOnly points at a 72-byte heap copy and sets kCopiedReadOnly. Extension points at a
    // 4-word record that holds the original, with the low bit set. Otherwise the pointer is the
    // original.
    if (options.form == RealizeOptions::Form::CopiedReadOnly) {
      std::uint64_t* copy = newRecord(kReadOnlySize / 8);
      std::memcpy(copy, roLocal, kReadOnlySize);
      roPointer = reinterpret_cast<std::uint64_t>(copy);
      flags |= kCopiedReadOnly;
    } else if (options.form == RealizeOptions::Form::Extension) {
      std::uint64_t* extension = newRecord(4);
      extension[0] = ro;
      roPointer = reinterpret_cast<std::uint64_t>(extension) | 1;
    }
    // The writable record holds the flags in its first 4 bytes and the chosen pointer in its
    // second word, and it replaces the data word.
    std::uint64_t* writable = newRecord(2);
    std::memcpy(writable, &flags, 4);  // version stays 0
    writable[1] = roPointer;
    store64(dataField, reinterpret_cast<std::uint64_t>(writable));
  };
  // The class list's address is unslid, but the class pointers inside it were already rebased.
  std::uint8_t* list = local(classListAddr + static_cast<std::uint64_t>(slide_));
  if (list == nullptr) return;
  for (std::uint64_t i = 0; i + 8 <= classListSize; i += 8) {
    std::uint8_t* cls = local(load64(list + i));
    if (cls == nullptr) continue;
    const std::uint64_t meta = load64(cls);
    // The metaclass is taken from the isa word before that word may be rewritten. It is realized
    // only when it is inside the mapping and differs from the class.
    std::uint8_t* metaLocal = local(meta);
    realizeOne(cls);
    if (metaLocal != nullptr && metaLocal != cls) realizeOne(metaLocal);
    // Only bits 3 to 35 of the metaclass pointer are kept, so the pointer survives only below 64
    // GiB, which is why the image is placed low.
    if (options.nonPointerIsa) store64(cls, (meta & 0x0000000FFFFFFFF8ULL) | kNonPointerIsaExtraBits);
  }
}

std::vector<std::pair<std::uint64_t, std::size_t>> MachoFixture::runtimeRanges() const {
  std::vector<std::pair<std::uint64_t, std::size_t>> ranges;
  for (std::size_t i = 0; i < runtimeRecords_.size(); ++i) {
    // Both vectors are filled together, so index i pairs a record with its word count. Sizes are
    // reported in bytes.
    ranges.emplace_back(reinterpret_cast<std::uint64_t>(runtimeRecords_[i].get()), runtimeWords_[i] * 8);
  }
  return ranges;
}

std::uint64_t MachoFixture::wordAt(std::uint64_t vmaddr) const {
  std::uint64_t value = 0;
  // vmaddr is an unslid address, which is an offset into the mapping. Words past the mapping read
  // as 0.
  if (vmaddr + 8 <= regionSize_) std::memcpy(&value, static_cast<const std::uint8_t*>(region_) + vmaddr, 8);
  return value;
}

}  // namespace crash::testing
